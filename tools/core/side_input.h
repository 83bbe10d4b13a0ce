// side_input.h - small files the program reads beside its main input
// (filter tables, the user's registry): regular files of bounded size.
#ifndef ZADADOR_TOOLS_SIDE_INPUT_H
#define ZADADOR_TOOLS_SIDE_INPUT_H

#include <cstddef>
#include <string>

namespace zt {

// The whole of path, which must be a regular file of at most limit bytes.
// A FIFO or device is refused without waiting for a writer or reading from
// it (the file is opened without blocking and checked before any read).
// Throws ToolError naming path and what it is ("filter table").
std::string read_side_input(const std::string& path, std::size_t limit, const std::string& what);

}  // namespace zt

#endif
