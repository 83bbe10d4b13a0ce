// output_files.h - the files one run writes, made whole before any of them
// replaces what was there before, each written the way its target takes it.
#ifndef ZADADOR_TOOLS_OUTPUT_FILES_H
#define ZADADOR_TOOLS_OUTPUT_FILES_H

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zt {

// What an output name leads to, after following symbolic links.
enum class OutputKind {
    replaced,    // a regular file or nothing yet: staged beside it, renamed over it
    in_place,    // a regular file with several hard links, or in a folder this
                 // user cannot write: overwritten once the output is complete
    direct,      // a device, FIFO or socket (or a /proc/PID/fd link): opened and
                 // written once the output is complete
    descriptor,  // "-", /dev/std*, /dev/fd/N, /proc/self/fd/N: an open descriptor
};

struct OutputTarget {
    OutputKind kind = OutputKind::replaced;
    std::string path;  // the file renamed over or opened (links followed)
    int fd = -1;       // descriptor: the descriptor written
    bool exists = false;
    struct stat_info {
        dev_t dev = 0;
        ino_t ino = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    } st;
    // Equal for two names of one file: device and inode of an existing
    // file, else the absolute name it will have.
    std::string identity;
};

// Resolves an output name ("-" is standard output). Throws UsageError for
// a folder, ToolError for a name that cannot be written (a descriptor not
// open for writing, a loop of links, a file this user cannot write).
OutputTarget resolve_output(const std::string& path);

// The checks made before any work: no output is a folder, none is the same
// file as an input (inputs that are regular files; "-" is standard input),
// no two outputs name the same file, and at most one goes to standard
// output. outputs are (option, name) pairs; empty names are skipped.
// Throws UsageError naming the options.
void check_outputs(const std::vector<std::string>& inputs,
                   const std::vector<std::pair<std::string, std::string>>& outputs);

// Each output is first written whole under a temporary name: beside the
// file it replaces (so that the final rename stays on one file system), or
// in the temporary folder for outputs written in place, devices, FIFOs and
// descriptors. commit() renames them all into place once every one is
// complete, then writes the others. A run that fails before commit()
// leaves every existing file as it was and removes its temporary files;
// so does a signal (cleanup.h). Temporary names carry the process id and
// are short whatever the output's name.
class OutputFiles {
  public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // A new empty temporary file for path, to be written by the caller
    // (for example by a PNG writer) and put in place by commit(). A file it
    // replaces keeps its permission bits (and owner and group when the
    // program runs as root). Throws ToolError when the folder cannot take
    // it, UsageError for a second output to standard output.
    std::string stage(const std::string& path);

    // stage(path), then write(temporary) writes the file under the
    // temporary name; an error it throws names path instead.
    void write(const std::string& path, const std::function<void(const std::string&)>& write);

    // stage(path), then writes text to it; throws ToolError when the file
    // is not written whole.
    void text(const std::string& path, const std::string& text);

    // Renames every staged file to its final name, in the order staged (a
    // signal meanwhile waits until all are renamed), then writes the
    // outputs that are not renamed. Throws ToolError; when an output fails
    // after others were replaced, the message names those, since a
    // replacement cannot be undone.
    void commit();

    // Whether an output goes to standard output; the run's status lines
    // ("wrote ...") then go to standard error, which status() gives.
    bool to_stdout() const;
    std::ostream& status() const;

  private:
    struct Staged {
        std::string temporary, final;
        OutputTarget target;
        int handle = -1;  // cleanup::remember
    };
    void copy_into(Staged& s, const std::string& done);
    std::vector<Staged> staged_;
    bool to_stdout_ = false;
};

}  // namespace zt

#endif
