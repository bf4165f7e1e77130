// The study-link actions of `sharing_request` for the deck's owner, against the loopback double:
// the checks of the page's input before anything is sent, the context pair of the dialog, and the
// checks of each answer against what was asked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "deck_actions_fixture.hpp"
#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/sharing/study_links.hpp"

namespace fernwick::testing {
namespace {

using Value = fernwick_core::json::Value;
namespace json = fernwick_core::json;

// A well-formed grant id. One removal case below also puts it in the answer's operation_id, where
// it has the right shape but is not the operation that was asked for.
constexpr std::string_view kGrant = "4f3e6a8c-5d7b-4c9e-8fa0-1b2c3d4e5f6a";
// Bad input gets this one text whatever is wrong with it, so a case proves its point only while it
// has a single flaw. Keep the rest of a new case valid.
constexpr std::string_view kBadLinkInput = "invalid: Invalid study link request.";
// Input that is well formed but does not carry the current account, remote and context gets this
// text instead of the one above.
constexpr std::string_view kReopenControls = "cancelled: Open this deck's sharing controls again.";
// The accepted form of a preview hash: 64 lower-case characters. The refused ones differ from it
// in one respect, 63 characters or upper case.
const std::string kHash(64, 'a');
// Contains "-" and "_" besides letters and digits, so accepted links show that both may occur. The
// refused tokens are cut from it: without its first letter it has 42, with an "a" added 44, and
// with "+" in place of the first letter it keeps its 43 and fails on the character alone.
const std::string kLinkToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_q";  // 43 letters

// The id is pasted in unescaped, so it must need no JSON escaping. The meaning is in "en", one of
// the two languages that preview() lists.
std::string card(std::string_view id) {
    return fmt::format(R"({{"id":"{}","kind":"word","text":"w-{}","meaning":{{"en":"m"}}}})", id, id);
}

// A preview of `ids`, `count` cards in all.
std::string preview(std::vector<std::string> ids = {"c1"}, std::optional<std::uint64_t> count = {}) {
    // Without a count the preview claims as many cards as it shows. A count is passed to set the
    // two apart: showing fewer than the count is fine, but a count of 2 with 3 cards is refused,
    // and so is a count of 10,001.
    std::string cards;
    // The comma goes before each card but the first, as `cards` is empty only then. The ids c1 and
    // c2 give two objects with one comma between them, in the order passed, which the prepare
    // cases rely on.
    for (const auto& id : ids) cards += (cards.empty() ? "" : ",") + card(id);
    return fmt::format(R"({{"owner":"Ann","title":"Spanish","description":null,"format":1,"language":"es",)"
                       R"("languages":["es","en"],"count":{},"cards":[{}]}})",
                       count.value_or(ids.size()), cards);
}

// Builds the two sides of an exchange: input() and publish_input() make what the page passes to an
// action, state() and url() what the service answers. The defaults agree with one another, so a
// test changes just the member it is about.
class StudyLinksTest : public DeckActionsTest {
protected:
    // Built on the address of the running double, since a link to another join page is refused
    // even when its token is good.
    std::string url(std::string_view token = kLinkToken) { return double_.url() + "/join/#" + std::string(token); }
    // Does not check that its arguments fit together, so the tests can build contradictions such
    // as a link that is off but has a url.
    std::string state(std::uint64_t revision, bool enabled, std::optional<std::string> address,
                      std::optional<std::string> shown, std::optional<std::uint64_t> applied = {}) {
        // The address is put in quotes here, while `shown` goes in as it is and must already be
        // JSON, as preview() returns it. Either becomes null when absent.
        std::string body = fmt::format(R"({{"revision":{},"enabled":{},"url":{},"preview":{})", revision, enabled,
                                       address ? "\"" + *address + "\"" : "null", shown.value_or("null"));
        // Left out altogether when not given, rather than written as null: a read's answer is
        // refused when it has this member, and a publish's answer when it lacks it.
        if (applied) body += fmt::format(R"(,"applied_revision":{})", *applied);
        return body + "}";
    }
    // The context pair and the account, with `extra` members.
    Value input(Value extra = Value::object()) {
        Value value{{"account", "u1"}, {"remote", kRemote}, {"context", context_text()}};
        // Members of `extra` replace those above, so input() with another "remote" gives an
        // otherwise valid request with a stale remote.
        for (const auto& [key, member] : extra.items()) value[key] = member;
        return value;
    }
    // A complete publish request that is accepted as it stands. With the default base of 6, the
    // matching answer has revision 7 and applied_revision 7.
    Value publish_input(std::uint64_t base = 6) {
        return input(Value{{"operation_id", kOperation},
                           {"base_revision", base},
                           {"source_revision", 3},
                           {"preview_hash", kHash},
                           {"card_ids", Value::array({"c1"})},
                           {"publish_preview", true}});
    }
};

TEST_F(StudyLinksTest, OnlyTheOwnerManagesALink) {
    // Swaps the fixture's deck for one held with the "edit" role. The request is the same first
    // read that the next test sees accepted, so only the role can cause the refusal.
    replica_ = seed("edit");
    EXPECT_EQ(request("study-link-read", Value{{"account", "u1"}}),
              "permission-denied: Only the owner can manage a study link.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(StudyLinksTest, TheFirstReadNeedsOnlyTheAccountAndLaterOnesTheWholeContext) {
    // Scripted once but used by both reads below: an answer stays in place until another is set
    // for the same segment.
    answer_deck("joining-link", state(5, false, {}, {}));
    // The first answer hands the page the remote and context that it must send back with every
    // later request.
    const Value first = parsed(request("study-link-read", Value{{"account", "u1"}}));
    EXPECT_EQ(first["remote"], kRemote);
    EXPECT_EQ(first["context"], context_text());
    EXPECT_EQ(first["revision"], 5);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "GET");
    EXPECT_EQ(sent()[0].target, fmt::format("/api/v1/sharing/decks/{}/joining-link", kRemote));
    EXPECT_EQ(sent()[0].body, "");

    EXPECT_EQ(parsed(request("study-link-read", input()))["revision"], 5);
    // Half a pair does not count as a first read: once either member is present, the account, the
    // remote and the context must all be there and current.
    const std::vector<std::pair<std::string, Value>> stale = {
        {"remote alone", Value{{"account", "u1"}, {"remote", kRemote}}},
        {"context alone", Value{{"account", "u1"}, {"context", context_text()}}},
        {"another remote", input(Value{{"remote", "1c0b3d5f-2a4e-4f6b-9c7d-8e9f0a1b2c3d"}})},
        {"another context", input(Value{{"context", "[0]"}})},
        {"another account", input(Value{{"account", "u2"}})},
        {"no account", Value{{"remote", kRemote}, {"context", context_text()}}},
    };
    // These are cancelled rather than called invalid, since the cure is to open the dialog again.
    for (const auto& [label, value] : stale) EXPECT_EQ(request("study-link-read", value), kReopenControls) << label;
    // Every other action needs the pair even on its first request.
    EXPECT_EQ(request("study-link-members", Value{{"account", "u1"}}), kReopenControls);
    // The first read and the one with the full context. None of the refused requests reached the
    // service.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(StudyLinksTest, BadInputIsRefusedBeforeAnythingIsSent) {
    // Valid by itself, so listing it twice below makes the repetition the only flaw.
    const Value target{{"user", "u2"}, {"grant", kGrant}};
    // Each entry is a label, an action and an input with one flaw. The numbers sit just outside
    // what is accepted: 9007199254740992 is 2^53, from where a double can no longer tell every
    // integer from its neighbour, and -1 and 1.5 are not whole counts.
    const std::vector<std::tuple<std::string, std::string, Value>> cases = {
        {"unknown key on a read", "study-link-read", input(Value{{"card_ids", Value::array()}})},
        {"unknown key on members", "study-link-members", input(Value{{"x", 1}})},
        {"four card ids", "study-link-prepare", input(Value{{"card_ids", Value::array({"a", "b", "c", "d"})}})},
        {"a repeated card id", "study-link-prepare", input(Value{{"card_ids", Value::array({"a", "a"})}})},
        {"an upper-case card id", "study-link-prepare", input(Value{{"card_ids", Value::array({"A"})}})},
        {"no card ids", "study-link-prepare", input()},
        {"an upper-case operation id", "study-link-reset",
         input(Value{{"operation_id", "3E2D5F7B-4C6A-4B8D-9E9F-0A1B2C3D4E5F"}, {"base_revision", 1}})},
        {"the nil operation id", "study-link-stop",
         input(Value{{"operation_id", "00000000-0000-0000-0000-000000000000"}, {"base_revision", 1}})},
        {"no operation id", "study-link-stop", input(Value{{"base_revision", 1}})},
        {"a base revision of 2^53", "study-link-reset",
         input(Value{{"operation_id", kOperation}, {"base_revision", 9007199254740992ull}})},
        {"a negative base revision", "study-link-reset", input(Value{{"operation_id", kOperation}, {"base_revision", -1}})},
        {"a fractional base revision", "study-link-reset",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1.5}})},
        {"no targets", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1}, {"targets", Value::array()}})},
        {"a target with a third member", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1},
                     {"targets", Value::array({Value{{"user", "u2"}, {"grant", kGrant}, {"role", "study"}}})}})},
        {"a repeated target", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1}, {"targets", Value::array({target, target})}})},
        {"a nil grant", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1},
                     {"targets", Value::array({Value{{"user", "u2"}, {"grant", "00000000-0000-0000-0000-000000000000"}}})}})},
        {"a short preview hash", "study-link-publish", [&] {
             auto value = publish_input();
             // One character short of the 64 that are needed.
             value["preview_hash"] = std::string(63, 'a');
             return value;
         }()},
        {"an upper-case preview hash", "study-link-publish", [&] {
             auto value = publish_input();
             // The length is right here, so the upper case alone causes the refusal.
             value["preview_hash"] = std::string(64, 'A');
             return value;
         }()},
        {"publish_preview false", "study-link-publish", [&] {
             auto value = publish_input();
             // The member is present and a boolean, yet false is refused like a missing one would
             // be: publishing needs an explicit true.
             value["publish_preview"] = false;
             return value;
         }()},
        {"no source revision", "study-link-publish", [&] {
             auto value = publish_input();
             // Erased rather than set to null, to cover a member that is absent.
             value.erase("source_revision");
             return value;
         }()},
    };
    for (const auto& [label, action, value] : cases) EXPECT_EQ(request(action, value), kBadLinkInput) << label;
    // The read needs the least input of all the actions, and even it refuses an array.
    EXPECT_EQ(request("study-link-read", Value::array()), kBadLinkInput) << "input not an object";
    EXPECT_TRUE(sent().empty());
}

TEST_F(StudyLinksTest, EachKindSendsItsPathAndBody) {
    // Each action has its own path segment, so all the answers can be set before the loop without
    // one replacing another.
    answer_deck("link-members", R"({"revision":2,"members":[]})");
    answer_deck("remove-link-members", fmt::format(R"({{"operation_id":"{}","revision":2,"removed":["u2"],"kept":[]}})", kOperation));
    answer_deck("prepare-link", fmt::format(R"({{"source_revision":3,"preview_hash":"{}","preview":{}}})", kHash, preview()));
    // Fits publish_input(): base 6, so the change was applied as revision 7.
    answer_deck("publish-link", state(7, true, url(), preview(), 7));
    // The base sent is 1, so the change was applied as revision 2, while the link already stands
    // at 8. The two numbers need not be equal.
    answer_deck("reset-link", state(8, true, url(), preview(), 2));
    // A stopped link has neither url nor preview, but the answer still tells which revision the
    // stop was applied as.
    answer_deck("stop-link", state(9, false, {}, {}, 2));
    const Value targets = Value::array({Value{{"user", "u2"}, {"grant", kGrant}}});
    struct Case {
        std::string action;
        Value input;
        std::string segment;
        // Compared as exact text, so the members must be in alphabetical order, as they are sent.
        // The account, remote and context of the input do not appear in it. Empty means a GET.
        std::string body;
        // Whether the action wakes the change feed. Those that change the link or its members do;
        // listing members and preparing a preview do not, although preparing is a POST too.
        bool wakes;
    };
    const std::vector<Case> cases = {
        {"study-link-members", input(), "link-members", "", false},
        {"study-link-remove-members", input(Value{{"operation_id", kOperation}, {"base_revision", 1}, {"targets", targets}}),
         "remove-link-members",
         fmt::format(R"({{"base_revision":1,"operation_id":"{}","targets":[{{"grant":"{}","user":"u2"}}]}})", kOperation, kGrant),
         true},
        {"study-link-prepare", input(Value{{"card_ids", Value::array({"c1"})}}), "prepare-link", R"({"card_ids":["c1"]})",
         false},
        {"study-link-publish", publish_input(), "publish-link",
         fmt::format(R"({{"base_revision":6,"card_ids":["c1"],"operation_id":"{}","preview_hash":"{}",)"
                     R"("publish_preview":true,"source_revision":3}})",
                     kOperation, kHash),
         true},
        {"study-link-reset", input(Value{{"operation_id", kOperation}, {"base_revision", 1}}), "reset-link",
         fmt::format(R"({{"base_revision":1,"operation_id":"{}"}})", kOperation), true},
        {"study-link-stop", input(Value{{"operation_id", kOperation}, {"base_revision", 1}}), "stop-link",
         fmt::format(R"({{"base_revision":1,"operation_id":"{}"}})", kOperation), true},
    };
    // Asking also clears the wake, so this drops one left over from the set-up. Without it the
    // first case, which expects none, could fail.
    feed_woken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto before = sent().size();
        const Value answer = parsed(request(c.action, c.input));
        EXPECT_EQ(answer["remote"], kRemote);
        EXPECT_EQ(answer["context"], context_text());
        const auto all = sent();
        // Exactly one request per action. It must hold before back() is taken as this case's
        // request.
        ASSERT_EQ(all.size(), before + 1);
        const auto& sent_request = all.back();
        EXPECT_EQ(sent_request.method, c.body.empty() ? "GET" : "POST");
        EXPECT_EQ(sent_request.target, fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, c.segment));
        EXPECT_EQ(sent_request.body, c.body);
        EXPECT_EQ(feed_woken(), c.wakes);
    }
}

TEST_F(StudyLinksTest, TheAnswerIsTheServicesBodyWithTheContextPair) {
    // Members in another order and a description that reading normalises ("e" and a combining
    // acute) reach the page as the service wrote them.
    const std::string body = fmt::format(
        R"({{"preview":{{"cards":[{{"id":"c1","kind":"word","text":"w","meaning":{{"en":"m"}}}}],"count":2,)"
        R"("format":1,"language":"es","languages":["es"],"owner":"Ann","title":"Spanish","description":"e\u0301"}},)"
        R"("url":"{}","enabled":true,"revision":4}})",
        url());
    // The count of 2 with a single card is valid: a preview may show only some of the deck's
    // cards.
    answer_deck("joining-link", body);
    Value expected = parsed(body);
    expected["remote"] = kRemote;
    expected["context"] = context_text();
    // Had the answer been rebuilt from the record that was read, the description would hold one
    // composed letter instead of "e" and the accent, and the two would differ.
    EXPECT_EQ(parsed(request("study-link-read", input())), expected);

    // The record refuses members it does not define, a pair of the service's own included.
    Value with_pair = parsed(body);
    // The pair is added by the app, so an answer that brings its own "remote" is refused instead
    // of being overwritten.
    with_pair["remote"] = "x";
    answer_deck("joining-link", json::to_text(with_pair));
    EXPECT_EQ(request("study-link-read", input()),
              "invalid-response: The sharing response did not match the expected format.");
}

TEST_F(StudyLinksTest, AnswersThatDoNotMatchTheRequestAreRefused) {
    struct Case {
        std::string label;
        std::string action;
        Value input;
        std::string segment;
        std::string body;
        // False expects the one refusal text shared by all these cases, so the label alone tells
        // which check a failure belongs to.
        bool ok;
    };
    const Value two_cards = input(Value{{"card_ids", Value::array({"c1", "c2"})}});
    // `shown` is inserted as raw JSON. The hash and source revision stay valid, so these cases
    // turn on the cards alone.
    const auto prepared = [&](std::string shown) {
        return fmt::format(R"({{"source_revision":3,"preview_hash":"{}","preview":{}}})", kHash, shown);
    };
    // With base 6, a publish answer needs revision and applied_revision above the base: 7 and 7
    // pass, while 6 in either place fails. A prepare answer must show the cards asked for, all of
    // them and in that order. A link that is on has both url and preview, one that is off has
    // neither. A removal must repeat the operation id and may name only accounts that were
    // targets, so "u3" under "kept" is refused.
    const std::vector<Case> cases = {
        {"publish as asked", "study-link-publish", publish_input(6), "publish-link", state(7, true, url(), preview(), 7), true},
        {"publish applied at the base", "study-link-publish", publish_input(6), "publish-link",
         state(7, true, url(), preview(), 6), false},
        {"publish without applied revision", "study-link-publish", publish_input(6), "publish-link",
         state(7, true, url(), preview()), false},
        {"publish whose revision is the base", "study-link-publish", publish_input(6), "publish-link",
         state(6, true, url(), preview(), 7), false},
        {"prepare in the order asked", "study-link-prepare", two_cards, "prepare-link", prepared(preview({"c1", "c2"})), true},
        {"prepare in another order", "study-link-prepare", two_cards, "prepare-link", prepared(preview({"c2", "c1"})), false},
        {"prepare with one card less", "study-link-prepare", two_cards, "prepare-link", prepared(preview({"c1"})), false},
        {"prepare with an upper-case hash", "study-link-prepare", two_cards, "prepare-link",
         fmt::format(R"({{"source_revision":3,"preview_hash":"{}","preview":{}}})", std::string(64, 'A'),
                     preview({"c1", "c2"})),
         false},
        {"read of a link that is off", "study-link-read", input(), "joining-link", state(5, false, {}, {}), true},
        {"read of a link that is on", "study-link-read", input(), "joining-link", state(5, true, url(), preview()), true},
        {"off with a url", "study-link-read", input(), "joining-link", state(5, false, url(), {}), false},
        {"off with a preview", "study-link-read", input(), "joining-link", state(5, false, {}, preview()), false},
        {"on without a preview", "study-link-read", input(), "joining-link", state(5, true, url(), {}), false},
        {"on without a url", "study-link-read", input(), "joining-link", state(5, true, {}, preview()), false},
        {"read with an applied revision", "study-link-read", input(), "joining-link", state(5, false, {}, {}, 5), false},
        {"a revision of 2^53", "study-link-read", input(), "joining-link", state(9007199254740992ull, false, {}, {}), false},
        {"a token of 42", "study-link-read", input(), "joining-link", state(5, true, url(kLinkToken.substr(1)), preview()),
         false},
        {"a token of 44", "study-link-read", input(), "joining-link", state(5, true, url(kLinkToken + "a"), preview()), false},
        {"a token with +", "study-link-read", input(), "joining-link",
         state(5, true, url("+" + kLinkToken.substr(1)), preview()), false},
        {"another join page", "study-link-read", input(), "joining-link",
         state(5, true, "https://elsewhere.example/join/#" + kLinkToken, preview()), false},
        {"count 2 with 3 cards", "study-link-read", input(), "joining-link",
         state(5, true, url(), preview({"c1", "c2", "c3"}, 2)), false},
        {"count 10,001", "study-link-read", input(), "joining-link", state(5, true, url(), preview({"c1"}, 10'001)),
         false},
        {"a card breaking the deck's rules", "study-link-read", input(), "joining-link",
         state(5, true, url(), preview({"c1", "c1"})), false},
        {"members as listed", "study-link-members", input(), "link-members",
         fmt::format(R"({{"revision":2,"members":[{{"user":"u2","grant":"{}","name":"Bo","role":"study","independent":false}}]}})",
                     kGrant),
         true},
        {"a member whose role is viewer", "study-link-members", input(), "link-members",
         fmt::format(R"({{"revision":2,"members":[{{"user":"u2","grant":"{}","name":"Bo","role":"viewer","independent":false}}]}})",
                     kGrant),
         false},
        {"a member with a blank name", "study-link-members", input(), "link-members",
         fmt::format(R"({{"revision":2,"members":[{{"user":"u2","grant":"{}","name":" ","role":"study","independent":false}}]}})",
                     kGrant),
         false},
        {"a removal of another operation", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1},
                     {"targets", Value::array({Value{{"user", "u2"}, {"grant", kGrant}}})}}),
         "remove-link-members",
         fmt::format(R"({{"operation_id":"{}","revision":2,"removed":["u2"],"kept":[]}})", kGrant), false},
        {"a removal naming more accounts", "study-link-remove-members",
         input(Value{{"operation_id", kOperation}, {"base_revision", 1},
                     {"targets", Value::array({Value{{"user", "u2"}, {"grant", kGrant}}})}}),
         "remove-link-members",
         fmt::format(R"({{"operation_id":"{}","revision":2,"removed":["u2"],"kept":["u3"]}})", kOperation), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Many cases share a segment, so the answer must be set anew before each request; it
        // replaces the one from the case before.
        answer_deck(c.segment, c.body);
        const auto answer = request(c.action, c.input);
        if (c.ok) {
            // Shows only that the answer was accepted; that its content arrives unchanged is the
            // subject of the test above.
            EXPECT_EQ(parsed(answer)["remote"], kRemote) << answer;
        } else {
            EXPECT_EQ(answer, kIncomplete);
        }
    }
}

// Needs neither the runtime nor the double, as it calls the reader and the conversion directly.
TEST(PreviewToDeck, TheDeckIsThePreviewReadAsADeckFile) {
    // The url "u" is read without complaint: the address of the join page is checked only when an
    // answer is compared with its request, not by this reader.
    auto state = account::read_state(
        R"({"revision":1,"enabled":true,"url":"u","preview":{"owner":"Ann","title":"Spanish","description":"About",)"
        R"("format":1,"language":"es","languages":["es","en"],"count":40,"cards":[)" + card("c1") + "]}}");
    ASSERT_TRUE(state && state->preview);
    const auto deck = sharing::preview_to_deck(*state->preview);
    ASSERT_TRUE(deck) << deck.error().message;
    // The preview has no id of its own, so the conversion supplies this fixed one.
    EXPECT_EQ(deck->id.str(), "preview");
    EXPECT_EQ(deck->title.str(), "Spanish");
    ASSERT_TRUE(deck->description);
    EXPECT_EQ(deck->description->str(), "About");
    // The deck holds the cards shown, not the 40 that the preview counts.
    ASSERT_EQ(deck->cards.size(), 1u);

    auto limits = *state->preview;
    // Text itself takes 81 characters; the limit of 80 comes from reading the preview as a deck.
    limits.title = *fernwick_core::text::Text::make(std::string(81, 'T'));
    EXPECT_FALSE(sharing::preview_to_deck(limits)) << "a title of 81 characters";
    // Makes the copy valid again before the next step, which would otherwise be refused for its
    // title and prove nothing about languages.
    limits.title = *fernwick_core::text::Text::make(std::string(80, 'T'));
    EXPECT_TRUE(sharing::preview_to_deck(limits)) << "a title of 80 characters";
    // The list becomes es, en, es.
    limits.languages.push_back(limits.languages.front());
    EXPECT_FALSE(sharing::preview_to_deck(limits)) << "a repeated language";
    // A fresh copy, because `limits` is by now refused for its repeated language whatever its
    // format.
    auto format = *state->preview;
    format.format = 9;
    EXPECT_FALSE(sharing::preview_to_deck(format)) << "a format the deck reader does not know";
}

}  // namespace
}  // namespace fernwick::testing
