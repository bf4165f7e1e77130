// The deck-level edits of a shared deck (metadata, card order, languages) through `sharing_request`
// against the loopback double: the input refused before sending, the bodies sent, the checks of
// the service's answers and the local refresh after a save.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "deck_actions_fixture.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::testing {
namespace {

using Value = fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
using namespace std::chrono_literals;

// Sixty-four lower-case hex digits, the form a languages save's `base` must have. The
// refused-input test drops the first digit and appends "A", so the length stays 64 and the capital
// letter is what breaks it.
constexpr std::string_view kBase = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Written as `outcome` renders a failed reply, with the code, a colon and the message, so it
// compares directly with what `request` returns.
constexpr std::string_view kBadEdit = "invalid: Invalid deck edit.";

// Each test starts from an owner's replica of kRemote at revision 4 with one card, c1. The
// `*_members` builders give the smallest complete input of each kind of save, and the tests break
// or send those.
class DeckEditsTest : public DeckActionsTest {
protected:
    // A save's input: the context pair, the operation and `members`.
    Value save_input(Value members) {
        // The context comes from the current session and `replica_`, so call this after `SetUp`,
        // and after any reassignment of `replica_`, or the context would describe another state of
        // the deck.
        Value value{{"remote", kRemote}, {"context", context_text()}, {"operation_id", kOperation}};
        // A member with the same name as one of the three keys above would replace it. The
        // builders below use none of those names.
        for (const auto& [key, member] : members.items()) value[key] = member;
        return value;
    }
    // Base revision 4 is the one `seed` stores. The null description has to be present: the same
    // input without that key is refused as an invalid edit.
    static Value metadata_members() { return Value{{"base_revision", 4}, {"title", "New"}, {"description", nullptr}}; }
    // As with the description, `before` may be null but may not be left out.
    static Value order_members() { return Value{{"base_revision", 4}, {"card_id", "c1"}, {"before", nullptr}}; }
    // A languages save is based on the text in `base` and not on a revision number; adding
    // `base_revision` to these members gets the save refused.
    static Value languages_members() {
        return Value{{"base", kBase},
                     {"language", "es"},
                     {"answer_languages", nullptr},
                     {"purpose", nullptr},
                     {"custom_languages", Value::object()}};
    }
    // The service's whole shared deck after a save: revision 5, title "New", cards c2 then c1.
    static Value saved_deck(std::string_view id = kRemote) {
        // The inner deck's id equals neither kRemote nor kLocal, and the saves are still expected
        // to succeed. The id that the refusal test varies is the outer one.
        Value deck = deck_document("remote-deck");
        deck["title"] = "New";
        // c2 goes in front of c1, so a result that lists c2 first must come from this answer: the
        // seeded replica knows only c1.
        deck["cards"].insert(deck["cards"].begin(),
                             Value{{"id", "c2"}, {"kind", "word"}, {"text", "w2"}, {"meaning", Value{{"en", "m"}}}});
        // The three revisions differ so that a mix-up shows: the stored replica must end at 5, the
        // metadata result must carry 7 and the order result 8.
        return Value{{"id", id},
                     {"deck", deck},
                     {"revision", 5},
                     {"metadata_revision", 7},
                     {"order_revision", 8},
                     {"card_revisions", Value{{"c1", 1}, {"c2", 2}}},
                     {"sharing", Value{{"role", "owner"}}}};
    }
    // Reads the replica back from the sharing store, since `replica_` stays at revision 4 whatever
    // a save does. A failed ASSERT leaves only the lambda, so the method then returns 0, which
    // matches neither 4 nor 5.
    std::uint64_t stored_revision() {
        std::uint64_t revision = 0;
        with_context([&](AppContext& context) {
            auto read = managed::read_replica_metadata(context.sharing_store, library_root_, kLocal);
            ASSERT_TRUE(read && *read);
            revision = (*read)->revision;
        });
        return revision;
    }
};

// Every case departs from a complete save in one respect, so the message can be put down to that
// one change. The checks after the loop show that refusal comes before any request to the service
// and before any wake of the change feed.
TEST_F(DeckEditsTest, SaveInputIsRefusedBeforeAnythingIsSent) {
    Value upper = save_input(metadata_members());
    // The same identity as kOperation in capitals. Text in the wrong form gets its own message,
    // while a missing or numeric operation id counts as an invalid edit.
    upper["operation_id"] = "3E2D5F7B-4C6A-4B8D-9E9F-0A1B2C3D4E5F";
    struct Case {
        std::string label;
        std::string action;
        Value input;
        std::string_view expected;
    };
    // Removes one key. The expected message depends on which: without `remote` or `context` the
    // page is told to reopen the deck, without any other key the edit itself is invalid.
    const auto without = [&](std::string_view action, Value members, std::string_view key) {
        Value input = save_input(std::move(members));
        input.erase(std::string(key));
        return Case{fmt::format("{} without {}", action, key), std::string(action), std::move(input),
                    key == "remote" || key == "context" ? kReopenDeck : kBadEdit};
    };
    // Sets one key, replacing a valid member or adding one that the action does not take, such as
    // `card_id` in a metadata save.
    const auto with = [&](std::string_view action, Value members, std::string_view key, Value value,
                          std::string_view expected = kBadEdit) {
        Value input = save_input(std::move(members));
        input[std::string(key)] = std::move(value);
        // Braced initialisers run from left to right, so the label is formatted from `input`
        // before `input` is moved into the case.
        return Case{fmt::format("{} with {} {}", action, key, input[std::string(key)].dump()), std::string(action),
                    std::move(input), expected};
    };
    // The revision cases sit just outside the range: 0 is below the first valid revision, and
    // 9007199254740992 is 2^53, one more than the largest integer that JavaScript counts as safe.
    // A context of "[0]" is text but not this deck's context, so it asks for a reopen and not for
    // a corrected edit.
    const std::vector<Case> cases = {
        with("metadata-save", metadata_members(), "extra", 1),
        with("metadata-save", metadata_members(), "card_id", "c1"),
        {"upper-case operation id", "metadata-save", upper, "invalid: Invalid operation identity."},
        with("metadata-save", metadata_members(), "operation_id", "3e2d5f7b4c6a4b8d9e9f0a1b2c3d4e5f",
             "invalid: Invalid operation identity."),
        with("metadata-save", metadata_members(), "operation_id", 7),
        without("metadata-save", metadata_members(), "operation_id"),
        with("metadata-save", metadata_members(), "context", "[0]", kReopenDeck),
        with("metadata-save", metadata_members(), "remote", kOtherRemote, kReopenDeck),
        without("metadata-save", metadata_members(), "context"),
        without("metadata-save", metadata_members(), "remote"),
        with("metadata-save", metadata_members(), "base_revision", 0),
        with("metadata-save", metadata_members(), "base_revision", 9007199254740992ull),
        without("metadata-save", metadata_members(), "description"),
        without("order-save", order_members(), "before"),
        with("order-save", order_members(), "before", "-c"),
        with("order-save", order_members(), "card_id", nullptr),
        with("languages-save", languages_members(), "base_revision", 4),
        with("languages-save", languages_members(), "base", std::string(kBase).substr(1) + "A"),
        without("languages-save", languages_members(), "purpose"),
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.action, c.input), c.expected) << c.label;
    // Checked once after the whole table, so a request sent by any of the cases would show here.
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(feed_woken());
}

// Sends the three kinds of save in turn, then looks at what each result takes from the saved deck.
// Bodies are compared as text and not as parsed JSON, so the order of the members counts too, with
// `operation_id` first and the context pair left out.
TEST_F(DeckEditsTest, SavesSendTheirMembersInOrderAndRefreshTheLocalCopy) {
    // All three paths answer with the same whole deck; the results differ only in which parts of
    // it each action picks.
    for (const auto* segment : {"metadata", "order", "languages"}) answer_deck(segment, saved_deck().dump());
    struct Case {
        std::string action;
        Value members;
        std::string segment;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"metadata-save", metadata_members(), "metadata",
         fmt::format(R"({{"operation_id":"{}","base_revision":4,"title":"New","description":null}})", kOperation)},
        {"order-save", order_members(), "order",
         fmt::format(R"({{"operation_id":"{}","base_revision":4,"card_id":"c1","before":null}})", kOperation)},
        {"languages-save", languages_members(), "languages",
         fmt::format(R"({{"operation_id":"{}","base":"{}","language":"es","answer_languages":null,"purpose":null,)"
                     R"("custom_languages":{{}}}})",
                     kOperation, kBase)},
    };
    // The first save already moves the stored replica to revision 5, yet the later ones still send
    // base revision 4: the page's number is passed on as given. The context also stays equal to
    // `context_text()`, which is computed from the unchanged `replica_`.
    for (const auto& c : cases) {
        const Value result = parsed(request(c.action, save_input(c.members)));
        EXPECT_EQ(result["remote"], kRemote) << c.action;
        EXPECT_EQ(result["context"], context_text()) << c.action;
        // False means that the local copy was already refreshed when the answer was given; the
        // failed-refresh test below expects true.
        EXPECT_EQ(result["refreshing"], false) << c.action;
        // Fatal on purpose, because `back()` on an empty list is undefined behaviour.
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().back().method, "POST");
        EXPECT_EQ(sent().back().target, fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, c.segment));
        EXPECT_EQ(sent().back().body, c.body) << c.action;
        // `feed_woken` consumes the wake it finds, so each pass proves a wake of its own and not
        // one left over from the save before.
        EXPECT_TRUE(feed_woken()) << c.action;
    }
    // 5 is the `revision` of `saved_deck`; the seed stored 4. With nothing reported either, the
    // refresh went through for all three saves.
    EXPECT_EQ(stored_revision(), 5u);
    EXPECT_TRUE(app_.reported().empty());

    // What each kind's result holds, taken from the saved deck.
    answer_deck("metadata", saved_deck().dump());
    // Comparing the whole object also proves that no other key reaches the page. The revision is
    // the metadata's 7 and not the deck's 5, and the description is null because the saved deck
    // has none.
    EXPECT_EQ(parsed(request("metadata-save", save_input(metadata_members()))),
              parsed(fmt::format(R"({{"context":{},"description":null,"refreshing":false,"remote":"{}",)"
                                 R"("revision":7,"title":"New"}})",
                                 Value(context_text()).dump(), kRemote)));
    const Value order = parsed(request("order-save", save_input(order_members())));
    // The order is read off the saved deck's `cards` array, and the revision is `order_revision`.
    EXPECT_EQ(order["cards"], parsed(R"(["c2","c1"])"));
    EXPECT_EQ(order["revision"], 8);
    const Value languages = parsed(request("languages-save", save_input(languages_members())));
    EXPECT_EQ(languages["language"], "es");
    // The saved deck has neither answer languages nor a purpose, and the result gives null for
    // them instead of leaving the keys out. Custom languages become an empty object in the same
    // way.
    EXPECT_EQ(languages["answer_languages"], Value());
    EXPECT_EQ(languages["purpose"], Value());
    EXPECT_EQ(languages["custom_languages"], Value::object());
    // Only the length is checked, that of the 64 digits which the next languages save must send as
    // its `base`.
    EXPECT_EQ(languages["base"].get<std::string>().size(), 64u);
}

// Runs each answer through the matching read. A good one reaches the page without unknown members
// and with the context added; a bad one is refused as a whole, never passed on in part.
TEST_F(DeckEditsTest, ReadAnswersAreCheckedBeforeThePageSeesThem) {
    Value many_ids = Value::array();
    // Builds c0 to c10000, which is 10,001 distinct ids, so that case can fail only on its length
    // and not on a duplicate.
    for (int i = 0; i < 10'001; ++i) many_ids.push_back(fmt::format("c{}", i));
    Value most_ids = many_ids;
    // Dropping the last id leaves exactly 10,000, the largest list that is accepted.
    most_ids.erase(most_ids.size() - 1);
    // "e" and a combining acute accent: two characters that NFC makes one.
    std::string decomposed_2000;
    // Each round adds three bytes that hold two code points. The result is 6,000 bytes and 4,000
    // code points but 2,000 characters once composed, so it passes only when the limit is counted
    // after NFC. One more pair makes 2,001 and is refused.
    for (int i = 0; i < 2000; ++i) decomposed_2000 += "e\xCC\x81";
    // The default description is an explicit null, which is valid, unlike a missing key. `extra`
    // is a member the page must not receive.
    const auto metadata = [](Value title, Value description = Value()) {
        return Value{{"remote", kRemote}, {"revision", 3}, {"title", std::move(title)},
                     {"description", std::move(description)}, {"extra", 1}};
    };
    const auto order = [](Value cards) { return Value{{"remote", kRemote}, {"revision", 3}, {"cards", std::move(cards)}}; };
    const auto languages = [](Value purpose) {
        return Value{{"remote", kRemote},
                     {"base", kBase},
                     {"language", "es"},
                     {"answer_languages", parsed(R"(["en","de"])")},
                     {"purpose", std::move(purpose)},
                     {"custom_languages", Value::object()}};
    };
    struct Case {
        std::string label;
        std::string action;
        std::string segment;
        Value answer;
        bool ok;
    };
    Value other_remote = metadata("T");
    other_remote["remote"] = kOtherRemote;
    Value no_description = metadata("T");
    no_description.erase("description");
    Value bad_revision = order(parsed(R"(["c1"])"));
    bad_revision["revision"] = 0;
    Value undefined_custom = languages(Value());
    // The language is named but `custom_languages` is empty, so nothing in the answer defines it.
    undefined_custom["language"] = "x-klingon";
    Value one_language_twice = languages(Value());
    one_language_twice["answer_languages"] = parsed(R"(["en","en"])");
    // Limits are tested from both sides: titles of 2,000 and 2,001 characters, orders of 10,000
    // and 10,001 cards. A purpose may be null, text, or an object whose `language` is null, but
    // not an object with a number there or with another key.
    const std::vector<Case> cases = {
        {"a title", "metadata-read", "metadata", metadata("T"), true},
        {"another deck", "metadata-read", "metadata", other_remote, false},
        {"an empty title", "metadata-read", "metadata", metadata(""), false},
        {"a title of 2,001 characters", "metadata-read", "metadata", metadata(std::string(2001, 't')), false},
        {"a title of 2,000 characters", "metadata-read", "metadata", metadata(std::string(2000, 't')), true},
        {"2,000 characters once composed", "metadata-read", "metadata", metadata(decomposed_2000), true},
        {"2,001 characters once composed", "metadata-read", "metadata", metadata(decomposed_2000 + "e\xCC\x81"), false},
        {"a title that is no text", "metadata-read", "metadata", metadata(5), false},
        {"a description", "metadata-read", "metadata", metadata("T", "D"), true},
        {"an empty description", "metadata-read", "metadata", metadata("T", ""), false},
        {"no description", "metadata-read", "metadata", no_description, false},
        {"cards", "order-read", "order", order(parsed(R"(["c1","c2"])")), true},
        {"a card twice", "order-read", "order", order(parsed(R"(["c1","c1"])")), false},
        {"10,001 cards", "order-read", "order", order(many_ids), false},
        {"10,000 cards", "order-read", "order", order(most_ids), true},
        {"a bad card id", "order-read", "order", order(parsed(R"(["-c"])")), false},
        {"revision 0", "order-read", "order", bad_revision, false},
        {"purpose null", "languages-read", "languages", languages(Value()), true},
        {"purpose language", "languages-read", "languages", languages("language"), true},
        {"purpose {language: null}", "languages-read", "languages", languages(parsed(R"({"language":null})")), true},
        {"purpose {language: 1}", "languages-read", "languages", languages(parsed(R"({"language":1})")), false},
        {"purpose {other: null}", "languages-read", "languages", languages(parsed(R"({"other":null})")), false},
        {"an undefined custom language", "languages-read", "languages", undefined_custom, false},
        {"an answer language twice", "languages-read", "languages", one_language_twice, false},
    };
    for (const auto& c : cases) {
        answer_deck(c.segment, c.answer.dump());
        const auto outcome = request(c.action, std::nullopt);
        if (!c.ok) {
            // The page gets one general message whatever was wrong, so the label is what tells the
            // cases apart.
            EXPECT_EQ(outcome, kIncomplete) << c.label;
            continue;
        }
        // What the page should get is the service's answer less `extra` and plus the context.
        // Erasing `extra` does nothing for the order and languages answers, which never had it.
        Value expected = c.answer;
        expected.erase("extra");
        expected["context"] = context_text();
        EXPECT_EQ(parsed(outcome), expected) << c.label;
    }
    // One request for each case, the refused ones included, since an answer can be judged only
    // after it has arrived. The last case is a languages read, hence the path below.
    EXPECT_EQ(sent().size(), cases.size());
    EXPECT_EQ(sent().back().method, "GET");
    EXPECT_EQ(sent().back().target, fmt::format("/api/v1/sharing/decks/{}/languages", kRemote));
    EXPECT_FALSE(feed_woken()) << "reads never wake the change feed";
}

// An answer that fails the checks does not mean that the save failed, so the page gets an error,
// the local copy stays as it was and the change feed is left to bring the new state.
TEST_F(DeckEditsTest, RefusedSaveAnswerWritesNothingButWakesTheFeed) {
    Value empty_title = saved_deck();
    empty_title["deck"]["title"] = "";
    Value no_cards = saved_deck();
    // An order save's result needs the card list, so a deck without one cannot be used.
    no_cards["deck"].erase("cards");
    struct Case {
        std::string label;
        std::string action;
        std::string segment;
        Value members;
        Value answer;
    };
    const std::vector<Case> cases = {
        {"another deck's id", "metadata-save", "metadata", metadata_members(), saved_deck(kOtherRemote)},
        {"an empty title", "metadata-save", "metadata", metadata_members(), empty_title},
        {"a deck without cards", "order-save", "order", order_members(), no_cards},
        {"an answer that is no object", "order-save", "order", order_members(), Value::array()},
    };
    for (const auto& c : cases) {
        answer_deck(c.segment, c.answer.dump());
        EXPECT_EQ(request(c.action, save_input(c.members)), kIncomplete) << c.label;
        // The service made the change: the change feed fetches it.
        EXPECT_TRUE(feed_woken()) << c.label;
    }
    // The answers that were objects carried revision 5, so 4 shows that none of them was stored.
    EXPECT_EQ(stored_revision(), 4u);
}

// The opposite of the test above: here the answer is good enough for the page, but the local copy
// cannot be updated from it. The save still counts as done, and `refreshing` tells the page that
// the copy lags behind.
TEST_F(DeckEditsTest, FailedLocalRefreshStillAnswersTheSave) {
    Value answer = saved_deck();
    // The metadata result does not use the card revisions, but the refresh fails without them.
    answer.erase("card_revisions");
    answer_deck("metadata", answer.dump());
    const Value result = parsed(request("metadata-save", save_input(metadata_members())));
    EXPECT_EQ(result["refreshing"], true);
    EXPECT_EQ(result["title"], "New");
    ASSERT_EQ(app_.reported().size(), 1u);
    // Just the opening is compared, because the text after the colon comes from the underlying
    // error.
    EXPECT_TRUE(app_.reported()[0].starts_with("fernwick: saved deck edit awaits local refresh: "))
        << app_.reported()[0];
    EXPECT_EQ(stored_revision(), 4u);
}

// The stored role decides, before any request, that a study member may neither save nor read these
// edit views.
TEST_F(DeckEditsTest, StudyMemberIsRefusedBeforeSending) {
    // Stores the same deck again with another role. Assigning the result keeps `replica_`, and so
    // the context in `save_input`, in step with the store.
    replica_ = seed("study");
    for (const auto* action : {"metadata-read", "order-read", "languages-read"}) {
        EXPECT_EQ(request(action, std::nullopt), "permission-denied: You can study this deck, but cannot edit it.")
            << action;
    }
    // The input is complete and its context current, so the role is the one thing left to refuse.
    EXPECT_EQ(request("metadata-save", save_input(metadata_members())),
              "permission-denied: You can study this deck, but cannot edit it.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(DeckEditsTest, SaveWaitsTenSecondsForTheSharingPermit) {
    // Held in a local until the test ends, so the save cannot get the permit and must run out of
    // time.
    auto held = service_->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    auto save = start("metadata-save", save_input(metadata_members()));
    // Lets the save reach its wait for the permit first. If the clock moved earlier, the ten
    // seconds could pass before the wait began, and `save.get()` would block.
    app_.runtime().wait_idle();
    clock_.advance(10s);
    EXPECT_EQ(outcome(save.get()), "busy: Shared decks are syncing. Try again in a moment.");
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace fernwick::testing
