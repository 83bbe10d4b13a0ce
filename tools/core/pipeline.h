// pipeline.h - work handed from one host thread to another in blocks: a
// bounded queue, and a worker thread that fills or drains one.
#ifndef ZADADOR_TOOLS_PIPELINE_H
#define ZADADOR_TOOLS_PIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zt {

// A queue of at most capacity items. push waits while it is full, pop while
// it is empty; after close, push refuses and pop gives what is left, then
// nothing.
template <class T>
class BoundedQueue {
  public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // False when the queue is closed (the item is dropped).
    bool push(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // Nothing when the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_full_.notify_all();
        not_empty_.notify_all();
    }

  private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_full_, not_empty_;
    std::deque<T> items_;
    bool closed_ = false;
};

// A function run on a thread of its own; what it throws is kept for the
// thread that waits for it. The destructor calls stop (given to the
// constructor: it must make the function return soon, e.g. by closing its
// queues) and waits.
class Worker {
  public:
    Worker(std::function<void()> work, std::function<void()> stop)
        : stop_(std::move(stop)), thread_([this, work = std::move(work)] {
              try {
                  work();
              } catch (...) {
                  error_ = std::current_exception();
              }
              stop_();
          }) {}
    ~Worker() {
        if (thread_.joinable()) {
            stop_();
            thread_.join();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Waits for the function to return, then throws what it threw.
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (error_) {
            std::rethrow_exception(std::exchange(error_, nullptr));
        }
    }

  private:
    std::function<void()> stop_;
    std::exception_ptr error_;
    std::thread thread_;  // last: started once the members above exist
};

}  // namespace zt

#endif
