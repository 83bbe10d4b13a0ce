// CMD_LOG's decibels against 10 * log10f(max(P, 1e-30)) for every float
// P >= 0, +inf included: at most 3 ulp apart. Seconds of work on several
// threads, so built in release builds only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "log_power.h"
#include "log_power_ulp.h"

namespace {

TEST(LogPowerExhaustive, EveryNonNegativeFloat) {
    constexpr std::uint64_t kLast = 0x7F800000u;  // +inf
    constexpr std::uint64_t kChunk = 1u << 16;
    // hardware_concurrency may return 0 when the count is unknown; the clamp still starts one
    // worker, so the sweep cannot pass by doing nothing.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::int64_t> worst{0};
    std::atomic<std::uint32_t> worst_at{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<float> v(kChunk), s(kChunk);
            while (true) {
                // The shared counter hands out disjoint chunks. 0x7F800000 / 65536 is 32640
                // exactly, so chunk 32640 starts at kLast itself and holds one value, n =
                // min(65536, 1) = 1, which is +inf; later starts lie past kLast and end the
                // worker.
                const std::uint64_t start = next.fetch_add(kChunk);
                if (start > kLast) {
                    return;
                }
                const std::size_t n = static_cast<std::size_t>(std::min(kChunk, kLast + 1 - start));
                for (std::size_t i = 0; i < n; ++i) {
                    const auto b = static_cast<std::uint32_t>(start + i);
                    std::memcpy(&v[i], &b, 4);
                    s[i] = v[i];
                }
                vizi::emu::power_to_db(v.data(), n);
                vizi::emu::power_to_db_scalar(s.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int64_t d = ulp::distance(v[i], s[i]);
                    std::int64_t w = worst.load();
                    // A failed exchange reloads w, so the loop ends once d is stored or another
                    // thread has stored something at least as large.
                    while (d > w && !worst.compare_exchange_weak(w, d)) {
                    }
                    if (d > 3) {
                        worst_at.store(static_cast<std::uint32_t>(start + i));
                    }
                }
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    EXPECT_LE(worst.load(), 3) << "at bits 0x" << std::hex << worst_at.load();
    // The distance is INT64_MAX when just one side is NaN, so it is capped to fit the int.
    RecordProperty("worst_ulp", static_cast<int>(std::min<std::int64_t>(worst.load(), 1 << 30)));
}

}  // namespace
