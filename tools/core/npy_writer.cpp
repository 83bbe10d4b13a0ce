/*
 * Streams rows of 32-bit floats into a NumPy .npy file whose row count is known only at the end.
 * The constructor writes a header for zero rows, row() appends data, and finish() overwrites the
 * header with the real count; this works because the header has a fixed length. Write errors are
 * remembered rather than thrown at once, and finish() reports the first, so a caller must call it,
 * once, to learn whether the file is good.
 */
#include "npy_writer.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "errors.h"

namespace zt {

std::string NpyWriter::header(long long rows, std::size_t columns) {
    return header({rows, static_cast<long long>(columns)});
}

// The shape {3, 4} becomes "(3, 4)" in the dictionary, which is then padded with spaces to a fixed
// length.
std::string NpyWriter::header(const std::vector<long long>& shape) {
    std::string dims;
    for (const long long d : shape) {
        dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    }
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
    const std::size_t length = kHeaderBytes - 10;  // after magic, version, length
    // Two 20-digit numbers and a third of up to 16 digits fit in the 117
    // characters before the '\n'.
    dict.resize(length - 1, ' ');
    dict += '\n';
    // The explicit 8 keeps the version's zero byte, where a plain C string would end.
    std::string out("\x93NUMPY\x01\x00", 8);
    // The length goes out low byte first, as the format asks: 118 gives 0x76, 0x00.
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    return out + dict;
}

NpyWriter::NpyWriter(const std::string& path, std::size_t columns, std::string shown_name)
    : columns_(columns), name_(std::move(shown_name)) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        throw ToolError(name_ + ": cannot write (" + std::strerror(errno) + ")");
    }
    // Rows are about a kilobyte each: a large buffer turns them into few
    // writes instead of one every four rows.
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
    // Holds the place of the final header, so the first row lands right after it.
    const std::string h = header(0, columns_);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
        fail(errno);
    }
}

// Closes a file that finish() never reached, without reporting errors; its header still says zero
// rows.
NpyWriter::~NpyWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void NpyWriter::fail(int error) {
    // Keeps the first error, since later ones are often only its consequences.
    if (ok_) {
        ok_ = false;
        error_ = error;
    }
}

void NpyWriter::row(const float* values) {
    if (!ok_) {
        return;
    }
    std::size_t written;
    if constexpr (std::endian::native == std::endian::little) {
        written = std::fwrite(values, sizeof(float), columns_, file_);
    } else {
        std::vector<std::uint32_t> swapped(columns_);
        std::memcpy(swapped.data(), values, columns_ * sizeof(float));
        for (auto& v : swapped) {
            // Reverses the bytes, as the header promises '<f4': 1.0f, 0x3f800000, becomes
            // 0x0000803f.
            v = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
        }
        written = std::fwrite(swapped.data(), sizeof(float), columns_, file_);
    }
    if (written != columns_) {
        fail(errno);
    }
    ++rows_;
}

void NpyWriter::finish() {
    if (ok_) {
        const std::string h = header(rows_, columns_);
        if (std::fseek(file_, 0, SEEK_SET) != 0 ||
            std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
            fail(errno);
        }
    }
    // Closed even after a failure. Buffered data may reach the disk only here, so a full disk can
    // first show up in this result; clearing file_ keeps the destructor from closing again.
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        fail(errno);
    }
    if (!ok_) {
        throw ToolError(name_ + ": cannot write (" + std::strerror(error_) + ")");
    }
}

}  // namespace zt
