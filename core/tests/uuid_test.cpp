/*
 * Checks UUID text on two separate questions: whether the parser reads it, and whether it is
 * already in the form that hyphenated() writes. A table of spellings drives the first test; the
 * second checks generated ids by their bits and then as text.
 */
#include "fernwick_core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using fernwick_core::uuid::Uuid;

struct UuidText {
    std::string text;
    bool reads;
    bool canonical;
};

TEST(UuidTest, ReadsTheUsualFormsAndOnlyOneIsCanonical) {
    const std::vector<UuidText> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
        {"0f8fad5bd9cb469fa16570867728950e", true, false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true, false},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true, false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false, false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false, false},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false, false},
        {"{0f8fad5bd9cb469fa16570867728950e}", false, false},
        {"../../0f8fad5b-d9cb-469f-a165-7086772", false, false},
        {"", false, false},
    };
    for (const UuidText& c : cases) {
        auto parsed = Uuid::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.reads) << c.text;
        EXPECT_EQ(fernwick_core::uuid::is_canonical(c.text), c.canonical) << c.text;
        // Every readable row spells the same id, so one expected text serves them all.
        if (parsed) {
            EXPECT_EQ(parsed->hyphenated(), "0f8fad5b-d9cb-469f-a165-70867728950e") << c.text;
        }
    }
}

TEST(UuidTest, RandomIdsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid id = Uuid::random();
        // The high half of byte 6 holds the version: 0x4a >> 4 gives 4.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        // The variant is the top two bits, binary 10, so 0x80 to 0xbf pass.
        EXPECT_EQ(id.bytes[8] >> 6, 2);
        EXPECT_TRUE(fernwick_core::uuid::is_canonical(id.hyphenated()));
        EXPECT_EQ(id.simple().size(), 32u);
        seen.insert(id.hyphenated());
    }
    // The set drops duplicates, so a repeated id would leave fewer than 64.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
