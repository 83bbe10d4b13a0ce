// regular_file.h - reading a whole file that must be a regular file.
#ifndef VIZI_EMU_REGULAR_FILE_H
#define VIZI_EMU_REGULAR_FILE_H

#include <cstddef>
#include <string>

namespace vizi::emu {

// Reads the file at path into content. Opening never waits for a writer or a
// device: a FIFO, a named pipe, a device or a folder is refused once opened
// (on Windows, anything GetFileType does not call a disk file), and so is a
// file of more than max_bytes. On failure error holds one line.
bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& content,
                       std::string& error);

}  // namespace vizi::emu

#endif
