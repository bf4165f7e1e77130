#include "fernwick_core/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hash = fernwick_core::hash;

namespace {

TEST(HashTest, TheFnv1aPairIsTheHashOfEachSide) {
    // The published FNV-1a values pin the single hash; the pair must agree with it whichever
    // side is longer, empty or holds bytes above 0x7f.
    EXPECT_EQ(hash::fnv1a_64(""), 0xcbf29ce484222325u);
    EXPECT_EQ(hash::fnv1a_64("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(hash::fnv1a_64("foobar"), 0x85944171f73967e8u);
    const std::string high = "\xff\x80\xc3\xa9 deck";
    const std::string long_text(1000, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"a", ""}, {"", "foobar"}, {"foobar", "a"}, {"a", "foobar"}, {high, long_text}, {long_text, high},
        {long_text, long_text},
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(a.size());
        SCOPED_TRACE(b.size());
        EXPECT_EQ(hash::fnv1a_64_pair(a, b), std::make_pair(hash::fnv1a_64(a), hash::fnv1a_64(b)));
    }
}

}  // namespace
