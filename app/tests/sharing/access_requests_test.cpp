// The access request record as the access actions read it from the service's answers.
#include "fernwick/sharing/access_requests.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace fernwick::sharing {
namespace {

using Value = fernwick_core::json::Value;

// A pending request; `changes` replace or add members, a null Value in `drop` removes one.
Value request(std::vector<std::pair<std::string, Value>> changes = {}, std::vector<std::string> drop = {}) {
    // The base record is valid as it stands: a pending request keeps `role`, `decided_at` and
    // `retry_at` as null members, because a request that lacks `retry_at` altogether is refused
    // below.
    Value value{{"id", "6b5a8c0e-7f9d-4ebf-8ac2-3d4e5f6a7b8c"},
                {"remote", "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c"},
                {"name", "Bo"},
                {"email", "bo@example.com"},
                {"state", "pending"},
                {"role", nullptr},
                {"created_at", 1000},
                {"expires_at", 5000},
                {"decided_at", nullptr},
                {"retry_at", nullptr}};
    // Replacing comes before removing, so a key named in both lists ends up absent. The list is a
    // by-value parameter, which is why its members can be moved out.
    for (auto& [key, member] : changes) value[key] = std::move(member);
    for (const auto& key : drop) value.erase(key);
    return value;
}

// Each case starts from the valid pending request and changes only what its label names, so a
// wrong verdict points at one rule. The refusals must all carry the same code and message,
// whichever member was at fault.
TEST(AccessRequests, EachRequestIsCheckedValueByValueAndAgainstItsState) {
    struct Case {
        std::string label;
        Value value;
        bool ok;
    };
    // Here 253 - 4 + 1 gives 250 letters, so with the four characters of "@b.c" the address is 254
    // units long, the longest accepted. One more letter makes 255 and is refused.
    const std::string local_253(253 - std::string("@b.c").size() + 1, 'a');
    // Limits are tested from both sides: a decline at 2000 accepts a retry at 2000 but not at
    // 1999, and a request created at 1000 may expire at 1000 but not at 999. The astral e-mail
    // cases tell UTF-16 units from bytes and code points: 248 letters, a two-unit character and
    // "@b.c" make 254 units although they take 256 bytes, while 249 letters make 255 units
    // although they are only 254 code points.
    const std::vector<Case> cases = {
        {"pending", request(), true},
        {"an eleventh member", request({{"extra", 1}}), true},
        {"pending without retry_at", request({}, {"retry_at"}), false},
        {"pending with role edit", request({{"role", "edit"}}), false},
        {"pending with decided_at", request({{"decided_at", 2000}}), false},
        {"declined, retry at the decision", request({{"state", "declined"}, {"decided_at", 2000}, {"retry_at", 2000}}),
         true},
        {"declined, retry 1 ms before", request({{"state", "declined"}, {"decided_at", 2000}, {"retry_at", 1999}}),
         false},
        {"declined, retry null", request({{"state", "declined"}, {"decided_at", 2000}}), false},
        {"declined with a role", request({{"state", "declined"}, {"decided_at", 2000}, {"retry_at", 3000}, {"role", "study"}}),
         false},
        {"withdrawn, retry later", request({{"state", "withdrawn"}, {"decided_at", 2000}, {"retry_at", 9000}}), true},
        {"expired, study, decided", request({{"state", "expired"}, {"role", "study"}, {"decided_at", 2000}}), true},
        {"expired with retry_at", request({{"state", "expired"}, {"role", "study"}, {"decided_at", 2000}, {"retry_at", 3000}}),
         false},
        {"access-ended, edit", request({{"state", "access-ended"}, {"role", "edit"}}), true},
        {"expired with role owner", request({{"state", "expired"}, {"role", "owner"}}), false},
        {"PENDING", request({{"state", "PENDING"}}), false},
        {"expires at creation", request({{"expires_at", 1000}}), true},
        {"created at time 0", request({{"created_at", 0}}), true},
        {"expires before creation", request({{"expires_at", 999}}), false},
        {"a timestamp past the last date", request({{"expires_at", 8'640'000'000'000'001ull}}), false},
        {"a fractional timestamp", request({{"created_at", 1000.5}}), false},
        {"e-mail a@b.c", request({{"email", "a@b.c"}}), true},
        {"e-mail without a dot in the domain", request({{"email", "a@bc"}}), false},
        {"e-mail domain starting with a dot", request({{"email", "a@.bc"}}), false},
        {"e-mail domain starting with a dot before another", request({{"email", "a@.b.c"}}), false},
        {"e-mail domain ending with a dot", request({{"email", "a@bc."}}), false},
        {"e-mail with two @", request({{"email", "a@b@c.d"}}), false},
        {"e-mail with an empty local part", request({{"email", "@b.c"}}), false},
        {"e-mail with a space", request({{"email", "a b@c.d"}}), false},
        {"e-mail with <", request({{"email", "<a@b.c"}}), false},
        {"e-mail with a control character", request({{"email", "a\x7f@b.c"}}), false},
        {"e-mail of 254 UTF-16 units", request({{"email", local_253 + "@b.c"}}), true},
        {"e-mail of 255 UTF-16 units", request({{"email", local_253 + "a@b.c"}}), false},
        {"e-mail of 254 units with an astral character", request({{"email", local_253.substr(2) + "\U0001F600@b.c"}}), true},
        {"e-mail of 255 units with an astral character", request({{"email", local_253.substr(1) + "\U0001F600@b.c"}}),
         false},
        {"e-mail not text", request({{"email", 1}}), false},
        {"a name of 80 characters", request({{"name", std::string(80, 'n')}}), true},
        {"a name of 81 characters", request({{"name", std::string(81, 'n')}}), false},
        {"a blank name", request({{"name", " \t"}}), false},
        {"a name with a right-to-left override", request({{"name", "B\u202Eo"}}), false},
        {"an upper-case id", request({{"id", "6B5A8C0E-7F9D-4EBF-8AC2-3D4E5F6A7B8C"}}), false},
        {"the nil id", request({{"id", "00000000-0000-0000-0000-000000000000"}}), false},
        {"a remote that is no UUID", request({{"remote", "deck"}}), false},
        {"not an object", Value::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = parse_access_request(c.value);
        // A fatal check: the first wrong verdict ends the whole test, and the trace label above
        // tells which case it was.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!parsed) {
            EXPECT_EQ(parsed.error().code, "invalid-response");
            EXPECT_EQ(parsed.error().message, "The server returned an incomplete deck response.");
        }
    }
    // Acceptance alone would not show what becomes of an unknown member, so the parsed record is
    // compared with the untouched base record.
    const auto kept = parse_access_request(request({{"extra", 1}}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, request()) << "exactly the ten members, the extra one dropped";
}

// An object of `count` distinct members m0, m1, ... and `tail` after them.
std::string members(std::size_t count, std::string_view tail = "") {
    std::string text = "{";
    // The comma goes before every member but the first, so `members(2)` gives {"m0":0,"m1":1}. The
    // index in the name keeps the names distinct, so a refusal at 33 comes from the count and not
    // from a repeated name.
    for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}\"m{}\":{}", i == 0 ? "" : ",", i, i);
    return text + std::string(tail) + "}";
}

// A `requests` array of `count` empty objects.
std::string requests(std::size_t count) {
    // The empty objects carry no members of their own, so only the length of the array can reach a
    // limit.
    std::string text = R"({"remote":"r","requests":[)";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]}";
}

TEST(AccessRequests, AnswerReaderKeepsItsLimits) {
    // The brackets balance, so the nested text is well-formed JSON and only its depth, 130 arrays
    // inside the outer object, can cause the refusal.
    std::string deep;
    for (int i = 0; i < 130; ++i) deep += "[";
    for (int i = 0; i < 130; ++i) deep += "]";
    struct Case {
        std::string label;
        std::string text;
        bool ok;
        std::string_view fault;  // how a refusal's text starts
    };
    // One text serves two refusals, too many members and a repeated member, so these cases cannot
    // tell from the message which of the two rules applied.
    constexpr std::string_view kFields = "too many or repeated access fields";
    // The member rules hold for the top object and for the objects in a `requests` array, also
    // when that array sits inside another request. Other values are exempt: a name repeated inside
    // `deck` is accepted. Text after the object has an empty `fault`, which every string starts
    // with, so that case checks only that the answer is refused.
    const std::vector<Case> cases = {
        {"32 members", members(32), true, ""},
        {"33 members", members(33), false, kFields},
        {"a member twice", R"({"a":1,"a":1})", false, kFields},
        {"50 requests", requests(50), true, ""},
        {"51 requests", requests(51), false, "too many access requests"},
        {"a request with 33 members", R"({"requests":[)" + members(33) + "]}", false, kFields},
        {"a request with a member twice", R"({"requests":[{"id":1,"id":2}]})", false, kFields},
        {"requests inside a request", R"({"requests":[{"requests":[{"a":1,"a":2}]}]})", false, kFields},
        {"a repeated name inside a plain value", R"({"deck":{"a":1,"a":2}})", true, ""},
        {"requests that are no array", R"({"requests":{}})", false, "invalid type"},
        {"a request that is no object", R"({"requests":[1]})", false, "invalid type"},
        {"an array at the top", "[]", false, "invalid type"},
        {"text after the object", R"({} x)", false, ""},
        {"nested 130 levels", R"({"a":)" + deep + "}", false, "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = read_access_answer(c.text);
        // On a mismatch the output shows the value that was read or the error that came back,
        // whichever exists.
        ASSERT_EQ(read.has_value(), c.ok) << (read ? read->dump() : read.error());
        if (!c.ok) {
            // Only the start is compared, so a refusal may add details after the expected words.
            EXPECT_TRUE(read.error().starts_with(c.fault)) << read.error();
        }
    }
    // The text puts `b` before `a` and has spaces around the object, while the expected value has
    // them the other way round: neither may affect the result, and nested values must come through
    // whole.
    EXPECT_EQ(read_access_answer(R"( {"b":[1,{"c":null}],"a":"x"} )").value(), Value::parse(R"({"a":"x","b":[1,{"c":null}]})"));
}

}  // namespace
}  // namespace fernwick::sharing
