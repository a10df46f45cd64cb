#pragma once
// Tests against the local server: one client for the whole test binary,
// installed as the process-wide client, and a database of its own per test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/context/context.hpp"
#include "platform/mongo/client.hpp"

namespace dbtest {

// A context with a generous deadline for setup work and normal operations.
platform::ContextPtr Ctx();

class DbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // The "users" collection of this test's database, through our own client.
    platform::mongo::Collection Users() const;

    std::string db_;
    static std::unique_ptr<platform::mongo::Client> client_;
};

}  // namespace dbtest
