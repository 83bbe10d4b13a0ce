// The per-bin filter tables of --filter: text read into one gain per bin.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace zt {

// A per-bin filter table of n/2+1 gains read from text. Lines hold either
// one gain (then exactly n/2+1 lines, one per bin) or "frequency gain"
// pairs with strictly increasing frequencies, linearly interpolated onto the
// bin frequencies and held constant beyond the ends. Values may be
// separated by commas, spaces or tabs; '#' starts a comment; a first line
// that is not numeric is taken as a header. Gains must be finite and >= 0.
// Throws ToolError naming source and line.
std::vector<float> parse_filter_table(std::istream& in, const std::string& source, int n,
                                      double rate);

// The largest filter table file read: 16 MiB.
inline constexpr std::size_t kMaxFilterTableBytes = std::size_t{16} << 20;

// The table in path, a regular file of at most kMaxFilterTableBytes (a FIFO
// or device is refused without reading it).
std::vector<float> read_filter_file(const std::string& path, int n, double rate);

}  // namespace zt
