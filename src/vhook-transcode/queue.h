// A bounded first-in, first-out queue between two threads: the producer
// waits while it is full, the consumer while it is empty. Either side may
// close it, which drops what is queued and wakes both; from then on Push
// fails and Pop returns nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
    BoundedQueue(const BoundedQueue &) = delete;
    BoundedQueue &operator=(const BoundedQueue &) = delete;

    // Waits while the queue is full. Returns false, and drops item, once the
    // queue is closed.
    bool Push(T item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // Waits while the queue is empty. Returns nothing once it is closed.
    std::optional<T> Pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (closed_)
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    // Changes how many items the queue holds; a producer waiting for room
    // goes on where the new capacity gives it some.
    void SetCapacity(size_t capacity)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capacity_ = capacity;
        not_full_.notify_all();
    }

    void Close()
    {
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            dropped.swap(items_);
            not_full_.notify_all();
            not_empty_.notify_all();
        }
        // dropped is freed here, outside the lock.
    }

private:
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};
