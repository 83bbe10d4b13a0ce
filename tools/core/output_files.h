// output_files.h - the files one run writes, made whole before any of them
// replaces what was there before.
#ifndef ZADADOR_TOOLS_OUTPUT_FILES_H
#define ZADADOR_TOOLS_OUTPUT_FILES_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zt {

// Each output is first written under a temporary name in its own directory
// (so that the final rename stays on one file system); commit() renames
// them all into place once every one is complete. A run that fails before
// commit() leaves every existing file as it was and removes its temporary
// files.
class OutputFiles {
  public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // A new empty temporary file next to path, to be written by the caller
    // (for example by a PNG writer) and renamed to path by commit(). Throws
    // ToolError when the directory cannot take it, UsageError for a second
    // "-".
    std::string stage(const std::string& path);

    // stage(path), then write(temporary) writes the file under the
    // temporary name; an error it throws names path instead.
    void write(const std::string& path, const std::function<void(const std::string&)>& write);

    // stage(path), then writes text to it; throws ToolError when the file
    // is not written whole.
    void text(const std::string& path, const std::string& text);

    // Renames every staged file to its final name, in the order staged.
    // Throws ToolError; when a rename fails after others succeeded, the
    // message names the files already replaced, since a rename cannot be
    // undone.
    void commit();

    // Whether an output goes to standard output; the run's status lines
    // ("wrote ...") then go to standard error, which status() gives.
    bool to_stdout() const;
    std::ostream& status() const;

  private:
    struct Staged {
        std::string temporary, final;
    };
    std::vector<Staged> staged_;
    bool to_stdout_ = false;
};

}  // namespace zt

#endif
