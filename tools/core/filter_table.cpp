#include "filter_table.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string_view>

#include "errors.h"
#include "spectral.h"

namespace zt {

// Splits a line into fields at commas, spaces and tabs.
static std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() &&
               (line[i] == ',' || line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ',' && line[i] != ' ' && line[i] != '\t' &&
               line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::vector<float> parse_filter_table(std::istream& in, const std::string& source, int n,
                                      double rate) {
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    const auto fail = [&](long line, const std::string& why) -> ToolError {
        return ToolError(source + ":" + std::to_string(line) + ": " + why);
    };
    std::vector<double> freq, gain;
    std::size_t columns = 0;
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
        bool numeric = f.size() <= 2;
        for (std::size_t i = 0; numeric && i < f.size(); ++i) {
            numeric = parse_double(f[i], values[i]);
        }
        if (!numeric) {
            if (first) {
                continue;  // a header line
            }
            throw fail(number, "expected one gain or a frequency and a gain");
        }
        if (columns == 0) {
            columns = f.size();
        } else if (columns != f.size()) {
            throw fail(number, "mixes one-column and two-column lines");
        }
        const double g = values[columns - 1];
        if (g < 0.0) {
            throw fail(number, "gain is negative");
        }
        if (g > std::numeric_limits<float>::max()) {
            throw fail(number, "gain is beyond the range of the board's float table");
        }
        if (columns == 2) {
            if (!freq.empty() && !(values[0] > freq.back())) {
                throw fail(number, "frequencies must increase strictly");
            }
            freq.push_back(values[0]);
        }
        gain.push_back(g);
        if (gain.size() > bins && columns == 1) {
            throw fail(number, "more than " + std::to_string(bins) + " gains for size " +
                                   std::to_string(n) + " (one per bin 0.." + std::to_string(n / 2) +
                                   ")");
        }
        if (gain.size() > (1u << 22)) {
            throw fail(number, "table too long");
        }
    }
    if (in.bad()) {
        throw ToolError(source + ": read error");
    }
    if (gain.empty()) {
        throw ToolError(source + ": no filter values");
    }
    std::vector<float> table(bins);
    if (columns == 1) {
        if (gain.size() != bins) {
            throw ToolError(source + ": " + std::to_string(gain.size()) + " gains, but size " +
                            std::to_string(n) + " needs " + std::to_string(bins) +
                            " (one per bin 0.." + std::to_string(n / 2) + ")");
        }
        std::transform(gain.begin(), gain.end(), table.begin(),
                       [](double g) { return static_cast<float>(g); });
        return table;
    }
    std::size_t j = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * rate / n;
        while (j + 1 < freq.size() && freq[j + 1] <= hz) {
            ++j;
        }
        double g;
        if (hz <= freq.front()) {
            g = gain.front();
        } else if (j + 1 >= freq.size()) {
            g = gain.back();
        } else {
            const double t = (hz - freq[j]) / (freq[j + 1] - freq[j]);
            g = gain[j] + t * (gain[j + 1] - gain[j]);
        }
        table[k] = static_cast<float>(g);
    }
    return table;
}

std::vector<float> read_filter_file(const std::string& path, int n, double rate) {
    std::ifstream in(path);
    if (!in) {
        throw ToolError(path + ": cannot open filter table");
    }
    return parse_filter_table(in, path, n, rate);
}

}  // namespace zt
