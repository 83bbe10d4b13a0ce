// npy_writer.h - a matrix of float32 rows written as a NumPy .npy file.
#ifndef ZADADOR_TOOLS_NPY_WRITER_H
#define ZADADOR_TOOLS_NPY_WRITER_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zt {

// Format version 1.0: the magic "\x93NUMPY", version 1 0, a little-endian
// 16-bit header length, the header (a Python dict literal giving the dtype
// '<f4', C order and the shape, padded with spaces to a '\n' so that the
// data starts at byte 128), then the values row after row, little-endian.
//
// The number of rows need not be known in advance: the header is written
// again with the final shape by finish(). numpy.load reads the file.
class NpyWriter {
  public:
    // Opens path (an existing file is truncated) for rows of columns
    // values. Throws ToolError.
    NpyWriter(const std::string& path, std::size_t columns, std::string shown_name);
    ~NpyWriter();
    NpyWriter(const NpyWriter&) = delete;
    NpyWriter& operator=(const NpyWriter&) = delete;

    // One row of columns values.
    void row(const float* values);

    // Writes the shape (rows, columns) and closes the file; throws
    // ToolError when the file is not written whole.
    void finish();

    long long rows() const { return rows_; }

    static constexpr std::size_t kHeaderBytes = 128;
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    // The 128 bytes before the data, for a matrix of rows x columns.
    static std::string header(long long rows, std::size_t columns);
    // The same for an array of any shape (at most three dimensions).
    static std::string header(const std::vector<long long>& shape);

  private:
    void fail(int error);

    std::FILE* file_ = nullptr;
    std::size_t columns_;
    std::string name_;
    long long rows_ = 0;
    bool ok_ = true;
    int error_ = 0;
};

}  // namespace zt

#endif
