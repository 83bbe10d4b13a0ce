// mailbox_threaded.cpp - the threaded mailbox service: the board program
// runs on a thread of its own, which waits for the host's request and
// answers through the mailbox words; acquire and release on those words
// publish the data words between the two sides, as on a real board's
// memory. The delay settings count polls of kThreadedPoll each.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "board_memory.h"
#include "mailbox.h"

namespace vizi::emu {
namespace {

constexpr std::chrono::microseconds kThreadedPoll{10};
constexpr std::chrono::milliseconds kIdleWait{1};

class ThreadedMailbox final : public MailboxService {
  public:
    explicit ThreadedMailbox(BoardSide side) : side_(side) {
        thread_ = std::thread([this] { run(); });
    }

    ~ThreadedMailbox() override {
        {
            std::lock_guard wake(wake_mutex_);
            stop_ = true;
        }
        wake_cv_.notify_all();
        thread_.join();
    }

    std::uint32_t load(std::uint32_t address) override {
        std::uint32_t v = side_.memory.shared(address).load(std::memory_order_acquire);
        if (address == kBusy && v == 0 &&
            (side_.shared.settings.stall == Stall::busy ||
             busy_hold_.load(std::memory_order_acquire))) {
            v = 1;
        }
        return v;
    }

    void store(std::uint32_t address, std::uint32_t v) override {
        side_.memory.shared(address).store(v, std::memory_order_release);
        if (address == kRequest) {
            { std::lock_guard wake(wake_mutex_); }
            wake_cv_.notify_all();
        }
    }

    // The board thread picks the settings up at its next command.
    void settings_changed() override {}

  private:
    Stall current_stall() {
        std::lock_guard lock(side_.shared.mutex);
        return side_.shared.settings.stall;
    }

    std::uint32_t request() {
        return side_.memory.shared(kRequest).load(std::memory_order_acquire);
    }

    // Waits until pred() or a stop; false on stop.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock wake(wake_mutex_);
        while (!stop_) {
            if (pred()) {
                return true;
            }
            wake_cv_.wait_for(wake, kIdleWait);
        }
        return false;
    }

    // Sleeps polls counted polls; false on stop.
    bool delay(std::uint32_t polls) {
        if (polls == 0) {
            return !stop_.load();
        }
        std::unique_lock wake(wake_mutex_);
        return !wake_cv_.wait_for(wake, kThreadedPoll * polls, [this] { return stop_.load(); });
    }

    void run() {
        while (true) {
            if (!wait_for([&] { return request() != 0; })) {
                return;
            }
            busy_hold_.store(true, std::memory_order_release);
            side_.memory.shared(kBusy).store(1, std::memory_order_release);
            if (!wait_for([&] { return current_stall() != Stall::ack; })) {
                return;
            }
            const BoardSide::Delays d = side_.answer();
            if (!delay(d.ack)) {
                return;
            }
            side_.memory.shared(kAcknowledge).store(1, std::memory_order_release);
            if (!wait_for([&] { return request() == 0; }) || !delay(d.drop) ||
                !wait_for([&] { return current_stall() != Stall::drop; })) {
                return;
            }
            if (d.busy == 0) {
                busy_hold_.store(false, std::memory_order_release);
            }
            side_.memory.shared(kAcknowledge).store(0, std::memory_order_release);
            if (d.busy != 0) {
                if (!delay(d.busy)) {
                    return;
                }
                busy_hold_.store(false, std::memory_order_release);
            }
        }
    }

    BoardSide side_;
    std::thread thread_;
    std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    std::atomic<bool> stop_{false};  // set under wake_mutex_
    std::atomic<bool> busy_hold_{false};
};

}  // namespace

std::unique_ptr<MailboxService> make_threaded_mailbox(BoardSide side) {
    return std::make_unique<ThreadedMailbox>(side);
}

}  // namespace vizi::emu
