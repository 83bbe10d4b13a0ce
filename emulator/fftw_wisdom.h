// fftw_wisdom.h - the file that keeps FFTW's planning results from one
// process to the next: where it lives, how it is framed, and how it is
// replaced. Nothing here depends on FFTW; the text is opaque.
//
// The file is one header line, "zadador-fftwf-wisdom 1 LENGTH CHECKSUM", then
// LENGTH bytes of FFTW's own wisdom text. A file that is missing, too large,
// or whose length or checksum does not match is treated as absent. The text
// reaches FFTW only after wisdom_text_valid() has accepted it (FFTW's own
// import aborts the process on some well-framed texts).
//
// A writer's temporary file is named PATH.PID.XXXXXX after the process that
// owns it; a later update removes those whose owner no longer runs.
#ifndef VIZI_EMU_FFTW_WISDOM_H
#define VIZI_EMU_FFTW_WISDOM_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vizi::emu {

// The file the wisdom setting names: "" (the default) gives
// $XDG_CACHE_HOME/zadador/fftwf.wisdom, or $HOME/.cache/zadador/fftwf.wisdom
// when XDG_CACHE_HOME is unset or not absolute; "off" gives "" (no file);
// anything else is the path itself. "" also when no home is known.
std::string wisdom_file(std::string_view setting);

// The file's bytes for a wisdom text, and the text back from them (nullopt
// when they are damaged).
std::string frame_wisdom(std::string_view text);
std::optional<std::string> unframe_wisdom(std::string_view bytes);

// True when text has exactly the form fftwf_export_wisdom() writes (in any
// order of its entry lines), every field within the range FFTW keeps it in:
//
//   (fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf
//     (fftwf_codelet_n1fv_64_avx 0 #x11bdd #x11bdd #x0 #x08c23573 #x5da8cb54 #x1dbe9d22 #x9a5a4581)
//   )
//
// The header names the FFTW version and its configuration's signature;
// each entry a solver (or TIMEOUT), its registration number, the planner
// flags the plan holds for (two 20-bit fields), a time-limit field (9 bits,
// 0 but for TIMEOUT) and the problem's 128-bit hash. Whether the version and
// signature are this FFTW's, and the solver one it knows, FFTW checks
// itself, refusing such text without harm.
bool wisdom_text_valid(std::string_view text);

// The temporary-file owner in name (a file name in the wisdom file's
// folder, PATH's last part base): the PID of base.PID.XXXXXX, 0 when name is
// not of that form.
long wisdom_temporary_owner(std::string_view name, std::string_view base);

// The wisdom text of path; nullopt when there is no readable, undamaged file.
std::optional<std::string> read_wisdom(const std::string& path);

// Replaces path with merge(current text or nullopt), creating its folder.
// Writers are serialised by a lock on path + ".lock", so that one process
// merges what another has just written; the new file appears whole, by
// rename. False (and path unchanged) when anything fails.
bool update_wisdom(const std::string& path,
                   const std::function<std::string(const std::optional<std::string>&)>& merge);

}  // namespace vizi::emu

#endif
