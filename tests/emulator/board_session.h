// board_session.h - drives the emulated board through the ten driver
// operations the way the library does, for the emulator's own tests.
#ifndef ZADADOR_TESTS_BOARD_SESSION_H
#define ZADADOR_TESTS_BOARD_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zadador/emulator.h"
#include "zadador/vizi32.h"

namespace session {

inline constexpr std::uint32_t kRequest = 0x3600, kAck = 0x3604, kBusy = 0x3608, kCommand = 0x360C,
                               kResult = 0x3610, kMode = 0x3614, kSize = 0x3618;

inline std::string image_path(int variant) {
    return std::string(ZADADOR_TEST_DSP_DIR) + (variant == 0 ? "/brelmo.out" : "/rurozaz.out");
}

inline std::uint32_t read_word(std::uint32_t address) {
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(DrvReadWord(address, &v), 0) << "read 0x" << std::hex << address;
    return v;
}

inline void write_word(std::uint32_t address, std::uint32_t v, int flag = 0) {
    EXPECT_EQ(DrvWriteWord(address, &v, flag), 0) << "write 0x" << std::hex << address;
}

inline std::uint32_t float_bits(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

inline float bits_float(std::uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Enough polls for anything a working board does, threaded and under a
// sanitizer; still a bound, so a broken board fails the test instead of
// hanging it.
inline constexpr int kPatient = 1000000000;

// Polls address until it reads want; the number of polls, or nullopt when
// limit polls pass without it.
inline std::optional<int> poll_until(std::uint32_t address, bool nonzero, int limit) {
    for (int i = 1; i <= limit; ++i) {
        if ((read_word(address) != 0) == nonzero) {
            return i;
        }
    }
    return std::nullopt;
}

struct Board {
    std::uint32_t data[3] = {0, 0, 0};
    std::uint32_t filter = 0, window = 0;
    std::uint32_t cnsscl = 0, outscl = 0, areano = 0;
    std::uint32_t size = 0;

    // Starts the board program as ZOBAR_Libinit does. settings go on top of
    // fast planning.
    void boot(const std::string& settings = "", int variant = 0) {
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure(("plan=estimate;" + settings).c_str()), 0);
        ASSERT_EQ(DrvOpen(), 0);
        ASSERT_NE(DrvBoardOpen(0), 0);
        DrvBoardSelect(0);
        const std::string path = image_path(variant);
        ASSERT_EQ(DrvLoadProgram(path.c_str()), 0);
        for (std::uint32_t a : {kRequest, kAck, kBusy}) {
            write_word(a, 0, -1);
        }
        ASSERT_EQ(DrvRunProgram(), 0);
        const char* names[] = {"_cnsscl", "_outscl", "_areano"};
        std::uint32_t* words[] = {&cnsscl, &outscl, &areano};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(DrvGetSymbol(path.c_str(), names[i], words[i]), 0) << names[i];
        }
        symbols_[0] = symbol(path, "_data0");
        symbols_[1] = symbol(path, "_data1");
        symbols_[2] = symbol(path, "_data_2d");
        symbols_[3] = symbol(path, "_fildata");
        symbols_[4] = symbol(path, "_windata");
    }

    static std::uint32_t symbol(const std::string& path, const char* name) {
        std::uint32_t a = 0;
        EXPECT_EQ(DrvGetSymbol(path.c_str(), name, &a), 0) << name;
        return a;
    }

    // One command with the full handshake; nullopt when the board does not
    // answer within limit polls.
    std::optional<std::uint32_t> command(std::uint32_t code, int limit = kPatient) {
        write_word(kCommand, code);
        write_word(kRequest, 1);
        if (!poll_until(kAck, true, limit)) {
            return std::nullopt;
        }
        write_word(kRequest, 0);
        if (!poll_until(kAck, false, limit)) {
            return std::nullopt;
        }
        const std::uint32_t result = read_word(kResult);
        write_word(kBusy, 0);
        return result;
    }

    // Waits until busy reads 0, as the host does before a transfer.
    bool wait_idle(int limit = kPatient) { return poll_until(kBusy, false, limit).has_value(); }

    std::uint32_t fft_init(std::uint32_t n, std::uint32_t mode) {
        write_word(kMode, mode);
        write_word(kSize, n);
        const auto r = command(1);
        if (r && *r == 0) {
            size = n;
            for (int i = 0; i < 3; ++i) {
                data[i] = read_word(symbols_[i]);
            }
            filter = read_word(symbols_[3]);
            window = read_word(symbols_[4]);
        }
        return r.value_or(0xFFFFFFFF);
    }

    void put(std::uint32_t address, const std::vector<float>& v) {
        ASSERT_TRUE(wait_idle());
        ASSERT_EQ(DrvWriteBlock(address, static_cast<int>(v.size()), v.data(), 0), 0);
    }

    std::vector<float> get(std::uint32_t address, std::size_t count) {
        std::vector<float> v(count);
        EXPECT_TRUE(wait_idle());
        EXPECT_EQ(DrvReadBlock(address, static_cast<int>(count), v.data()), 0);
        return v;
    }

    std::uint32_t symbols_[5] = {0, 0, 0, 0, 0};
};

}  // namespace session

#endif
