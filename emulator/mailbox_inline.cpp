// mailbox_inline.cpp - the inline mailbox service: the board program
// serves each command inside the host's driver call that asks for it, and
// the delay settings count the host's polls.
#include <atomic>

#include "board_memory.h"
#include "mailbox.h"

namespace vizi::emu {
namespace {

// A nonzero request moves idle to ack_pending, enough polls move that to ack_high, a zero request
// starts dropping, and enough polls lead back to idle. Everything runs on the calling host thread
// under the driver's lock, hence the relaxed accesses.
class InlineMailbox final : public MailboxService {
  public:
    explicit InlineMailbox(BoardSide side) : side_(side) {}

    std::uint32_t load(std::uint32_t address) override {
        if (address == kAcknowledge) {
            // Runs before the load, so the read that completes the delay already returns the new
            // value: with ackdelay 3 the third read gives 1; 0 and 1 both answer on the first.
            poll_acknowledge();
        }
        std::uint32_t v = side_.memory.shared(address).load(std::memory_order_relaxed);
        if (address == kBusy && v == 0) {
            if (settings().stall == Stall::busy) {
                v = 1;
            } else if (busy_polls_ > 0) {
                // Used up only by reads that find the word already cleared: with busydelay 2, two
                // such reads still give 1 and the third gives 0.
                --busy_polls_;
                v = 1;
            }
        }
        return v;
    }

    void store(std::uint32_t address, std::uint32_t v) override {
        side_.memory.shared(address).store(v, std::memory_order_relaxed);
        if (address == kRequest) {
            request(v);
        }
    }

    void settings_changed() override {
        // sync_areano needs this mutex. It is not recursive, so the caller must not hold it
        // already.
        std::lock_guard lock(side_.shared.mutex);
        side_.sync_areano();
    }

  private:
    enum class Phase { idle, ack_pending, ack_high, dropping };

    // The host thread holds the driver's lock, under which the settings
    // are written: no mutex needed to read them here.
    const Settings& settings() const { return side_.shared.settings; }

    void request(std::uint32_t v) {
        if (v != 0) {
            if (phase_ != Phase::idle) {
                // A request repeated before the handshake is back in idle does not run the command
                // again.
                return;
            }
            phase_ = Phase::ack_pending;
            polls_ = 0;
            done_ = false;
            side_.memory.shared(kBusy).store(1, std::memory_order_relaxed);
            if (settings().stall != Stall::ack) {
                // The returned delays are dropped because poll_acknowledge reads the live settings
                // at each poll.
                side_.answer();
                done_ = true;
            }
        } else if (phase_ == Phase::ack_high) {
            phase_ = Phase::dropping;
            polls_ = 0;
        } else if (phase_ == Phase::ack_pending) {
            // Request withdrawn before the acknowledge: it is never raised, though the command may
            // already have run.
            phase_ = Phase::idle;
        }
    }

    void poll_acknowledge() {
        if (polls_ < UINT32_MAX) {
            // Stops at the maximum, since wrapping to 0 would make an expired delay pending again.
            ++polls_;
        }
        const Settings& s = settings();
        if (phase_ == Phase::ack_pending && polls_ >= s.ackdelay && s.stall != Stall::ack) {
            if (!done_) {
                // Reached when an ack stall held the command back at request time and has since
                // been lifted.
                side_.answer();
                done_ = true;
            }
            side_.memory.shared(kAcknowledge).store(1, std::memory_order_relaxed);
            phase_ = Phase::ack_high;
        } else if (phase_ == Phase::dropping && polls_ >= s.dropdelay && s.stall != Stall::drop) {
            side_.memory.shared(kAcknowledge).store(0, std::memory_order_relaxed);
            phase_ = Phase::idle;
            busy_polls_ = s.busydelay;
        }
    }

    BoardSide side_;
    Phase phase_ = Phase::idle;
    std::uint32_t polls_ = 0;
    std::uint32_t busy_polls_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<MailboxService> make_inline_mailbox(BoardSide side) {
    return std::make_unique<InlineMailbox>(side);
}

}  // namespace vizi::emu
