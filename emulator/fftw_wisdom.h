// fftw_wisdom.h - the file that keeps FFTW's planning results from one
// process to the next: where it lives, how it is framed, and how it is
// replaced. Nothing here depends on FFTW; the text is opaque.
//
// The file is one header line, "zadador-fftwf-wisdom 1 LENGTH CHECKSUM", then
// LENGTH bytes of FFTW's own wisdom text. A file that is missing, too large,
// or whose length or checksum does not match is treated as absent.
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
