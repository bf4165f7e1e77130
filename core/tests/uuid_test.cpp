#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fernwick_core/uuid.hpp"

namespace {

using namespace fernwick_core;

TEST(Uuid, ReadsTheFourSpellingsAndGivesOneCanonicalText) {
    const std::string canonical = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    struct Case {
        std::string text;
        std::optional<std::string> read;  // the canonical text, or none: no UUID
        bool canonical_non_nil;
    };
    const Case cases[] = {
        {canonical, canonical, true},
        {"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", canonical, false},
        {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", canonical, false},
        {"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", canonical, false},
        {"urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", canonical, false},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000", false},
        {"", std::nullopt, false},
        {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4", std::nullopt, false},     // 35 characters
        {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g", std::nullopt, false},    // not hexadecimal
        {"6f1c2a3b4-d5e-4f60-8a7b-9c0d1e2f3a4b", std::nullopt, false},    // hyphen misplaced
        {"{6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b}", std::nullopt, false},      // braces need hyphens
        {"URN:UUID:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", std::nullopt, false},
        {"[6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b]", std::nullopt, false},
        {"+f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto uuid = uuid::parse_uuid(c.text);
        EXPECT_EQ(uuid ? std::optional(uuid::canonical_text(*uuid)) : std::nullopt, c.read) << c.text;
        EXPECT_EQ(uuid::is_canonical_non_nil(c.text), c.canonical_non_nil) << c.text;
    }
}

}  // namespace
