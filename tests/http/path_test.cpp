/*
 * Checks CleanPath against a table of input and expected output pairs, one parameterised test per
 * row. The rows pin down the rules: a leading slash is added, repeated slashes collapse, "."
 * segments vanish, and ".." removes the previous segment but never climbs above the root. A
 * trailing slash survives, and names that merely contain dots, such as "..a" or "...", are kept.
 */
#include <gtest/gtest.h>

#include "platform/http/path.hpp"

namespace {

struct PathCase {
    const char* in;
    const char* want;
};

class CleanPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanPathTest, Cleans) {
    const auto& c = GetParam();
    // Streaming the input names the failing row, since the generated test name carries only an
    // index.
    EXPECT_EQ(platform::http::CleanPath(c.in), c.want) << "input: " << c.in;
}

// Example: "/a/b/../../c/" drops b, then a, leaving "/c/"; "/a/../../b" gives "/b" because the
// extra ".." stops at the root.
INSTANTIATE_TEST_SUITE_P(Table, CleanPathTest,
                         ::testing::Values(PathCase{"", "/"}, PathCase{"/", "/"}, PathCase{"abc", "/abc"},
                                           PathCase{"abc/", "/abc/"}, PathCase{"/abc", "/abc"},
                                           PathCase{"/abc/", "/abc/"}, PathCase{"//", "/"},
                                           PathCase{"/a//b", "/a/b"}, PathCase{"/a///b//", "/a/b/"},
                                           PathCase{"/./", "/"}, PathCase{"/a/./b", "/a/b"},
                                           PathCase{"/a/.", "/a"}, PathCase{"/a/./", "/a/"},
                                           PathCase{"/..", "/"}, PathCase{"/../..", "/"},
                                           PathCase{"/../a", "/a"}, PathCase{"/a/..", "/"},
                                           PathCase{"/auth/../", "/"}, PathCase{"/a/b/../c", "/a/c"},
                                           PathCase{"/a/b/../../c/", "/c/"}, PathCase{"/a/../../b", "/b"},
                                           PathCase{"/..a/b..", "/..a/b.."}, PathCase{"/.../a", "/.../a"},
                                           PathCase{"/a/.b/", "/a/.b/"}, PathCase{"/auth/sign-in", "/auth/sign-in"}));

}  // namespace
