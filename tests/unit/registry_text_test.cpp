// The registry export syntax in memory: what the writer writes, the parser
// reads back, and the parser says where it stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "registry_text/registry_writer.h"

namespace zadador::registry::text {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const std::string kHeader = std::string(kTextHeader) + "\n";

// Copies the characters given and adds no terminator. A plain literal ends at its first zero, so
// callers that need zeros in the data pass a std::string with an explicit length.
std::vector<unsigned char> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Values go from a document to text and back, and must keep name, type and every byte. Besides
// ordinary strings and numbers they include data the short spellings cannot carry, which the
// writer must spell in another way.
TEST(RegistryText, WhatTheWriterWritesReadsBackTheSame) {
    Document doc;
    Key& key = doc.Add(MachineKeyName(kParametersSubkey));
    key.SetString("PATH", "c:\\a \"b\"");
    key.SetDword("TIMEOUT", 0x89abcdef);
    key.SetString("", "unnamed");
    key.values["Binary"] = Value{3, std::vector<unsigned char>(100, 0xa5)};
    // A quoted string reads back with a terminator added, so type 1 data without one must not be
    // written in quotes.
    key.values["Unterminated"] = Value{1, Bytes("/ab")};
    key.values["Two zeros"] = Value{1, Bytes(std::string("/a\0b\0", 5))};
    key.values["Line\rbreak"] = Value{1, Bytes(std::string("x\ny\0", 4))};
    // Two bytes under the DWORD type: dword: always stands for four, so the short form would
    // change the data.
    key.values["Short dword"] = Value{4, Bytes("ab")};
    key.values["None"] = Value{0, {}};
    // The largest type a 32-bit number can hold; the refusal cases try hex(100000000), the next
    // one up.
    key.values["Big type"] = Value{0xffffffff, Bytes("z")};
    // A bracket inside a key name, and an equals sign, backslash and quote inside a value name,
    // are the characters that could end a name too early when read back.
    doc.Add("HKEY_LOCAL_MACHINE\\Other]key").SetString("=\\\"", "[text]");
    std::string text;
    ASSERT_TRUE(Format(doc, text));
    Document back;
    std::string error;
    ASSERT_TRUE(Parse(text, back, &error)) << error << "\n" << text;
    // With equal counts, finding every original key in the result also proves that no extra key
    // appeared. The values are compared in the same way.
    ASSERT_EQ(back.keys.size(), doc.keys.size());
    for (const auto& [name, k] : doc.keys) {
        const Key* b = back.Find(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_EQ(b->values.size(), k.values.size()) << name;
        for (const auto& [valueName, value] : k.values) {
            const Value* v = b->Find(valueName);
            ASSERT_NE(v, nullptr) << valueName;
            EXPECT_EQ(v->type, value.type) << valueName;
            EXPECT_EQ(v->data, value.data) << valueName;
        }
    }
    // The common values in their usual spelling.
    EXPECT_NE(text.find("\"PATH\"=\"c:\\\\a \\\"b\\\"\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TIMEOUT\"=dword:89abcdef\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"unnamed\"\r\n"), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the header.
    EXPECT_EQ(text.rfind(kTextHeader, 0), 0u);
}

// The second heading differs only in case, so it continues the first key instead of adding
// another. NAME then replaces Name together with its type, leaving two values.
TEST(RegistryText, NamesCompareWithoutCaseAndTheLastValueWins) {
    Document doc;
    ASSERT_TRUE(Parse(kHeader + "[HKEY_LOCAL_MACHINE\\Key]\n\"Name\"=\"1\"\n"
                                "[hkey_local_machine\\KEY]\n\"NAME\"=dword:2\n\"other\"=\"3\"\n",
                      doc));
    ASSERT_EQ(doc.keys.size(), 1u);
    const Key* key = doc.Find("HKEY_LOCAL_MACHINE\\key");
    ASSERT_NE(key, nullptr);
    const Value* v = key->Find("name");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 4u);
    // dword:2 is stored as four bytes, lowest first.
    EXPECT_EQ(v->data, (std::vector<unsigned char>{2, 0, 0, 0}));
    EXPECT_EQ(key->values.size(), 2u);
}

// The deletion takes A\B with everything below it, whatever the case. A\BC and A\B- merely start
// with the same letters: without a backslash after A\B they are siblings. The value line after the
// deletion belongs to no key and is dropped without an error.
TEST(RegistryText, DeletingAKeyDeletesTheKeysBelowItOnly) {
    Document doc;
    ASSERT_TRUE(Parse(kHeader + "[A\\B]\n\"v\"=\"1\"\n[A\\B\\C]\n[a\\b\\c\\D]\n[A\\BC]\n[A\\B-]\n"
                                "[-a\\b]\n\"v\"=\"outside any key\"\n",
                      doc));
    std::vector<std::string> names;
    for (const auto& [name, key] : doc.keys) {
        names.push_back(name);
    }
    // The names come out sorted, not in the order of the text.
    EXPECT_THAT(names, ElementsAre("A\\B-", "A\\BC"));
}

TEST(RegistryText, RefusalsSayWhichLine) {
    struct Case {
        std::string text;
        const char* error;
    };
    for (const Case& c : {
             Case{"", "no registry export header"},
             Case{"\n; only a comment\n", "no registry export header"},
             Case{"REGEDIT5\n", "line 1: not a registry export header"},
             Case{kHeader + "\n[K]\n\"a\"=hex:01,\\\n  02,\\\n  0x\n",
                  "line 4: malformed hex list"},
             Case{kHeader + "[K]\n\"a\"=\"1\"\n\"b\"=\"" + std::string(1, '\0') + "\"\n",
                  "line 4: NUL byte"},
             Case{kHeader + "[-]\n", "line 2: deletion of no key"},
             Case{kHeader + "[K]\n\"a\"=hex(100000000):00\n", "line 3: malformed hex type"},
             Case{kHeader + "[K]\n\"a\"=string:x\n", "line 3: unknown value type"},
             Case{kHeader + std::string(kMaxTextBytes, ';'), "longer than 1 MiB"},
         }) {
        Document doc;
        // Put in beforehand to show that a refused text leaves the document empty, not with its
        // former keys.
        doc.Add("left over");
        std::string error;
        EXPECT_FALSE(Parse(c.text, doc, &error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(doc.keys.empty()) << c.error;
    }
}

// A name that would read back as something else has to be refused: [-K] would delete K, and a line
// feed would split the line. A carriage return in a value name is accepted, as the round trip
// shows.
TEST(RegistryText, TheWriterRefusesWhatTheSyntaxCannotSpell) {
    for (const char* keyName : {"", "-K", "K\nL"}) {
        Document doc;
        doc.Add(keyName);
        std::string text;
        EXPECT_FALSE(Format(doc, text)) << keyName;
    }
    Document doc;
    doc.Add("K").SetString("a\nb", "x");
    std::string text;
    EXPECT_FALSE(Format(doc, text));
}

class RegistryTextFile : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so neither the file nor its temporary neighbour reaches
    // the next test.
    void TearDown() override {
        std::remove(path_.c_str());
        std::remove((path_ + ".new").c_str());
    }
    std::string path_ = ::testing::TempDir() + "zadador-registry-text-test.reg";
};

TEST_F(RegistryTextFile, WriteFileReplacesTheFileWhole) {
    Document doc;
    doc.Add("K").SetString("PATH", "/first");
    ASSERT_TRUE(WriteFile(path_, doc));
    // The same document again with PATH replaced, so the file must end up with one value and
    // nothing of /first.
    doc.Add("K").SetString("PATH", "/second");
    std::string error;
    ASSERT_TRUE(WriteFile(path_, doc, &error)) << error;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text(4096, '\0');
    // The buffer is cut to the bytes really read, because its unused zeros would count as NUL
    // bytes in the text and be refused.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    Document back;
    ASSERT_TRUE(Parse(text, back));
    ASSERT_NE(back.Find("K"), nullptr);
    EXPECT_THAT(back.Find("K")->values,
                ElementsAre(Pair(
                    "PATH", ::testing::Field(&Value::data, Bytes(std::string("/second\0", 8))))));
    // The new content passes through a neighbour named .new, which must be gone after a successful
    // write, so here a failed open is the good result.
    std::FILE* left = std::fopen((path_ + ".new").c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "temporary file left behind";
    if (left != nullptr) {
        std::fclose(left);
    }
}

// The folder above the target does not exist, so the write must fail, and the message must contain
// the path so a user can see which file was meant.
TEST_F(RegistryTextFile, WriteFileIntoAMissingFolderFails) {
    Document doc;
    doc.Add("K");
    std::string error;
    EXPECT_FALSE(WriteFile(path_ + ".d/missing/registry.reg", doc, &error));
    EXPECT_NE(error.find("missing/registry.reg"), std::string::npos) << error;
}

}  // namespace
}  // namespace zadador::registry::text
