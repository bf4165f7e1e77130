/*
 * Checks the readers that turn the text of a sharing answer into a typed record or an error. Small
 * builders produce valid bodies with chosen parts changed, and a large table then runs each body
 * through the reader its kind selects, so that a single altered detail decides between success and
 * failure. Later tests look at the values inside the records, at the deck that is kept as raw
 * text, and at the nesting limit. Records may arrive as objects or as arrays with the fields in a
 * fixed order, called positional here, and both forms are tried.
 */
#include "fernwick/account/sharing_answers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

namespace fernwick::account {
namespace {

namespace json = fernwick_core::json;

// A card with just enough members for the preview reader to accept it. The record test later finds
// its id again as "d".
const std::string kCard = R"({"id":"d","kind":"basic","text":"q","meaning":{"en":"a"}})";
// Serves both as a key of custom_languages and as an entry of languages, so one preview can define
// a language and use it.
const std::string kCustom = "x-fw-00000001-00000000-00000000-00000000";

// A preview whose members are the defaults with `changes` put in place of theirs (a member
// changed to "" is left out).
std::string preview(std::vector<std::pair<std::string, std::string>> changes = {}) {
    // Values are raw JSON text, so strings carry their own quotes. The count of 2 beside a single
    // card is accepted by the reader: count is taken as sent and not checked against the list.
    std::vector<std::pair<std::string, std::string>> members = {
        {"owner", R"("Ann")"},
        {"title", R"("Korean basics")"},
        {"description", "null"},
        {"format", "3"},
        {"language", R"("ko")"},
        {"languages", R"(["ko","en"])"},
        {"count", "2"},
        {"cards", "[" + kCard + "]"},
    };
    // A known key has its value replaced in place. An unknown one is appended, which is how
    // custom_languages, absent from the defaults, and the deliberately foreign "extra" get into
    // the object.
    for (auto& [key, value] : changes) {
        auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (found == members.end()) {
            members.emplace_back(key, value);
        } else {
            found->second = value;
        }
    }
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // No JSON value has an empty text, so "" is free to mean "leave this member out". An empty
        // JSON string is still possible, because it is passed as two quote characters.
        if (value.empty()) continue;
        // The text is longer than the opening brace once a member has been written. Testing that,
        // and not the position in the list, keeps the commas right when the first member is left
        // out.
        if (out.size() > 1) out += ",";
        out += "\"" + key + "\":" + value;
    }
    return out + "}";
}

// All three arguments are inserted as raw JSON. `extra` goes straight after the deleted map, so it
// must begin with its own comma, as in `,"x":1`; the deck follows it as the last member.
std::string wire(std::string active = "{}", std::string deleted = "{}", std::string extra = "") {
    return R"({"revision":5,"role":"study","active":)" + active + R"(,"deleted":)" + deleted + extra +
           R"(,"deck":{"cards":[]}})";
}

// A card map of `count` entries with valid ids and the given value.
std::string card_map(std::size_t count, std::string_view value) {
    std::string out = "{";
    // Two entries with the value 7 give {"c0":7,"c1":7}. The ids never repeat, so a map that is
    // refused for its size cannot have been refused for a repeated id.
    for (std::size_t i = 0; i < count; ++i) out += fmt::format(R"({}"c{}":{})", i ? "," : "", i, value);
    return out + "}";
}

// Selects the reader for a row, so that bodies of all five record types can share one table.
enum class AnswerKind { prepared, state, receipt, members, wire };

// Each reader returns its own result type. Only success or failure matters to the table, so the
// records are dropped here and their contents are checked in the tests further down.
bool reads(AnswerKind kind, std::string_view body) {
    switch (kind) {
        case AnswerKind::prepared: return read_prepared(body).has_value();
        case AnswerKind::state: return read_state(body).has_value();
        case AnswerKind::receipt: return read_removal_receipt(body).has_value();
        case AnswerKind::members: return read_member_review(body).has_value();
        case AnswerKind::wire: return read_wire(body).has_value();
    }
    // Reached only by a value outside the enumerators, since each of them returns in the switch.
    return false;
}

const char* kind_name(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::prepared: return "Prepared";
        case AnswerKind::state: return "State";
        case AnswerKind::receipt: return "RemovalReceipt";
        case AnswerKind::members: return "MemberReview";
        case AnswerKind::wire: return "Wire";
    }
    return "";
}

// Covers acceptance only. Rows come mostly in pairs, a body that reads beside a near copy that
// must not, so a failing row points at the one rule in which the two differ.
TEST(SharingAnswers, EachBodyReadsOrFailsWhole) {
    const std::string hash(64, 'a');
    const std::string member = R"({"user":"u2","grant":"g1","name":"Bo","role":"study","independent":false})";
    struct Case {
        const char* name;
        AnswerKind kind;
        // The complete text given to the reader, including any white space or trailing bytes the
        // row is about.
        std::string body;
        bool ok;
    };
    // Strict records refuse unknown keys, while Wire, Active and Live skip them; repeated keys
    // fail in both. In positional form only a trailing optional field may be dropped: State reads
    // with four or five elements, but Preview needs all nine, with null in sixth place for absent
    // custom languages. Numbers must be written as unsigned integers, so 1.0 and 1e2 fail, and
    // 18446744073709551615 is the largest revision that fits 64 bits. The size rows sit on both
    // sides of each limit: 10,000 active and 20,000 deleted cards read, one more does not.
    const std::vector<Case> cases = {
        // Prepared: strict, three required fields, preview not nullable.
        {"prepared object", AnswerKind::prepared, R"({"source_revision":4,"preview_hash":")" + hash + R"(","preview":)" + preview() + "}", true},
        {"prepared positional", AnswerKind::prepared, R"([4,"h",)" + preview() + "]", true},
        {"prepared two elements", AnswerKind::prepared, R"([4,"h"])", false},
        {"prepared four elements", AnswerKind::prepared, R"([4,"h",)" + preview() + ",1]", false},
        {"prepared null preview", AnswerKind::prepared, R"({"source_revision":4,"preview_hash":"h","preview":null})", false},
        {"prepared unknown key", AnswerKind::prepared, R"({"source_revision":4,"preview_hash":"h","preview":)" + preview() + R"(,"x":1})", false},
        {"prepared repeated key", AnswerKind::prepared, R"({"source_revision":4,"source_revision":4,"preview_hash":"h","preview":)" + preview() + "}", false},
        {"prepared upper-case hash reads", AnswerKind::prepared, R"([4,")" + std::string(64, 'A') + R"(",)" + preview() + "]", true},
        // Preview: strict, custom_languages alone may be absent, description key required.
        {"preview without custom languages", AnswerKind::prepared, R"([1,"h",)" + preview() + "]", true},
        {"preview with custom languages", AnswerKind::prepared,
         R"([1,"h",)" + preview({{"custom_languages", R"({")" + kCustom + R"(":{"name":"Elvish"}})"}, {"languages", R"(["ko",")" + kCustom + R"("])"}}) + "]", true},
        {"preview null custom languages", AnswerKind::prepared, R"([1,"h",)" + preview({{"custom_languages", "null"}}) + "]", true},
        {"preview bad custom language key", AnswerKind::prepared, R"([1,"h",)" + preview({{"custom_languages", R"({"Elvish":{"name":"E"}})"}}) + "]", false},
        {"preview description text", AnswerKind::prepared, R"([1,"h",)" + preview({{"description", R"("About")"}}) + "]", true},
        {"preview without description", AnswerKind::prepared, R"([1,"h",)" + preview({{"description", ""}}) + "]", false},
        {"preview empty title", AnswerKind::prepared, R"([1,"h",)" + preview({{"title", R"("")"}}) + "]", false},
        {"preview bad language", AnswerKind::prepared, R"([1,"h",)" + preview({{"language", R"("not a tag!")"}}) + "]", false},
        {"preview format over 32 bits", AnswerKind::prepared, R"([1,"h",)" + preview({{"format", "4294967296"}}) + "]", false},
        {"preview bad card", AnswerKind::prepared, R"([1,"h",)" + preview({{"cards", R"([{"id":"-d"}])"}}) + "]", false},
        {"preview extra key", AnswerKind::prepared, R"([1,"h",)" + preview({{"extra", "1"}}) + "]", false},
        {"preview positional", AnswerKind::prepared,
         R"([1,"h",["Ann","T",null,3,"ko",null,["ko"],0,[]]])", true},
        {"preview positional without custom languages", AnswerKind::prepared,
         R"([1,"h",["Ann","T",null,3,"ko",["ko"],0,[]]])", false},
        // State: strict; url and preview keys required but nullable; applied_revision may be absent.
        {"state without applied revision", AnswerKind::state, R"({"revision":1,"enabled":false,"url":null,"preview":null})", true},
        {"state with everything", AnswerKind::state,
         R"({"revision":1,"enabled":true,"url":"https://x.example/l/1","preview":)" + preview() + R"(,"applied_revision":9})", true},
        {"state applied revision null", AnswerKind::state, R"({"revision":1,"enabled":false,"url":null,"preview":null,"applied_revision":null})", true},
        {"state without url", AnswerKind::state, R"({"revision":1,"enabled":false,"preview":null})", false},
        {"state four elements", AnswerKind::state, R"([1,false,null,null])", true},
        {"state five elements", AnswerKind::state, R"([1,false,null,null,2])", true},
        {"state three elements", AnswerKind::state, R"([1,false,null])", false},
        {"state six elements", AnswerKind::state, R"([1,false,null,null,2,3])", false},
        {"state revision -1", AnswerKind::state, R"([-1,false,null,null])", false},
        {"state revision 1.0", AnswerKind::state, R"([1.0,false,null,null])", false},
        {"state revision 1e2", AnswerKind::state, R"([1e2,false,null,null])", false},
        {"state revision 2^64", AnswerKind::state, R"([18446744073709551616,false,null,null])", false},
        {"state revision 2^64-1", AnswerKind::state, R"([18446744073709551615,false,null,null])", true},
        {"state key in another case", AnswerKind::state, R"({"Revision":1,"revision":1,"enabled":false,"url":null,"preview":null})", false},
        {"state as a string", AnswerKind::state, R"("state")", false},
        {"state enabled as 1", AnswerKind::state, R"([1,1,null,null])", false},
        // RemovalReceipt and MemberReview: strict.
        {"receipt", AnswerKind::receipt, R"({"operation_id":"op","revision":2,"removed":["u1"],"kept":[]})", true},
        {"receipt positional", AnswerKind::receipt, R"(["op",2,[],[]])", true},
        {"receipt number in a list", AnswerKind::receipt, R"(["op",2,[1],[]])", false},
        {"receipt without kept", AnswerKind::receipt, R"({"operation_id":"op","revision":2,"removed":[]})", false},
        {"members empty", AnswerKind::members, R"({"revision":3,"members":[]})", true},
        {"members one", AnswerKind::members, R"({"revision":3,"members":[)" + member + "]}", true},
        {"member positional", AnswerKind::members, R"([3,[["u2","g1","Bo","viewer",true]]])", true},
        {"member extra key", AnswerKind::members, R"([3,[{"user":"u2","grant":"g1","name":"Bo","role":"study","independent":false,"x":1}]])", false},
        {"member without independent", AnswerKind::members, R"([3,[["u2","g1","Bo","study"]]])", false},
        {"members not a list", AnswerKind::members, R"([3,{}])", false},
        {"members extra key", AnswerKind::members, R"({"revision":3,"members":[],"x":null})", false},
        // Wire: lenient, and so are Active and Live.
        {"wire", AnswerKind::wire, wire(), true},
        {"wire positional", AnswerKind::wire, R"([5,"owner",{},{},null])", true},
        {"wire extra nested key", AnswerKind::wire, wire("{}", "{}", R"(,"extra":{"a":[{"b":{}}]},"extra":1)"), true},
        {"wire Revision only", AnswerKind::wire, R"({"Revision":5,"role":"study","active":{},"deleted":{},"deck":1})", false},
        {"wire without deck", AnswerKind::wire, R"({"revision":5,"role":"study","active":{},"deleted":{}})", false},
        {"wire repeated revision", AnswerKind::wire, R"({"revision":5,"revision":5,"role":"study","active":{},"deleted":{},"deck":1})", false},
        {"wire role edit", AnswerKind::wire, R"([5,"edit",{},{},1])", true},
        {"wire role as object", AnswerKind::wire, R"([5,{"owner":null},{},{},1])", true},
        {"wire role object with a value", AnswerKind::wire, R"([5,{"owner":1},{},{},1])", false},
        {"wire role object with two keys", AnswerKind::wire, R"([5,{"owner":null,"edit":null},{},{},1])", false},
        {"wire role viewer", AnswerKind::wire, R"([5,"viewer",{},{},1])", false},
        {"wire role Study", AnswerKind::wire, R"([5,"Study",{},{},1])", false},
        {"wire role empty", AnswerKind::wire, R"([5,"",{},{},1])", false},
        {"wire role number", AnswerKind::wire, R"([5,1,{},{},1])", false},
        {"active with live", AnswerKind::wire, wire(R"({"c1":{"revision":2,"live":{"generation":"g","revision":3,"draft":true,"x":[1]},"y":2}})"), true},
        {"active positional", AnswerKind::wire, wire(R"({"c1":[2,["g",3,false]]})"), true},
        {"active null live", AnswerKind::wire, wire(R"({"c1":{"revision":2,"live":null}})"), true},
        {"active without live", AnswerKind::wire, wire(R"({"c1":{"revision":2}})"), false},
        {"live without draft", AnswerKind::wire, wire(R"({"c1":[2,{"generation":"g","revision":3}]})"), false},
        {"live empty generation", AnswerKind::wire, wire(R"({"c1":[2,{"generation":"","revision":0,"draft":false}]})"), true},
        {"active as a list", AnswerKind::wire, wire("[]"), false},
        {"deleted as null", AnswerKind::wire, wire("{}", "null"), false},
        {"deleted negative", AnswerKind::wire, wire("{}", R"({"c1":-1})"), false},
        {"card id of 64", AnswerKind::wire, wire("{}", R"({")" + std::string(64, 'c') + R"(":1})"), true},
        {"card id of 65 in deleted", AnswerKind::wire, wire("{}", R"({")" + std::string(65, 'c') + R"(":1})"), false},
        {"card id of 65 in active", AnswerKind::wire, wire(R"({")" + std::string(65, 'c') + R"(":[1,null]})"), false},
        {"upper-case card id", AnswerKind::wire, wire(R"({"Card":[1,null]})"), false},
        {"card id starting with -", AnswerKind::wire, wire("{}", R"({"-c":1})"), false},
        {"empty card id", AnswerKind::wire, wire("{}", R"({"":1})"), false},
        {"repeated card id", AnswerKind::wire, wire("{}", R"({"c1":1,"c1":2})"), false},
        {"repeated active id", AnswerKind::wire, wire(R"({"c1":[1,null],"c1":[1,null]})"), false},
        {"10,000 active", AnswerKind::wire, wire(card_map(10'000, "[1,null]")), true},
        {"10,001 active", AnswerKind::wire, wire(card_map(10'001, "[1,null]")), false},
        {"20,000 deleted", AnswerKind::wire, wire("{}", card_map(20'000, "7")), true},
        {"20,001 deleted", AnswerKind::wire, wire("{}", card_map(20'001, "7")), false},
        // The whole body.
        {"empty body", AnswerKind::wire, "", false},
        {"white space around", AnswerKind::state, " \t\r\n[1,false,null,null] \n", true},
        {"text after the value", AnswerKind::state, "[1,false,null,null] x", false},
        {"two values", AnswerKind::state, "[1,false,null,null][1,false,null,null]", false},
        {"broken JSON after a good record", AnswerKind::state, "[1,false,null,null", false},
        {"bad JSON in a skipped key", AnswerKind::wire, wire("{}", "{}", R"(,"x":[1,])"), false},
        {"other byte as white space", AnswerKind::state, "\f[1,false,null,null]", false},
    };
    for (const auto& c : cases) {
        // Without this a failure would report only two booleans and not the row they belong to.
        SCOPED_TRACE(std::string(kind_name(c.kind)) + ": " + c.name);
        EXPECT_EQ(reads(c.kind, c.body), c.ok);
    }
}

// Checks the values themselves, where the table above checks only that a body is accepted. Each
// ASSERT guards the dereferences that follow it.
TEST(SharingAnswers, RecordsHoldWhatTheAnswerSaid) {
    // The revision is the largest 64-bit value, which a detour through a floating-point number
    // would change. The description carries an escape, so the preview is read from text that needs
    // decoding.
    const auto state = read_state(R"({"revision":18446744073709551615,"enabled":true,"url":"https://x.example/l",)"
                                  R"("preview":)" + preview({{"description", R"("Short \u00e9")"}}) + R"(,"applied_revision":4})");
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(state->revision, 18446744073709551615u);
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->url, "https://x.example/l");
    EXPECT_EQ(state->applied_revision, 4u);
    ASSERT_TRUE(state->preview);
    EXPECT_EQ(state->preview->owner, "Ann");
    EXPECT_EQ(state->preview->count, 2u);
    EXPECT_EQ(state->preview->format, 3u);
    ASSERT_EQ(state->preview->cards.size(), 1u);
    EXPECT_EQ(state->preview->cards[0].id.str(), "d");
    // A member that was left out reads as no value, not as an empty map.
    EXPECT_FALSE(state->preview->custom_languages);

    const auto empty = read_state("[0,false,null,null]");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->url);
    EXPECT_FALSE(empty->preview);
    EXPECT_FALSE(empty->applied_revision) << "absent is no value, not 0";

    // The top-level members are out of their usual order, and so are "b" before "a" and "revision"
    // after "live". A positional Live sits inside an Active object, and the role uses its object
    // form. Reading by key must still put every value in its place.
    const auto wire_answer = read_wire(
        R"({"deleted":{"c9":4,"c10":2},"active":{"b":[1,null],"a":{"live":["g",2,true],"revision":7}},"role":{"edit":null},"revision":5,"deck":{"x":1}})");
    ASSERT_TRUE(wire_answer) << wire_answer.error().to_string();
    EXPECT_EQ(wire_answer->role, MemberRole::edit);
    ASSERT_EQ(wire_answer->active.size(), 2u);
    EXPECT_EQ(wire_answer->active.begin()->first.str(), "a") << "kept in card-id order";
    EXPECT_EQ(wire_answer->active.begin()->second, (Active{7, Live{"g", 2, true}}));
    // Ids are ordered as text, not by the number in them: "c10" comes before "c9" because '1'
    // sorts before '9'. The last entry is therefore c9, with the value 4.
    EXPECT_EQ(wire_answer->deleted.begin()->first.str(), "c10");
    EXPECT_EQ(wire_answer->deleted.rbegin()->second, 4u);

    // The two lists have the same type, so only their positions tell them apart: third is removed,
    // fourth is kept. The different contents would show a swap.
    const auto receipt = read_removal_receipt(R"(["op-1",3,["u1","u2"],["u3"]])");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->removed, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(receipt->kept, (std::vector<std::string>{"u3"}));

    // "viewer" is a role the Wire reader refuses, as the table shows. It reads here because this
    // record does not limit the role to MemberRole.
    const auto members = read_member_review(R"({"members":[["u2","g1","Bo","viewer",true]],"revision":3})");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->members.size(), 1u);
    EXPECT_EQ(members->members[0].role, "viewer") << "a member's role is plain text here";
    EXPECT_TRUE(members->members[0].independent);
}

TEST(SharingAnswers, TheDeckIsKeptByteForByte) {
    // Parsing these and writing them out again would alter most of them: the escapes, the number's
    // trailing zero and exponent, and the odd spacing would all be normalised. Only a copy of the
    // original bytes passes.
    const std::vector<std::string> decks = {
        R"("a \"deck\" \u00e9")", "-12.50e+3", R"([ 1 , {"b" : [ ] } ])", R"({"cards":[],"title":"T"})", "null",
    };
    for (const auto& deck : decks) {
        SCOPED_TRACE(deck);
        // A space stands on each side of the deck, and the expected text has neither. The copy has
        // to begin at the first byte of the value and end at its last, while white space inside
        // the value stays.
        const auto answer = read_wire(R"({"revision":5,"role":"study","active":{},"deleted":{},"deck": )" + deck + " }");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->deck, deck);
    }
}

TEST(SharingAnswers, ContainersNestAtMost127Levels) {
    // The Wire object is the first level; the deck's arrays add the rest.
    const auto nested = [](std::size_t levels) {
        // One level is the object itself, hence levels - 1 brackets: nested(127) writes 126 arrays
        // inside it. `levels` must be at least 1, because the subtraction is unsigned and would
        // wrap at 0.
        return R"({"revision":5,"role":"study","active":{},"deleted":{},"deck":)" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(read_wire(nested(127)));
    EXPECT_FALSE(read_wire(nested(128)));
    // The same in a skipped member, and far deeper, fails without harm.
    EXPECT_FALSE(read_wire(R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"));
}

}  // namespace
}  // namespace fernwick::account
