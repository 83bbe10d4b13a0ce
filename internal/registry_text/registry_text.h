// The registry export syntax in memory and its parser: the one reader of
// registry files for the library's Linux registry layer, the program, the
// tests and the benchmarks (zadador_registry_read). The writer is in
// registry_writer.h (zadador_registry_text), which the library does not
// link. Internal: nothing here is exported from the library.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\RIZEVA\ZadaDOR\Parameters]
//   "PATH"="/opt/zadador"
//   "TIMEOUT"=dword:00007530
//
// The first line that is neither blank nor a comment is the header
// "Windows Registry Editor Version 5.00" or "REGEDIT4" (a UTF-8 byte order
// mark before it is passed over). Lines are trimmed of blanks and a closing
// carriage return; lines starting with ';' are comments.
//
//   [KEY]            values below belong to KEY (created when new)
//   [-KEY]           deletes KEY, its values and its subkeys; values below
//                    belong to no key (their syntax is still checked)
//   "name"=VALUE     sets a value; @=VALUE sets the unnamed one
//   "name"=-         deletes a value
//
// VALUE is "text" (\\ stands for a backslash and \" for a quote; stored with
// its terminating zero, as type 1), dword:XXXXXXXX (1 to 8 hex digits, type 4,
// little-endian), hex:bb,bb,... (type 3) or hex(T):bb,... (type T, 1 to 8 hex
// digits). The type words compare case-insensitively. Only a hex list
// continues on the next line, while its line ends with a backslash.
//
// Key and value names compare case-insensitively (ASCII); a later value of
// the same name replaces the earlier one. Text holding a NUL byte, or longer
// than kMaxTextBytes, is refused. Parsing takes time in proportion to the
// text's length (times the logarithm of the number of names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zadador::registry {

// The key the library reads on the NT family, below HKEY_LOCAL_MACHINE, and
// the one it reads on the other platform.
inline constexpr const char* kParametersSubkey =
    "System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters";
inline constexpr const char* kOtherSubkey = "SOFTWARE\\Ulmbright\\KORRIN Sonavis\\Settings";
inline constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";

// "HKEY_LOCAL_MACHINE\" + subkey: a key's name as the export syntax spells it.
std::string MachineKeyName(std::string_view subkey);

// Value types, numbered as the registry numbers them.
inline constexpr std::uint32_t kTypeString = 1;
inline constexpr std::uint32_t kTypeBinary = 3;
inline constexpr std::uint32_t kTypeDword = 4;

inline constexpr const char* kTextHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

namespace text {

// ASCII case-insensitive ordering, for names.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

bool EqualNoCase(std::string_view a, std::string_view b);

struct Value {
    std::uint32_t type = 0;  // 1 text, 3 binary, 4 dword, or any other number
    std::vector<unsigned char> data;
};

struct Key {
    std::map<std::string, Value, NoCaseLess> values;  // "" is the unnamed value

    const Value* Find(std::string_view name) const;
    // Writer only (format.cpp, in zadador_registry_text): text stored as the
    // syntax stores "text", its bytes and a terminating zero; a dword.
    void SetString(std::string_view name, std::string_view text);
    void SetDword(std::string_view name, std::uint32_t number);
};

struct Document {
    std::map<std::string, Key, NoCaseLess> keys;  // by full name

    // The key of that full name, or null.
    const Key* Find(std::string_view name) const;
    // The key of that full name, created empty when missing.
    Key& Add(std::string_view name);
};

// Parses registry export text into doc (which it replaces). On refusal doc is
// empty, the result false and error (when not null) says why, as
// "line N: why" where one line is at fault.
bool Parse(std::string_view text, Document& doc, std::string* error = nullptr);

}  // namespace text
}  // namespace zadador::registry
