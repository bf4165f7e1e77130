// The answer checks, the input checks and the base snapshots of the sharing view: pure functions,
// each shown by a table of the values that matter at its edges.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/views.hpp"

namespace fernwick::sharing {
namespace {

namespace json = fernwick_core::json;
using json::Value;

// A parse failure is recorded without stopping the test, and a default Value is returned in place
// of the missing result, so the caller carries on and its own checks then run on that default.
Value parsed(std::string_view text) {
    auto value = json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// Three readers run over one table. A revision runs from 1 to 9007199254740991, a link revision
// also takes 0, and a timestamp runs from 0 to 8640000000000000, with both ends included in each
// range.
TEST(SharingAnswerChecks, NumbersAcceptExactlyTheirRange) {
    struct Case {
        std::string text;
        bool revision;
        bool link_revision;
        bool timestamp;
    };
    // The rows come in pairs around each limit: 8640000000000001 is too large for a timestamp yet
    // still a revision, and 9007199254740992 is refused by all three. 1.0 is refused although it
    // equals 1, so the way the number is written counts and not just its value.
    const std::vector<Case> cases = {
        {"0", false, true, true},
        {"1", true, true, true},
        {"8640000000000000", true, true, true},
        {"8640000000000001", true, true, false},
        {"9007199254740991", true, true, false},
        {"9007199254740992", false, false, false},
        {"-1", false, false, false},
        {"1.5", false, false, false},
        {"1.0", false, false, false},
        {"\"5\"", false, false, false},
        {"null", false, false, false},
    };
    // The two revision readers fail with different errors, so a caller can't swap one for the
    // other without changing what is reported.
    const CommandError incomplete("invalid-response", "The server returned an incomplete deck response.");
    const CommandError link("invalid", "Invalid study link request.");
    for (const auto& c : cases) {
        const Value value = parsed(c.text);
        const auto revision = parse_response_revision(value);
        EXPECT_EQ(revision.has_value(), c.revision) << c.text;
        // The error is read only when there is no value, since a result that succeeded holds no
        // error to compare.
        if (!revision) {
            EXPECT_EQ(revision.error(), incomplete) << c.text;
        }
        const auto link_revision = parse_link_revision(value);
        EXPECT_EQ(link_revision.has_value(), c.link_revision) << c.text;
        if (!link_revision) {
            EXPECT_EQ(link_revision.error(), link) << c.text;
        }
        const auto timestamp = parse_response_timestamp(value);
        EXPECT_EQ(timestamp.has_value(), c.timestamp) << c.text;
        // An accepted timestamp must print back as the very digits it was read from, which shows
        // that nothing was rounded on the way, even at 8640000000000000.
        if (timestamp) {
            EXPECT_EQ(json::to_text(Value(*timestamp)), c.text);
        }
    }
}

// Values in answers must be in lower case with hyphens and must not be nil. An invitation token
// may also be in upper case, in braces, a URN, without hyphens, or nil. Text one digit short or
// empty fails both ways.
TEST(SharingAnswerChecks, OnlyInvitationTokensTakeEveryUuidForm) {
    struct Case {
        std::string text;
        bool canonical;
        bool token;
    };
    const std::vector<Case> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false, true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false, true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false, true},
        {"0f8fad5bd9cb469fa16570867728950e", false, true},
        {"00000000-0000-0000-0000-000000000000", false, true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_response_uuid(Value(c.text)).has_value(), c.canonical) << c.text;
        // The yes-or-no check and the parser must agree on every row, so that code may test with
        // one and read with the other.
        EXPECT_EQ(is_canonical_uuid_value(Value(c.text)), c.canonical) << c.text;
        const auto token = parse_invitation_token(c.text);
        EXPECT_EQ(token.has_value(), c.token) << c.text;
        if (!token) {
            EXPECT_EQ(token.error(), CommandError("invalid", "Invalid invitation.")) << c.text;
        }
    }
    // Whatever form came in, the parsed token prints in lower case with hyphens and without
    // braces, so two spellings of one token compare equal as text.
    EXPECT_EQ(parse_invitation_token("{0F8FAD5B-D9CB-469F-A165-70867728950E}")->hyphenated(),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(SharingAnswerChecks, DisplayNamesAndMemberTexts) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Some literals are split in two because a hex escape takes every hex digit after it: written
    // as one, the A of "Ann" would join the escape for the last byte. Where an n follows, no split
    // is needed.
    const std::vector<Case> cases = {
        {"Ann", true},
        {"  Ann  ", true},
        {"\xEF\xBB\xBF" "Ann", true},         // a leading U+FEFF is trimmed away
        {"Ann\nLee", true},
        {std::string(80, 'a'), true},
        {std::string(81, 'a'), false},
        {"   \xEF\xBB\xBF", false},
        {"An\xE2\x80\x8Bn", false},              // a zero-width space inside
        {"\xE2\x80\x8B" "Ann", false},          // one at the start is inside the trimmed part
        {"Ann\x01", false},
        {"Ann\t", true},
        {"A\xE2\x80\xAEnn", false},              // a right-to-left override
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_display_name(Value(c.name)), c.valid) << c.name;
    }
    // A value that isn't text is refused rather than converted, so 5 doesn't become the name "5".
    EXPECT_FALSE(is_valid_display_name(Value(5)));
    EXPECT_TRUE(is_grantable_role(Value("study")));
    EXPECT_FALSE(is_grantable_role(Value("owner")));

    // Length is held to 128 UTF-16 units, not characters: these 65 characters would fit if counted
    // one by one, but each takes two units and 130 is over the limit.
    std::string astral;
    for (int i = 0; i < 65; ++i) astral += "\xF0\x9F\x98\x80";  // 65 characters, 130 UTF-16 units
    EXPECT_TRUE(is_member_user_text(std::string(128, 'u')));
    EXPECT_FALSE(is_member_user_text(std::string(129, 'u')));
    EXPECT_FALSE(is_member_user_text(astral));
    EXPECT_FALSE(is_member_user_text(""));
}

TEST(SharingAnswerChecks, LinkTargetsCardIdsAndKeySets) {
    const std::string grant = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    // Builds a list that is valid in all but its length: the users u0, u1 and so on differ and the
    // grant is well formed, so only the count can decide the 100 and 101 rows.
    auto targets = [&](int count) {
        Value list = Value::array();
        for (int i = 0; i < count; ++i) list.push_back(Value{{"user", "u" + std::to_string(i)}, {"grant", grant}});
        return list;
    };
    struct Case {
        std::string label;
        Value value;
        bool valid;
    };
    // A list holds 1 to 100 targets, each with a text user and a grant that is not nil, and no
    // further member. Users must differ, even when their grants do, while one grant may serve
    // several users.
    const std::vector<Case> cases = {
        {"same grant, different users", Value::array({Value{{"user", "a"}, {"grant", grant}}, Value{{"user", "b"}, {"grant", grant}}}), true},
        {"100 targets", targets(100), true},
        {"101 targets", targets(101), false},
        {"empty", Value::array(), false},
        {"third member", Value::array({Value{{"user", "a"}, {"grant", grant}, {"x", 1}}}), false},
        {"repeated user", Value::array({Value{{"user", "a"}, {"grant", grant}}, Value{{"user", "a"}, {"grant", other}}}), false},
        {"nil grant", Value::array({Value{{"user", "a"}, {"grant", "00000000-0000-0000-0000-000000000000"}}}), false},
        {"numeric user", Value::array({Value{{"user", 1}, {"grant", grant}}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_link_targets(c.value).has_value(), c.valid) << c.label;

    // Unlike the targets, the card ids may be an empty list. Three is the most allowed, repeats
    // are refused, and so is an id that starts with a hyphen.
    EXPECT_TRUE(parse_link_card_ids(Value::array()));
    EXPECT_TRUE(parse_link_card_ids(parsed(R"(["a","b","c"])")));
    EXPECT_FALSE(parse_link_card_ids(parsed(R"(["a","b","c","d"])")));
    EXPECT_FALSE(parse_link_card_ids(parsed(R"(["a","a"])")));
    EXPECT_FALSE(parse_link_card_ids(parsed(R"(["-a"])")));

    constexpr std::array<std::string_view, 1> kId = {"id"};
    // A key that is present with null counts as present and is copied as null, while a missing key
    // is an error. Keys that weren't asked for, such as "other", are dropped.
    EXPECT_EQ(copy_response_fields(parsed(R"({"id":null,"other":1})"), kId), parsed(R"({"id":null})"));
    EXPECT_EQ(copy_response_fields(parsed(R"({"other":1})"), kId).error(),
              CommandError("invalid-response", "The server returned an incomplete deck response."));
    EXPECT_EQ(required_response_text(parsed(R"({"invite":7})"), "invite").error(),
              CommandError("invalid-response", "Incomplete shared deck response."));
    // A digest is exactly 64 hex digits in lower case; upper case is refused, not folded.
    EXPECT_EQ(parse_hex_digest(Value(std::string(64, 'a'))).value(), std::string(64, 'a'));
    EXPECT_FALSE(parse_hex_digest(Value(std::string(64, 'A'))));
    EXPECT_FALSE(parse_hex_digest(Value(std::string(63, 'a'))));
}

TEST(SharingAnswerChecks, OperationKeyTextNamesSessionAndDeck) {
    fernwick_core::managed::Replica replica;
    replica.account = "a";
    replica.remote = "r";
    replica.local = "l";
    replica.root = "/lib";
    replica.path = "/lib/x.json";
    // The key is a compact JSON array in a fixed order: session number, account, remote, local,
    // root, path. Any change of order or spacing gives different text for the same operation.
    EXPECT_EQ(operation_key_text(3, replica).value(), R"([3,"a","r","l","/lib","/lib/x.json"])");
    EXPECT_NE(operation_key_text(4, replica).value(), operation_key_text(3, replica).value());
    // The raw string shows the JSON escaping: each single backslash in the path appears as two in
    // the key.
    replica.root = "C:\\lib";
    replica.path = "C:\\lib\\x.json";
    EXPECT_EQ(operation_key_text(3, replica).value(), R"([3,"a","r","l","C:\\lib","C:\\lib\\x.json"])");
    // The byte 0xFF can't occur in UTF-8, so the path has no JSON text and the call returns an
    // error instead of a key with replaced characters.
    replica.path = "/lib/\xFF.json";
    EXPECT_EQ(operation_key_text(3, replica).error(), CommandError("io", "path contains invalid UTF-8 characters"));
}

TEST(SharingInputChecks, ForeignKeysSelectionsAndFamilies) {
    const Value input = parsed(R"({"account":"a","remote":"r","cursor":1})");
    // The account and remote keys pass without being listed; any other key, here cursor, must be
    // named in the second argument or it counts as foreign.
    EXPECT_TRUE(has_foreign_context_key(input, {}));
    EXPECT_FALSE(has_foreign_context_key(input, {"cursor"}));

    // The third member has a name but no user, so selecting "c" is bad: only the user field makes
    // someone selectable. The two selections must also not overlap, and both may be empty.
    const Value members = parsed(R"([{"user":"a"},{"user":"b"},{"name":"c"}])");
    EXPECT_FALSE(has_bad_user_selection({}, {}, members));
    EXPECT_FALSE(has_bad_user_selection({"a"}, {"b"}, members));
    EXPECT_TRUE(has_bad_user_selection({"a"}, {"a"}, members));
    EXPECT_TRUE(has_bad_user_selection({"c"}, {}, members));
    EXPECT_TRUE(has_bad_user_selection({""}, {}, members));

    // These numbers are fixed by the test, so reordering a family's actions shows up here. Names
    // must match in full and in case: a capital letter or a bare "access-" gives nothing.
    EXPECT_EQ(parse_access_action("access-decide"), 4);
    EXPECT_EQ(parse_study_link_action("study-link-stop"), 6);
    EXPECT_EQ(parse_history_action("history-restore-selection"), 5);
    EXPECT_EQ(parse_trash_action("trash-purge"), 4);
    EXPECT_EQ(parse_trash_action("Trash-purge"), std::nullopt);
    EXPECT_EQ(parse_access_action("access-"), std::nullopt);

    // A trailing slash doesn't make a different library, but a difference in letter case does.
    EXPECT_TRUE(require_same_library("/home/a/Fernwick", "/home/a/Fernwick/"));
    EXPECT_EQ(require_same_library("/home/a/Fernwick", "/home/a/fernwick").error(),
              CommandError("not-found", "The library folder changed before this request finished."));
}

TEST(SharingSnapshots, SharedViewFollowsTheStoredRole) {
    const Value people = parsed(R"([{"id":"p1","photo":"x"},{"id":"p2"}])");
    const Value owner = parsed(R"({"id":"o","photo":"y"})");
    struct Case {
        std::string label;
        Value stored;
        bool live;
        bool photos_cleared;
    };
    // Live needs the boolean true as well as a suitable role: study stays not live, and the text
    // "true" doesn't count even for an owner. Photos depend on the role alone and are cleared when
    // it is null or missing.
    const std::vector<Case> cases = {
        {"live editor", Value{{"live", true}, {"role", "edit"}, {"people", people}, {"owner", owner}}, true, false},
        {"live study", Value{{"live", true}, {"role", "study"}, {"people", people}, {"owner", owner}}, false, false},
        {"access ended", Value{{"live", true}, {"role", nullptr}, {"people", people}, {"owner", owner}}, false, true},
        {"no role", Value{{"live", true}, {"people", people}, {"owner", owner}}, false, true},
        {"text live", Value{{"live", "true"}, {"role", "owner"}, {"people", people}, {"owner", owner}}, false, false},
    };
    for (const auto& c : cases) {
        fernwick_core::managed::Replica replica;
        replica.remote = "deck-1";
        replica.view = c.stored;
        // A conflicting remote is planted in the stored view, so the check for "deck-1" below
        // proves that the replica's own field wins.
        replica.view["remote"] = "someone-else";
        const Value view = replica_sharing_view(replica);
        EXPECT_EQ(view["state"], "shared") << c.label << ": the service's description says nothing of it";
        EXPECT_EQ(view["remote"], "deck-1") << c.label;
        EXPECT_EQ(view["live"], c.live) << c.label;
        if (c.photos_cleared) {
            EXPECT_EQ(view["owner"]["photo"], nullptr) << c.label;
            // The second person had no photo key and gains one with null, so after clearing every
            // entry has the same shape.
            EXPECT_EQ(view["people"], parsed(R"([{"id":"p1","photo":null},{"id":"p2","photo":null}])")) << c.label;
        } else {
            EXPECT_EQ(view["people"], people) << c.label;
            EXPECT_EQ(view["owner"], owner) << c.label;
        }
        EXPECT_EQ(replica.view["remote"], "someone-else") << "the replica is not changed";
    }

    fernwick_core::managed::Replica odd;
    odd.remote = "deck-1";
    // A stored view that isn't an object adds nothing: the result holds just the state, the remote
    // and a false live, with no role, owner or people keys.
    odd.view = 5;
    EXPECT_EQ(replica_sharing_view(odd), parsed(R"({"state":"shared","remote":"deck-1","live":false})"));
    odd.view = Value{{"state", "local"}, {"role", "edit"}};
    EXPECT_EQ(replica_sharing_view(odd)["state"], "shared") << "a placed replica is shared whatever the view kept says";

    // A local deck gets the full set of keys, with null or an empty list where there is nothing to
    // tell. The comparison is exact, so adding a key to the view means adding it here.
    EXPECT_EQ(local_sharing_view(),
              parsed(R"({"state":"local","remote":null,"live":false,"role":null,"owner":null,"people":[],)"
                     R"("invites":[],"file":null,"leaving":null,"sync":{"state":"saved","pending":0,"message":null}})"));
}

}  // namespace
}  // namespace fernwick::sharing
