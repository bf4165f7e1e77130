// The records of profile requests: how strictly each reader treats its keys and values, and the
// exact text of the command's outcome.
#include "fernwick/profile/profile_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fernwick::profile {
namespace {

namespace json = fernwick_core::json;

// The request as the shell reads it from the argument value; none when it is refused.
std::optional<Request> request(std::string_view text) {
    auto value = json::parse_value(text);
    EXPECT_TRUE(value) << text;
    auto read = ArgDecoder<Request>::decode(*value);
    // The reason for a refusal is dropped here; RefusalsNameWhatWasWrong checks the wording.
    if (!read) return std::nullopt;
    return *read;
}

TEST(ProfileRecordsTest, RequestsReadOnlyTheKeysOfTheirKind) {
    struct Case {
        std::string text;
        std::optional<Request> expected;  // none: refused
    };
    const std::string crop = R"("crop":{"x":1,"y":2,"size":64})";
    // Reading checks keys and types, not the command's bounds: a crop of 63 reads here, though
    // profile_request later calls it invalid. The number limits are those of the types: 4294967296
    // is 2^32 and does not fit the u32 crop size, while 18446744073709551615 is 2^64 - 1 and still
    // fits a revision. Repeated users are kept in order.
    const std::vector<Case> cases = {
        {R"({"kind":"get"})", Request{Request::Get{}}},
        {R"({"kind":"get","users":[]})", std::nullopt},
        {R"({"kind":"people","users":["a","a","b"]})", Request{Request::People{{"a", "a", "b"}}}},
        {R"({"kind":"people"})", std::nullopt},
        {R"({"kind":"people","users":"a"})", std::nullopt},
        {R"({"kind":"save","expected_revision":3,)" + crop + R"(,"image":"UklG"})",
         Request{Request::Save{3, {1, 2, 64}, "UklG"}}},
        {R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0,"size":63},"image":"x"})",
         Request{Request::Save{3, {0, 0, 63}, "x"}}},
        {R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0,"size":64,"z":0},"image":"x"})", std::nullopt},
        {R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0,"size":4294967296},"image":"x"})", std::nullopt},
        {R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0},"image":"x"})", std::nullopt},
        {R"({"kind":"save","expected_revision":-1,)" + crop + R"(,"image":"x"})", std::nullopt},
        {R"({"kind":"save","expected_revision":1.5,)" + crop + R"(,"image":"x"})", std::nullopt},
        {R"({"kind":"save","expected_revision":3,)" + crop + R"(})", std::nullopt},
        {R"({"kind":"remove","expected_revision":18446744073709551615})",
         Request{Request::Remove{18446744073709551615u}}},
        {R"({"kind":"remove","expected_revision":"3"})", std::nullopt},
        {R"({"kind":"remove","expected_revision":3,"image":"x"})", std::nullopt},
        {R"({"kind":"read","user":"u2","revision":9})", Request{Request::Read{"u2", 9}}},
        {R"({"kind":"read","user":"u2"})", std::nullopt},
        {R"({"kind":"rename"})", std::nullopt},
        {R"({"kind":7})", std::nullopt},
        {R"({"users":["a"]})", std::nullopt},
        {R"(["get"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing whole optionals covers both outcomes, a refusal and the exact values read.
        EXPECT_EQ(request(c.text), c.expected);
    }
}

TEST(ProfileRecordsTest, RefusalsNameWhatWasWrong) {
    // Gives the decoder's error text, or "read" when the request is accepted, so an unexpected
    // success shows up as a mismatch.
    const auto reason = [](std::string_view text) {
        auto read = ArgDecoder<Request>::decode(*json::parse_value(text));
        return read ? std::string("read") : read.error();
    };
    EXPECT_EQ(reason(R"({"kind":"get","x":1})"), "unknown field `x`, there are no fields");
    // An unknown key inside the crop is reported with the crop's own fields, not those of the
    // request around it.
    EXPECT_EQ(reason(R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0,"size":64,"z":0},"image":"x"})"),
              "unknown field `z`, expected one of `x`, `y`, `size`");
    EXPECT_EQ(reason(R"({"kind":"save","expected_revision":3,"crop":{"x":0,"y":0,"size":4294967296},"image":"x"})"),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(reason(R"({"kind":"read","user":"u2"})"), "missing field `revision`");
    EXPECT_EQ(reason(R"({"kind":"rename"})"),
              "unknown variant `rename`, expected one of `get`, `people`, `save`, `remove`, `read`");
    // With no kind there is no field list to check "user" against, so the missing kind is what
    // gets named.
    EXPECT_EQ(reason(R"({"user":"u2"})"), "missing field `kind`");
}

TEST(ProfileRecordsTest, DescriptorsSkipUnknownKeysButNeedTheirOwn) {
    struct Case {
        std::string body;
        std::optional<Descriptor> expected;  // none: does not read
    };
    // Unlike requests, a descriptor may carry extra keys. A photo or digest that is absent or null
    // reads as none, while revision, contract and replayed must be present. Space around the
    // object is accepted, but a repeated known key or text after the object is not. The digest
    // "ab" reads here; its length is judged later, by the command.
    const std::vector<Case> cases = {
        {R"({"revision":7,"contract":"c","photo":7,"intent_digest":"ab","replayed":true})",
         Descriptor{7, "c", 7, "ab", true}},
        {R"({"revision":7,"contract":"c","replayed":false,"extra":{"a":[1]}})", Descriptor{7, "c", {}, {}, false}},
        {R"({"revision":7,"contract":"c","photo":null,"intent_digest":null,"replayed":false})",
         Descriptor{7, "c", {}, {}, false}},
        {" {\"revision\":1,\"contract\":\"\",\"replayed\":false}\n", Descriptor{1, "", {}, {}, false}},
        {R"({"revision":7,"contract":"c"})", std::nullopt},
        {R"({"revision":7,"contract":"c","replayed":false,"replayed":true})", std::nullopt},
        {R"({"revision":-7,"contract":"c","replayed":false})", std::nullopt},
        {R"({"revision":7,"contract":"c","photo":"7","replayed":false})", std::nullopt},
        {R"({"revision":7,"contract":"c","replayed":false} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = Descriptor::deserialize(c.body);
        // The error is reduced to none, since only whether the body reads matters here.
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.expected);
    }
}

TEST(ProfileRecordsTest, AnswersRefuseAnyKeyTheyDoNotDefine) {
    struct Case {
        std::string body;
        std::optional<std::vector<Person>> expected;  // none: the whole answer does not read
    };
    // One bad person spoils the whole answer, as with the second entry that has an extra "name". A
    // person needs only "user"; a missing revision or photo reads as none.
    const std::vector<Case> cases = {
        {R"({"people":[{"user":"a","revision":3,"photo":3},{"user":"b"}]})",
         std::vector<Person>{{"a", 3, 3}, {"b", {}, {}}}},
        {R"({"people":[]})", std::vector<Person>{}},
        {R"({"people":[{"user":"a"},{"user":"b","name":"Bo"}]})", std::nullopt},
        {R"({"people":[{"user":"a","user":"b"}]})", std::nullopt},
        {R"({"people":[{"revision":3}]})", std::nullopt},
        {R"({"people":[],"next":null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = Answer::deserialize(c.body);
        EXPECT_EQ(read ? std::optional(read->people) : std::nullopt, c.expected);
    }
}

// The text is compared byte for byte, so both the key order and the explicit nulls for missing
// values are fixed. The photo's string is built with a length of 5 because a plain literal would
// end at its zero byte.
TEST(ProfileRecordsTest, OutcomesAreWrittenInTheirFixedKeyOrder) {
    EXPECT_EQ((Outcome{Descriptor{7, "c", 7, {}, false}}.to_json_text()),
              R"({"kind":"state","state":{"revision":7,"photo":7,"intent_digest":null,"contract":"c","replayed":false}})");
    // A digest of 64 capital letters comes out unchanged, with no change of case.
    const std::string digest(64, 'A');
    // The quote inside the contract must come out escaped, or the text would stop being valid
    // JSON.
    EXPECT_EQ((Outcome{Descriptor{2, "k\"", {}, digest, true}}.to_json_text()),
              R"({"kind":"state","state":{"revision":2,"photo":null,"intent_digest":")" + digest +
                  R"(","contract":"k\"","replayed":true}})");
    // Photo bytes reach the page as numbers, every byte value as it is.
    EXPECT_EQ((Outcome{Outcome::Photo{std::string("RIF\x00\xff", 5)}}.to_json_text()),
              R"({"kind":"photo","bytes":[82,73,70,0,255]})");
    // People are written in the order given, here b, a, c, and are not sorted.
    EXPECT_EQ((Outcome{std::vector<Person>{{"b", 4, 4}, {"a", 2, {}}, {"c", {}, {}}}}.to_json_text()),
              R"({"kind":"people","people":[{"user":"b","revision":4,"photo":4},{"user":"a","revision":2,"photo":null},)"
              R"({"user":"c","revision":null,"photo":null}]})");
}

}  // namespace
}  // namespace fernwick::profile
