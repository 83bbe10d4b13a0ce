// Writing the registry export syntax (registry_text.h): the text of a
// document, and a file of it that appears whole or not at all. For the
// program, the tests and the benchmarks (zadador_registry_text); the
// library only reads.
#pragma once

#include <string>

#include "registry_text/registry_text.h"

namespace zadador::registry::text {

// The export text of doc: header, then each key and its values, lines ended
// by CR LF, long hex lists continued over lines. Parse gives doc back. False
// when doc holds something the syntax cannot spell (an empty key name or one
// starting with '-', a line break or NUL in a name).
bool Format(const Document& doc, std::string& out);

// Writes Format(doc) to path whole or not at all: into a temporary file next
// to it, then renamed over it. False (error says why) when it cannot.
bool WriteFile(const std::string& path, const Document& doc, std::string* error = nullptr);

}  // namespace zadador::registry::text
