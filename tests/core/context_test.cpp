/*
 * Tests platform::Context for deadline inheritance, cancellation from parent to child and at scope
 * exit, and lookup of stored values by key. WithTimeout and WithCancel each return a context
 * paired with its cancel function. The tests keep, call or drop those cancel functions to show
 * what ends which context.
 */
#include "platform/context/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using platform::Context;
using namespace std::chrono_literals;

namespace {

// A key type other than std::string, so OtherKey{"dto"} and std::string("dto") are different keys;
// the defaulted equality compares only the text.
struct OtherKey {
    std::string text;
    bool operator==(const OtherKey&) const = default;
};

}  // namespace

TEST(Context, DeadlineOfChildIsTheEarlierOfBoth) {
    auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 50ms);
    auto [child, cancelChild] = Context::WithTimeout(parent, 5s);
    ASSERT_TRUE(child->Deadline());
    EXPECT_EQ(*child->Deadline(), *parent->Deadline());
    EXPECT_FALSE(child->Done());
    // 60 ms is past the parent's 50 ms deadline but far short of the child's 5 s, so the child's
    // error can only come from the deadline it inherited.
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(child->Err());
    EXPECT_EQ(child->Err()->message, "context deadline exceeded");
}

TEST(Context, ReleasingAChildLeavesTheParentAliveAndCancellingTheParentReachesTheChild) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    {
        auto [child, cancelChild] = Context::WithTimeout(parent, 5s);
        cancelChild();
        // Cancelling this child must not reach upward; the check after the block shows the parent
        // still running.
        EXPECT_EQ(child->Err()->message, "context canceled");
    }
    EXPECT_FALSE(parent->Done());
    auto [child2, cancelChild2] = Context::WithTimeout(parent, 5s);
    cancelParent();
    EXPECT_TRUE(child2->Done());
}

TEST(Context, CancelFuncReleasesOnScopeExit) {
    platform::ContextPtr kept;
    {
        auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 5s);
        // Only the context is copied out; its cancel function is destroyed with the pair at the
        // brace, and that alone must cancel it.
        kept = ctx;
    }
    EXPECT_TRUE(kept->Cancelled());
}

TEST(Context, ValuesAreFoundByKeyTypeAndValue) {
    auto ctx = Context::WithValue(Context::Background(), OtherKey{"dto"}, std::any(42));
    auto child = Context::WithValue(ctx, std::string("dto"), std::any(7));
    ASSERT_NE(child->Value(OtherKey{"dto"}), nullptr);
    EXPECT_EQ(std::any_cast<int>(*child->Value(OtherKey{"dto"})), 42);
    EXPECT_EQ(std::any_cast<int>(*child->Value(std::string("dto"))), 7);
    EXPECT_EQ(child->Value(OtherKey{"other"}), nullptr);
    // The parent never sees a value that was added later on its child.
    EXPECT_EQ(ctx->Value(std::string("dto")), nullptr);
    EXPECT_FALSE(Context::Background()->Deadline());
}
