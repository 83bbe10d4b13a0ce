// errors.h - the program's error types: each carries one line for the user.
#ifndef ZADADOR_TOOLS_ERRORS_H
#define ZADADOR_TOOLS_ERRORS_H

#include <stdexcept>
#include <string>

namespace zt {

// Exit statuses.
inline constexpr int kExitInput = 1;    // unreadable input, bad file contents, output not written
inline constexpr int kExitUsage = 2;    // bad command line
inline constexpr int kExitBoard = 3;    // the library or the board reported a failure
inline constexpr int kExitNoMatch = 4;  // correlate: no match passes the confidence rule

// A problem with the user's input or the file system.
class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& what, int status = kExitInput)
        : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// A bad command line that the parser could not catch by itself.
class UsageError : public ToolError {
  public:
    explicit UsageError(const std::string& what) : ToolError(what, kExitUsage) {}
};

// A library call that did not return success.
class BoardError : public ToolError {
  public:
    explicit BoardError(const std::string& what)
        : ToolError("board failure: " + what, kExitBoard) {}
};

}  // namespace zt

#endif
