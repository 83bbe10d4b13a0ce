#include "filter_table.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string_view>

#include "errors.h"
#include "side_input.h"
#include "spectral.h"

namespace zt {
namespace {

// Splits a line into fields at commas, spaces and tabs.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r'; };
    while (i < line.size()) {
        while (i < line.size() && separator(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !separator(line[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// The gains as read, before they meet the bins: one column of gains, or
// frequencies and gains.
struct Points {
    std::vector<double> freq, gain;
    std::size_t columns = 0;  // 0 until the first numeric line
};

// Reads the one or two numbers of a line's fields; false when the line is
// not numeric.
bool numbers(const std::vector<std::string_view>& f, double (&values)[2]) {
    if (f.size() > 2) {
        return false;
    }
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!parse_double(f[i], values[i])) {
            return false;
        }
    }
    return true;
}

// Adds one numeric line to the points; returns why it does not fit, or an
// empty text.
std::string add_line(Points& p, std::size_t count, const double (&values)[2], std::size_t bins,
                     int n) {
    if (p.columns == 0) {
        p.columns = count;
    } else if (p.columns != count) {
        return "mixes one-column and two-column lines";
    }
    const double g = values[p.columns - 1];
    if (g < 0.0) {
        return "gain is negative";
    }
    if (g > std::numeric_limits<float>::max()) {
        return "gain is beyond the range of the board's float table";
    }
    if (p.columns == 2) {
        if (!p.freq.empty() && !(values[0] > p.freq.back())) {
            return "frequencies must increase strictly";
        }
        p.freq.push_back(values[0]);
    }
    p.gain.push_back(g);
    if (p.gain.size() > bins && p.columns == 1) {
        return "more than " + std::to_string(bins) + " gains for size " + std::to_string(n) +
               " (one per bin 0.." + std::to_string(n / 2) + ")";
    }
    if (p.gain.size() > (1u << 22)) {
        return "table too long";
    }
    return {};
}

// Reads the lines of in into points; a first line that is not numeric is
// a header.
Points read_points(std::istream& in, const std::string& source, std::size_t bins, int n) {
    Points p;
    std::string line;
    long number = 0;
    bool seen_content = false;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        const auto f = fields(line);
        if (f.empty()) {
            continue;
        }
        const bool first = !seen_content;
        seen_content = true;
        double values[2] = {0.0, 0.0};
        std::string why;
        if (!numbers(f, values)) {
            if (first) {
                continue;  // a header line
            }
            why = "expected one gain or a frequency and a gain";
        } else {
            why = add_line(p, f.size(), values, bins, n);
        }
        if (!why.empty()) {
            throw ToolError(source + ":" + std::to_string(number) + ": " + why);
        }
    }
    if (in.bad()) {
        throw ToolError(source + ": read error");
    }
    if (p.gain.empty()) {
        throw ToolError(source + ": no filter values");
    }
    return p;
}

// One gain per bin, as given.
std::vector<float> per_bin(const Points& p, const std::string& source, std::size_t bins, int n) {
    if (p.gain.size() != bins) {
        throw ToolError(source + ": " + std::to_string(p.gain.size()) + " gains, but size " +
                        std::to_string(n) + " needs " + std::to_string(bins) + " (one per bin 0.." +
                        std::to_string(n / 2) + ")");
    }
    std::vector<float> table(bins);
    std::transform(p.gain.begin(), p.gain.end(), table.begin(),
                   [](double g) { return static_cast<float>(g); });
    return table;
}

// Gains at the bin frequencies, linear between the points and held
// constant beyond the ends.
std::vector<float> interpolated(const Points& p, std::size_t bins, int n, double rate) {
    std::vector<float> table(bins);
    std::size_t j = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * rate / n;
        while (j + 1 < p.freq.size() && p.freq[j + 1] <= hz) {
            ++j;
        }
        double g;
        if (hz <= p.freq.front()) {
            g = p.gain.front();
        } else if (j + 1 >= p.freq.size()) {
            g = p.gain.back();
        } else {
            const double t = (hz - p.freq[j]) / (p.freq[j + 1] - p.freq[j]);
            g = p.gain[j] + t * (p.gain[j + 1] - p.gain[j]);
        }
        table[k] = static_cast<float>(g);
    }
    return table;
}

}  // namespace

std::vector<float> parse_filter_table(std::istream& in, const std::string& source, int n,
                                      double rate) {
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    const Points p = read_points(in, source, bins, n);
    return p.columns == 1 ? per_bin(p, source, bins, n) : interpolated(p, bins, n, rate);
}

std::vector<float> read_filter_file(const std::string& path, int n, double rate) {
    std::istringstream in(read_side_input(path, kMaxFilterTableBytes, "filter table"));
    return parse_filter_table(in, path, n, rate);
}

}  // namespace zt
