// output.h - what the program writes: JSON, CSV, tables, progress.
#ifndef ZADADOR_TOOLS_OUTPUT_H
#define ZADADOR_TOOLS_OUTPUT_H

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

// A JSON text written member by member; commas are placed automatically.
class Json {
  public:
    Json& begin_object(std::string_view key = {});
    Json& end_object();
    Json& begin_array(std::string_view key = {});
    Json& end_array();
    Json& value(std::string_view key, double v);  // non-finite becomes null
    Json& value(std::string_view key, long long v);
    Json& value(std::string_view key, int v) { return value(key, static_cast<long long>(v)); }
    Json& value(std::string_view key, bool v);
    Json& value(std::string_view key, std::string_view v);
    Json& value(std::string_view key, const char* v) { return value(key, std::string_view(v)); }
    const std::string& str() const { return text_; }

    // A JSON string, always valid UTF-8: a byte that is not part of a
    // well-formed UTF-8 sequence becomes U+FFFD.
    static std::string quote(std::string_view s);

  private:
    void prefix(std::string_view key);
    std::string text_;
    std::vector<bool> first_;
};

// A table printed with aligned columns; numbers right-aligned.
class Table {
  public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream& out) const;

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// printf-style formatting of one double.
std::string fmt(const char* format, double v);

// A progress line on stderr, shown only when stderr is a terminal and not
// silenced; redrawn at most ten times a second and erased at the end.
class Progress {
  public:
    Progress(std::string label, long long total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(long long done);
    void finish();

    static bool terminal();

  private:
    std::string label_;
    long long total_;
    bool on_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace zt

#endif
