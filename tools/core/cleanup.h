// cleanup.h - what a run leaves behind when it ends early: the files and
// folders it made for itself, removed when a signal ends it, and the
// leftovers of earlier runs that no handler could clean up (SIGKILL, power
// loss), recognised by their owner's process id and removed by a later run.
#ifndef ZADADOR_TOOLS_CLEANUP_H
#define ZADADOR_TOOLS_CLEANUP_H

#include <string>

namespace zt::cleanup {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every remembered path
// and then end the process by the same signal (status 128 + signal), and
// ignores SIGXFSZ so that a file size limit fails the write (EFBIG)
// instead of ending the program with the output half-written. A signal
// ignored when the program started stays ignored.
void install();

// Remembers a path to remove when a signal ends the program; paths are
// removed newest first (a folder's entries before the folder). Returns a
// handle for forget(). Throws ToolError when the path is too long to be
// kept (more than 4095 bytes) or too many are remembered at once.
int remember(const std::string& path, bool folder);
void forget(int handle);

// While one is alive, a signal neither removes files nor ends the
// process: it is held until the destructor, which then ends the process as
// the signal would have. Guards the final renames, so that a signal lets
// them all finish.
class Deferred {
  public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
};

// A line a signal other than SIGPIPE writes on standard error before it
// ends the run (for example which outputs a run had already replaced);
// empty: none. Kept up to 4095 bytes.
void set_interrupt_note(const std::string& line);

// "zadador-PID-": the start of every private file and folder of this run
// in the temporary folder; staged outputs beside their outputs start with
// a '.' before it. The names are short whatever the output's name is.
std::string owned_prefix();

// The temporary folder: TMPDIR when set and not empty, else /tmp.
std::string temp_folder();

// Removes the entries "zadador-PID-XXXXXX" (files and folders, with what
// they hold) directly under folder whose owning process is gone, and which
// belong to this user. Errors are ignored: a leftover that cannot be
// removed stays.
void remove_stale_private(const std::string& folder);

// Removes the staged outputs ".zadador-PID-XXXXXX" (regular files of this
// user) directly under folder whose owning process is gone. Each folder is
// swept once per run.
void remove_stale_staged(const std::string& folder);

// Whether a process of this id runs (or ran with another user's rights).
bool process_alive(long pid);

}  // namespace zt::cleanup

#endif
