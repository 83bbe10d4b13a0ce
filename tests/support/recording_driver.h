// A scripted, recording stand-in for the board driver, linked into the unit
// tests in place of the real one. It keeps a sparse board memory, serves the
// mailbox like a board program whose answers a test scripts, and records
// every driver call.
//
// A test reads as the board accesses it expects:
//
//   EXPECT_THAT(driver.Summary(), ElementsAre(
//       "read 0x371C -> 0x0",          // _areano
//       "wait idle",                   // busy polled until 0
//       "write block 0x10000 count 8",
//       "command 3 -> 0",              // one whole, well-formed handshake
//       "wait idle",
//       "read block 0x10000 count 8"));
//
// Summary() folds each exactly well-formed command handshake into
// "command CODE -> RESULT" and each run of busy polls that ends on 0 into
// "wait idle"; anything malformed stays as raw lines, so a wrong handshake
// shows up as a mismatch. Lines() has every call raw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zadador::testing {

// Where the standard board keeps the program's symbols and areas.
inline constexpr std::uint32_t kSymbolBase = 0x3700;  // _data0 .. _areano, 4 bytes apart
inline constexpr std::uint32_t kAreaAddress[3] = {0x10000, 0x20000, 0x100000};
inline constexpr std::uint32_t kFilterAddress = 0x8000;
inline constexpr std::uint32_t kWindowAddress = 0x9000;
inline constexpr std::uint32_t kCnssclWord = kSymbolBase + 5 * 4;
inline constexpr std::uint32_t kOutsclWord = kSymbolBase + 6 * 4;
inline constexpr std::uint32_t kAreanoWord = kSymbolBase + 7 * 4;

enum class Stall { kNone, kNoAcknowledge, kAcknowledgeHeld, kBusyHeld };

struct Call {
    enum Kind {
        kOpen,
        kBoardOpen,
        kBoardSelect,
        kLoad,
        kRun,
        kSymbol,
        kRead,
        kWrite,
        kWriteBlock,
        kReadBlock
    };
    Kind kind = kOpen;
    std::uint32_t address = 0;
    std::uint32_t value = 0;  // word moved, or board number
    int count = 0;
    int flag = 0;              // of a word write; the last argument of a block write
    std::string text;          // path or symbol name
    std::uint32_t digest = 0;  // of the words a block write carries
    bool stalled = false;      // a poll answered by the stall, not by the board program
};

class RecordingDriver {
  public:
    static RecordingDriver& Get();

    // Back to the standard board: empty memory except the five pointer
    // words, every result success, no delays, no stall, empty record.
    void Reset();

    // Board memory.
    void Poke(std::uint32_t address, std::uint32_t word) { memory_[address] = word; }
    std::uint32_t Peek(std::uint32_t address) const;
    void PokeFloat(std::uint32_t address, float value);
    float PeekFloat(std::uint32_t address) const;
    bool Touched(std::uint32_t address) const { return memory_.count(address) != 0; }

    // Driver results.
    int openResult = 0;
    int boardOpenResult = 1;
    int loadResult = 0;
    int runResult = 0;
    int writeBlockResult = 0;
    bool keepBlocks = true;  // false: block writes are recorded but not stored (large squares)
    std::set<std::string> missingSymbols;

    // The board program's side of the mailbox.
    std::map<std::int32_t, std::int32_t> resultFor;  // result word per command code (default 0)
    // The board program's work for a command code, run as it acknowledges.
    std::map<std::int32_t, std::function<void(RecordingDriver&)>> onCommand;
    int ackDelay = 0;   // polls that still read 0 before acknowledge rises
    int dropDelay = 0;  // polls that still read non-zero after the request drops
    int busyPolls = 0;  // the next busy polls that read non-zero
    Stall stall = Stall::kNone;

    // What was called.
    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<std::string> Lines() const;
    std::vector<std::string> Summary() const;
    // Codes of the commands issued, in order.
    std::vector<std::int32_t> Commands() const;
    void ClearRecord() {
        calls_.clear();
        callCount_ = 0;
        sawStall_ = false;
        callsAfterStall_ = 0;
    }
    // Every call since the last clear, also those past the record's room.
    std::size_t CallCount() const { return callCount_; }
    // The latest call, also when it is past the record's room.
    const Call& LastCall() const { return last_; }
    // Calls since the last clear that came after a stalled read and are not
    // stalled reads themselves: work done past a wait that ran out.
    std::size_t CallsAfterAStall() const { return callsAfterStall_; }

    // Entry points of the ten driver operations.
    int Open();
    int BoardOpen(int board);
    int BoardSelect(int board);
    int Load(const char* path);
    int Run();
    int Symbol(const char* path, const char* name, std::uint32_t* address);
    int ReadWord(std::uint32_t address, void* word);
    int WriteWord(std::uint32_t address, const void* word, int flag);
    int WriteBlock(std::uint32_t address, int count, const void* words, int last);
    int ReadBlock(std::uint32_t address, int count, void* words);

  private:
    RecordingDriver() { Reset(); }
    static constexpr std::size_t kMaxRecorded = 100000;  // a stalled wait polls millions of times
    void Record(const Call& call);
    bool stalledRead_ = false;  // the latest ServeRead answered for the stall
    std::uint32_t ServeRead(std::uint32_t address);
    void ServeWrite(std::uint32_t address, std::uint32_t word);

    std::map<std::uint32_t, std::uint32_t> memory_;
    std::vector<Call> calls_;
    bool sawStall_ = false;
    std::size_t callsAfterStall_ = 0;
    bool requested_ = false;
    bool acknowledged_ = false;
    int countdown_ = 0;
    std::size_t callCount_ = 0;
    Call last_;
};

std::string Hex(std::uint32_t value);
std::uint32_t Bits(float value);

}  // namespace zadador::testing
