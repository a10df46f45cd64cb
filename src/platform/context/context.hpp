#pragma once
// Deadlines, cancellation and request-scoped values. A context is immutable once
// made (but for its cancellation flag) and shared by pointer; children see the
// deadline and cancellation of every ancestor.
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include "platform/error.hpp"

namespace platform {

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using Clock = std::chrono::steady_clock;

// Releases a derived context; calling it more than once is harmless. The context
// is also released when the CancelFunc is destroyed, so every way out of the
// scope that made it releases it.
class CancelFunc {
public:
    CancelFunc() = default;
    explicit CancelFunc(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    CancelFunc(CancelFunc&&) noexcept = default;
    CancelFunc& operator=(CancelFunc&& other) noexcept {
        if (this != &other) {
            (*this)();
            flag_ = std::move(other.flag_);
        }
        return *this;
    }
    CancelFunc(const CancelFunc&) = delete;
    CancelFunc& operator=(const CancelFunc&) = delete;
    ~CancelFunc() { (*this)(); }

    void operator()() const noexcept {
        if (flag_) flag_->store(true, std::memory_order_release);
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class Context {
public:
    // The empty root context: no deadline, never cancelled, no values.
    static ContextPtr Background();

    static std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr parent);
    // The earlier of the parent's deadline and `deadline` applies.
    static std::pair<ContextPtr, CancelFunc> WithDeadline(ContextPtr parent, Clock::time_point deadline);
    static std::pair<ContextPtr, CancelFunc> WithTimeout(ContextPtr parent, Clock::duration timeout);

    // A child that also holds `value` under `key`. Keys compare by type first,
    // then by value, so two key types with equal texts never meet.
    template <class K>
    static ContextPtr WithValue(ContextPtr parent, K key, std::any value) {
        auto ctx = std::shared_ptr<Context>(new Context(std::move(parent)));
        ctx->keyType_ = std::type_index(typeid(K));
        ctx->key_ = std::move(key);
        ctx->value_ = std::move(value);
        return ctx;
    }

    // The value stored under `key` by this context or its nearest ancestor, or null.
    template <class K>
    const std::any* Value(const K& key) const {
        for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
            if (c->keyType_ == std::type_index(typeid(K)) && *std::any_cast<K>(&c->key_) == key) {
                return &c->value_;
            }
        }
        return nullptr;
    }

    std::optional<Clock::time_point> Deadline() const { return deadline_; }
    // Time left before the deadline (never negative); nullopt when there is none.
    std::optional<Clock::duration> Remaining() const;

    bool Cancelled() const;
    // True once cancelled or past the deadline.
    bool Done() const;
    // Why Done() is true: "context canceled" or "context deadline exceeded"; nullopt otherwise.
    std::optional<Error> Err() const;

private:
    explicit Context(ContextPtr parent);

    ContextPtr parent_;
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancelled_;  // null: not cancellable itself
    std::type_index keyType_ = std::type_index(typeid(void));
    std::any key_;
    std::any value_;
};

}  // namespace platform
