/*
 * Builds a tree of contexts. Each derived context copies its parent's deadline when it is made. A
 * cancellable context owns a shared flag, and its CancelFunc sets that flag. Err tests this
 * context's own deadline first, then walks up the parent chain looking for any set flag, so a
 * child sees an ancestor's cancellation without copying the flag.
 */
#include "platform/context/context.hpp"

namespace platform {

Context::Context(ContextPtr parent) : parent_(std::move(parent)) {
    // The deadline is copied once here, and WithDeadline only ever moves it earlier.
    if (parent_) deadline_ = parent_->deadline_;
}

ContextPtr Context::Background() {
    // Made once and shared by every caller; with no flag and no deadline, its Err always gives
    // nullopt.
    static const ContextPtr background(new Context(nullptr));
    return background;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(ContextPtr parent) {
    auto ctx = std::shared_ptr<Context>(new Context(std::move(parent)));
    ctx->cancelled_ = std::make_shared<std::atomic<bool>>(false);
    CancelFunc cancel(ctx->cancelled_);
    return {std::move(ctx), std::move(cancel)};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(ContextPtr parent, Clock::time_point deadline) {
    auto ctx = std::shared_ptr<Context>(new Context(std::move(parent)));
    if (!ctx->deadline_ || deadline < *ctx->deadline_) ctx->deadline_ = deadline;
    ctx->cancelled_ = std::make_shared<std::atomic<bool>>(false);
    CancelFunc cancel(ctx->cancelled_);
    return {std::move(ctx), std::move(cancel)};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(ContextPtr parent, Clock::duration timeout) {
    return WithDeadline(std::move(parent), Clock::now() + timeout);
}

std::optional<Clock::duration> Context::Remaining() const {
    if (!deadline_) return std::nullopt;
    auto left = *deadline_ - Clock::now();
    // The result is clamped at zero, so 5 ms past the deadline reports zero, not minus 5 ms.
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

bool Context::Cancelled() const {
    for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
        if (c->cancelled_ && c->cancelled_->load(std::memory_order_acquire)) return true;
    }
    return false;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
    if (deadline_ && Clock::now() >= *deadline_) return Error("context deadline exceeded");
    if (Cancelled()) return Error("context canceled");
    return std::nullopt;
}

}  // namespace platform
