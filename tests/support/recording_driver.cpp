#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "zadador/vizi32.h"

namespace zadador::testing {
namespace {

// The words of the handshake. The host writes the command, sets the request to 1, polls the
// acknowledge word until it is nonzero, sets the request to 0, polls until the acknowledge is 0
// again, reads the result and writes 0 to busy.
constexpr std::uint32_t kRequest = 0x3600;
constexpr std::uint32_t kAcknowledge = 0x3604;
constexpr std::uint32_t kBusy = 0x3608;
constexpr std::uint32_t kCommand = 0x360C;
constexpr std::uint32_t kResult = 0x3610;

// The order is part of the contract: Symbol gives entry s the address kSymbolBase + 4 * s, and
// Reset stores the pointers for the first five entries in this same order.
const char* const kSymbols[] = {"_data0",   "_data1",  "_data_2d", "_fildata",
                                "_windata", "_cnsscl", "_outscl",  "_areano"};

// The recorded form of a call, shared by Lines, Summary and the trace; changing the wording
// changes the golden files too. Flags appear only when nonzero.
std::string Line(const Call& c) {
    switch (c.kind) {
        case Call::kOpen:
            return "open";
        case Call::kBoardOpen:
            return "board open " + std::to_string(c.value);
        case Call::kBoardSelect:
            return "board select " + std::to_string(c.value);
        case Call::kLoad:
            return "load " + c.text;
        case Call::kRun:
            return "run";
        case Call::kSymbol:
            return "symbol " + c.text;
        case Call::kRead:
            return "read " + Hex(c.address) + " -> " + Hex(c.value);
        case Call::kWrite:
            return "write " + Hex(c.address) + " <- " + Hex(c.value) +
                   (c.flag != 0 ? " flag " + std::to_string(c.flag) : "");
        case Call::kWriteBlock:
            return "write block " + Hex(c.address) + " count " + std::to_string(c.count) +
                   (c.flag != 0 ? " last " + std::to_string(c.flag) : "");
        case Call::kReadBlock:
            return "read block " + Hex(c.address) + " count " + std::to_string(c.count);
    }
    return "?";
}

bool IsRead(const Call& c, std::uint32_t address) {
    return c.kind == Call::kRead && c.address == address;
}

// A write with a nonzero flag does not match, so a handshake that uses one is not folded into a
// command line by Summary.
bool IsWrite(const Call& c, std::uint32_t address, std::uint32_t value) {
    return c.kind == Call::kWrite && c.address == address && c.value == value && c.flag == 0;
}

// A run of reads of address from i on whose values fail done() except the
// last. The index after the run, or 0 when there is none.
template <class Done>
std::size_t PollRun(const std::vector<Call>& calls, std::size_t i, std::uint32_t address,
                    Done done) {
    // Reads with the values 0, 0, 1 from index 4 on, waiting for nonzero, give 7. A call of
    // another kind or address, or the end of the list, before the awaited value gives 0, which
    // cannot be mistaken for an index because a run ends at 1 or later.
    for (; i < calls.size() && IsRead(calls[i], address); ++i) {
        if (done(calls[i].value)) {
            return i + 1;
        }
    }
    return 0;
}

// The end of a well-formed handshake starting at i, or 0.
std::size_t Handshake(const std::vector<Call>& calls, std::size_t i) {
    // The shortest handshake is seven calls, with one poll in each wait: the function then returns
    // i + 7. The result read is the last but one, which is why Summary finds it at end - 2.
    if (i + 1 >= calls.size() || calls[i].kind != Call::kWrite || calls[i].address != kCommand ||
        calls[i].flag != 0 || !IsWrite(calls[i + 1], kRequest, 1)) {
        return 0;
    }
    std::size_t j = PollRun(calls, i + 2, kAcknowledge, [](std::uint32_t v) { return v != 0; });
    if (j == 0 || j >= calls.size() || !IsWrite(calls[j], kRequest, 0)) {
        return 0;
    }
    j = PollRun(calls, j + 1, kAcknowledge, [](std::uint32_t v) { return v == 0; });
    if (j == 0 || j + 1 >= calls.size() || !IsRead(calls[j], kResult) ||
        !IsWrite(calls[j + 1], kBusy, 0)) {
        return 0;
    }
    return j + 2;
}

Call Make(Call::Kind kind, std::uint32_t address = 0, std::uint32_t value = 0, int count = 0,
          int flag = 0, const char* text = "") {
    Call call;
    call.kind = kind;
    call.address = address;
    call.value = value;
    call.count = count;
    call.flag = flag;
    call.text = text;
    return call;
}

// The golden trace: with ZADADOR_TRACE naming a file, every driver call of
// the run goes there, raw, under the name of the test that made it, for
// tests/unit/golden_traces.py to compare with tests/unit/golden/. A run of
// equal lines is written once with its count; a run of polls answered by a
// stall, whose length depends on the clock, without one. A block write shows
// a digest of the words it carries.
class TraceFile : public ::testing::EmptyTestEventListener {
  public:
    explicit TraceFile(std::string path) : path_(std::move(path)) {}

    void Add(const Call& call) {
        std::string line = Line(call);
        if (call.kind == Call::kWriteBlock) {
            line += " data " + Hex(call.digest);
        }
        // The stalled mark has to match as well; otherwise polls from a stall would merge with
        // ordinary ones that read the same, and the count would depend on the clock. Three equal
        // ordinary lines come out as one ending in x3.
        if (line == pending_ && call.stalled == pendingStalled_) {
            ++repeats_;
            return;
        }
        Flush();
        pending_ = std::move(line);
        pendingStalled_ = call.stalled;
        repeats_ = 1;
    }

  private:
    void OnTestStart(const ::testing::TestInfo& test) override {
        // Closes the last run of calls before the new heading, so that calls made between two
        // tests stay under the earlier one.
        Flush();
        text_ += std::string("== ") + test.test_suite_name() + "." + test.name() + "\n";
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Flush(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        Flush();
        const std::string temporary = path_ + ".partial";
        // The temporary stream is closed at the end of this statement, before the rename, so the
        // final name does not show a half-written trace.
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text_;
        std::rename(temporary.c_str(), path_.c_str());
    }

    void Flush() {
        // No repeats means nothing is pending; the start and end of a test can both flush without
        // writing an empty line.
        if (repeats_ == 0) {
            return;
        }
        text_ += pending_;
        // A single stalled poll gets the mark too, so one poll and a thousand give the same text.
        if (pendingStalled_) {
            text_ += " (stalled, repeated)";
        } else if (repeats_ > 1) {
            text_ += " x" + std::to_string(repeats_);
        }
        text_ += "\n";
        pending_.clear();
        repeats_ = 0;
    }

    std::string path_;
    std::string text_;
    std::string pending_;
    bool pendingStalled_ = false;
    std::size_t repeats_ = 0;
};

// Runs during static initialisation, before gtest starts the tests, so the listener is there for
// the first of them. Without the variable, or with an empty one, the pointer stays null and Record
// skips the trace.
TraceFile* const g_trace = [] {
    const char* path = std::getenv("ZADADOR_TRACE");
    if (path == nullptr || *path == '\0') {
        return static_cast<TraceFile*>(nullptr);
    }
    auto* trace = new TraceFile(path);
    ::testing::UnitTest::GetInstance()->listeners().Append(trace);  // owns it
    return trace;
}();

std::uint32_t Digest(const void* words, int count) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    const auto* bytes = static_cast<const unsigned char*>(words);
    // count is in words of 4 bytes, and the bytes are taken in memory order, so the digest depends
    // on the byte order of the machine.
    for (std::size_t k = 0; k < 4 * static_cast<std::size_t>(count); ++k) {
        hash = (hash ^ bytes[k]) * 16777619u;
    }
    return hash;
}

}  // namespace

std::string Hex(std::uint32_t value) {
    // The longest text is 0xFFFFFFFF, ten characters and the terminator, so 16 bytes are enough.
    // There is no padding: 0x3600 stays 0x3600.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, not 1.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

RecordingDriver& RecordingDriver::Get() {
    // Built on first use and then shared, so the fixture and the C entry points work on the same
    // object.
    static RecordingDriver driver;
    return driver;
}

void RecordingDriver::Reset() {
    memory_.clear();
    calls_.clear();
    callCount_ = 0;
    sawStall_ = false;
    callsAfterStall_ = 0;
    for (int s = 0; s < 5; ++s) {
        const std::uint32_t pointers[5] = {kAreaAddress[0], kAreaAddress[1], kAreaAddress[2],
                                           kFilterAddress, kWindowAddress};
        memory_[kSymbolBase + 4 * s] = pointers[s];
    }
    openResult = 0;
    boardOpenResult = 1;
    loadResult = 0;
    runResult = 0;
    writeBlockResult = 0;
    keepBlocks = true;
    missingSymbols.clear();
    resultFor.clear();
    onCommand.clear();
    ackDelay = dropDelay = busyPolls = 0;
    stall = Stall::kNone;
    requested_ = acknowledged_ = false;
    countdown_ = 0;
}

std::uint32_t RecordingDriver::Peek(std::uint32_t address) const {
    // find instead of the index operator, so reading a word that was never written gives 0 without
    // adding it to the memory.
    const auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
}

void RecordingDriver::PokeFloat(std::uint32_t address, float value) {
    Poke(address, Bits(value));
}

float RecordingDriver::PeekFloat(std::uint32_t address) const {
    const std::uint32_t bits = Peek(address);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<std::string> RecordingDriver::Lines() const {
    std::vector<std::string> lines;
    for (const Call& c : calls_) {
        lines.push_back(Line(c));
    }
    return lines;
}

// Folds the calls into readable steps. At each position a whole handshake is tried first, then a
// run of busy polls that ends in 0, and otherwise the call stands for itself. A handshake that
// breaks off therefore shows up call by call, which tells the reader where it went wrong.
std::vector<std::string> RecordingDriver::Summary() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < calls_.size();) {
        if (const std::size_t end = Handshake(calls_, i); end != 0) {
            lines.push_back("command " +
                            std::to_string(static_cast<std::int32_t>(calls_[i].value)) + " -> " +
                            std::to_string(static_cast<std::int32_t>(calls_[end - 2].value)));
            i = end;
        } else if (const std::size_t idle =
                       PollRun(calls_, i, kBusy, [](std::uint32_t v) { return v == 0; });
                   idle != 0) {
            lines.push_back("wait idle");
            i = idle;
        } else {
            lines.push_back(Line(calls_[i]));
            ++i;
        }
    }
    return lines;
}

// Lists the command words written, whether or not their handshake was completed.
std::vector<std::int32_t> RecordingDriver::Commands() const {
    std::vector<std::int32_t> codes;
    for (const Call& c : calls_) {
        if (c.kind == Call::kWrite && c.address == kCommand) {
            codes.push_back(static_cast<std::int32_t>(c.value));
        }
    }
    return codes;
}

void RecordingDriver::Record(const Call& call) {
    ++callCount_;
    last_ = call;
    if (call.stalled) {
        sawStall_ = true;
    } else if (sawStall_) {
        ++callsAfterStall_;
    }
    if (g_trace != nullptr) {
        g_trace->Add(call);
    }
    if (calls_.size() < kMaxRecorded) {
        calls_.push_back(call);
    }
}

// Answers a read as the board would and moves the handshake on. stalledRead_ tells ReadWord
// whether a stall setting gave this answer; it is cleared first so that it speaks for this read
// alone.
std::uint32_t RecordingDriver::ServeRead(std::uint32_t address) {
    stalledRead_ = false;
    if (address == kAcknowledge) {
        if (requested_ && !acknowledged_) {
            if (stall == Stall::kNoAcknowledge) {
                stalledRead_ = true;
                return 0;
            }
            // Counts down once per poll: with ackDelay 2 the polls read 0, 0 and then 1. The
            // counter ends at -1, which does no harm because ServeWrite sets it again at the next
            // change of the request.
            if (countdown_-- > 0) {
                return 0;
            }
            // The code is taken before the hook runs, so a hook that overwrites the command word
            // does not change which result is looked up.
            const auto code = static_cast<std::int32_t>(Peek(kCommand));
            if (const auto work = onCommand.find(code); work != onCommand.end()) {
                // The hook does the board's work just before the acknowledge is seen, so the host
                // finds the data ready. It may still set resultFor for this command, but a value
                // it puts in the result word itself is overwritten below.
                work->second(*this);
            }
            const auto it = resultFor.find(code);
            memory_[kResult] = static_cast<std::uint32_t>(it == resultFor.end() ? 0 : it->second);
            acknowledged_ = true;
            return 1;
        }
        if (acknowledged_) {
            // The acknowledge stays up as long as the request does, however often it is polled.
            if (requested_) {
                return 1;
            }
            if (stall == Stall::kAcknowledgeHeld) {
                stalledRead_ = true;
                return 1;
            }
            // dropDelay counts the polls after the request has gone: with 1, the first still reads
            // 1 and the next reads 0.
            if (countdown_-- > 0) {
                return 1;
            }
            acknowledged_ = false;
        }
        return 0;
    }
    // The answer comes from the settings and not from memory, so the 0 the host writes to busy at
    // the end of a handshake is stored but does not affect later polls. busyPolls is used up: 2
    // gives 1, 1 and then 0.
    if (address == kBusy) {
        if (stall == Stall::kBusyHeld) {
            stalledRead_ = true;
            return 1;
        }
        if (busyPolls > 0) {
            --busyPolls;
            return 1;
        }
        return 0;
    }
    return Peek(address);
}

// Only a change of the request moves the handshake. Writing 1 again while a request is pending
// neither restarts the countdown nor runs the command twice.
void RecordingDriver::ServeWrite(std::uint32_t address, std::uint32_t word) {
    memory_[address] = word;
    if (address == kRequest) {
        if (word != 0 && !requested_) {
            requested_ = true;
            acknowledged_ = false;
            countdown_ = ackDelay;
        } else if (word == 0 && requested_) {
            requested_ = false;
            countdown_ = dropDelay;
        }
    }
}

int RecordingDriver::Open() {
    // Recorded before the answer is given, so a call the test has set to fail appears in the list
    // as well.
    Record(Make(Call::kOpen));
    return openResult;
}

int RecordingDriver::BoardOpen(int board) {
    Record(Make(Call::kBoardOpen, 0, static_cast<std::uint32_t>(board)));
    return boardOpenResult;
}

int RecordingDriver::BoardSelect(int board) {
    Record(Make(Call::kBoardSelect, 0, static_cast<std::uint32_t>(board)));
    return 0;
}

int RecordingDriver::Load(const char* path) {
    Record(Make(Call::kLoad, 0, 0, 0, 0, path));
    return loadResult;
}

int RecordingDriver::Run() {
    Record(Make(Call::kRun));
    return runResult;
}

int RecordingDriver::Symbol(const char* path, const char* name, std::uint32_t* address) {
    (void)path;
    Record(Make(Call::kSymbol, 0, 0, 0, 0, name));
    // The lookup is recorded above even when it fails, and a failure leaves *address untouched.
    // Names outside kSymbols fail in the same way as those the test declares missing.
    if (missingSymbols.count(name) != 0) {
        return 1;
    }
    for (int s = 0; s < 8; ++s) {
        if (std::strcmp(name, kSymbols[s]) == 0) {
            *address = kSymbolBase + 4 * static_cast<std::uint32_t>(s);
            return 0;
        }
    }
    return 1;
}

int RecordingDriver::ReadWord(std::uint32_t address, void* word) {
    // Served before it is recorded, since the value and the stalled mark are known only
    // afterwards.
    const std::uint32_t value = ServeRead(address);
    std::memcpy(word, &value, sizeof value);
    Call call = Make(Call::kRead, address, value);
    call.stalled = stalledRead_;
    Record(call);
    return 0;
}

int RecordingDriver::WriteWord(std::uint32_t address, const void* word, int flag) {
    std::uint32_t value;
    std::memcpy(&value, word, sizeof value);
    // Recorded before it is served, the reverse of ReadWord, as the value is known from the start.
    Record(Make(Call::kWrite, address, value, 0, flag));
    ServeWrite(address, value);
    return 0;
}

int RecordingDriver::WriteBlock(std::uint32_t address, int count, const void* words, int last) {
    Call call = Make(Call::kWriteBlock, address, 0, count, last);
    // With no words to hash, the digest is 0 and the pointer is not touched.
    call.digest = count > 0 && words != nullptr ? Digest(words, count) : 0;
    Record(call);
    // A failing block leaves the memory as it was. With keepBlocks off the call reports success
    // but stores nothing, so a later read of that range sees the old words.
    if (writeBlockResult != 0 || !keepBlocks) {
        return writeBlockResult;
    }
    const auto* bytes = static_cast<const unsigned char*>(words);
    for (int k = 0; k < count; ++k) {
        std::uint32_t value;
        std::memcpy(&value, bytes + 4 * static_cast<std::size_t>(k), sizeof value);
        // Addresses count bytes: three words at A go to A, A + 4 and A + 8. They are stored
        // directly and not through ServeWrite, so a block that covers the request word starts no
        // command.
        memory_[address + 4 * static_cast<std::uint32_t>(k)] = value;
    }
    return 0;
}

int RecordingDriver::ReadBlock(std::uint32_t address, int count, void* words) {
    Record(Make(Call::kReadBlock, address, 0, count));
    auto* bytes = static_cast<unsigned char*>(words);
    for (int k = 0; k < count; ++k) {
        // Peek and not ServeRead, so a block read does not advance the handshake; words that were
        // never written come back as 0.
        const std::uint32_t value = Peek(address + 4 * static_cast<std::uint32_t>(k));
        std::memcpy(bytes + 4 * static_cast<std::size_t>(k), &value, sizeof value);
    }
    return 0;
}

}  // namespace zadador::testing

using zadador::testing::RecordingDriver;

extern "C" {
// These functions take the names, C linkage and calling convention declared in vizi32.h, so driver
// calls of the code linked with them arrive at the recorder.
int VIZI_CALL DrvOpen(void) {
    return RecordingDriver::Get().Open();
}
int VIZI_CALL DrvBoardOpen(int board) {
    return RecordingDriver::Get().BoardOpen(board);
}
int VIZI_CALL DrvBoardSelect(int board) {
    return RecordingDriver::Get().BoardSelect(board);
}
int VIZI_CALL DrvLoadProgram(const char* path) {
    return RecordingDriver::Get().Load(path);
}
int VIZI_CALL DrvRunProgram(void) {
    return RecordingDriver::Get().Run();
}
int VIZI_CALL DrvGetSymbol(const char* path, const char* name, uint32_t* address) {
    return RecordingDriver::Get().Symbol(path, name, address);
}
int VIZI_CALL DrvReadWord(uint32_t address, void* word) {
    return RecordingDriver::Get().ReadWord(address, word);
}
int VIZI_CALL DrvWriteWord(uint32_t address, const void* word, int flag) {
    return RecordingDriver::Get().WriteWord(address, word, flag);
}
int VIZI_CALL DrvWriteBlock(uint32_t address, int count, const void* words, int last) {
    return RecordingDriver::Get().WriteBlock(address, count, words, last);
}
int VIZI_CALL DrvReadBlock(uint32_t address, int count, void* words) {
    return RecordingDriver::Get().ReadBlock(address, count, words);
}
}
