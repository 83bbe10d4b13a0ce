// The registry export syntax from arbitrary bytes: the parser refuses or
// gives a document that the writer writes and the parser reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_text/registry_writer.h"

namespace rt = zadador::registry::text;

namespace {

bool Same(const rt::Document& a, const rt::Document& b) {
    if (a.keys.size() != b.keys.size()) {
        return false;
    }
    for (auto i = a.keys.begin(), j = b.keys.begin(); i != a.keys.end(); ++i, ++j) {
        if (i->first != j->first || i->second.values.size() != j->second.values.size()) {
            return false;
        }
        for (auto v = i->second.values.begin(), w = j->second.values.begin();
             v != i->second.values.end(); ++v, ++w) {
            if (v->first != w->first || v->second.type != w->second.type ||
                v->second.data != w->second.data) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rt::Document doc;
    std::string error;
    if (!rt::Parse(text, doc, &error)) {
        if (error.empty()) {
            std::abort();  // every refusal says why
        }
        return 0;
    }
    std::string written;
    if (!rt::Format(doc, written)) {
        std::abort();  // whatever the parser gives, the writer can spell
    }
    rt::Document back;
    if (written.size() <= zadador::registry::kMaxTextBytes &&
        (!rt::Parse(written, back, &error) || !Same(doc, back))) {
        std::abort();
    }
    return 0;
}
