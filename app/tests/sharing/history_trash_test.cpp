// The shared history and trash actions of `sharing_request` for a member who may edit the deck,
// against the loopback double: the requests they send, the input refused before sending, the
// context pair, the role check and the local refresh after a restore from the trash.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <tuple>

#include "deck_actions_fixture.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"

namespace fernwick::testing {
namespace {

using Value = fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

// Drives page actions by name through `request`, or through `start` when a test must act while an
// answer is held back, and compares the returned text, the recorded `sent()` requests and
// `feed_woken()`. Valid service answers come from the fixture's builders, and `with` edits a copy,
// so a refusal can be traced to the edit. An answer is registered by path segment before its
// action runs. `feed_woken()` is read once up front because reading it also clears it, and an
// earlier step may have set it. The tests rely on input being judged by shape first and by context
// pair second, with nothing sent until both pass.
constexpr std::string_view kSession = "5a4f7b9d-6e8c-4dae-9fb1-2c3d4e5f6a7b";
// One message covers the whole family of history actions, so a test cannot tell from the text
// which check refused the input. That is why a bad input here should differ from a good one in as
// few places as possible.
constexpr std::string_view kBadHistory = "invalid: Invalid shared history request.";
constexpr std::string_view kBadTrash = "invalid: Invalid deleted-card request.";
// Stands for a base generation that is not null. It goes out in a restore item and has to come
// back unchanged in that card's result.
constexpr std::string_view kGeneration = "7c1e2d3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

// `count` distinct card ids c0, c1, ...
Value card_ids(std::size_t count) {
    // The numbers are not padded, so text order differs from numeric order once there are more
    // than ten ids: c10 sorts before c2. Use `ascending_ids` where the order of cards is checked.
    Value ids = Value::array();
    for (std::size_t i = 0; i < count; ++i) ids.push_back(fmt::format("c{}", i));
    return ids;
}

// `count` distinct card references {id: c00000, revision: 1}, ... (ids ascending).
Value card_refs(std::size_t count) {
    Value cards = Value::array();
    // Five digits keep text order equal to numeric order up to c99999, which covers the largest
    // list used here, 10,001 cards. Without the padding, a page built from these ids would be
    // refused as descending.
    for (std::size_t i = 0; i < count; ++i) cards.push_back(Value{{"id", fmt::format("c{:05}", i)}, {"revision", 1}});
    return cards;
}

// The canonical session id number `i`.
std::string session_id(std::size_t i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }

// A word card of the fixture's format whose compact JSON text is `bytes` long (at least 60).
Value card_of_size(std::string_view id, std::size_t bytes) {
    Value card{{"id", id}, {"kind", "word"}, {"text", ""}, {"meaning", Value{{"en", "m"}}}};
    // The card is measured with an empty text and then padded, which works because a plain `w`
    // takes exactly one byte in JSON. For id c1 the empty card takes 56 bytes, so a request for
    // 65,537 bytes adds 65,481 letters. A size below the empty card would wrap the unsigned
    // subtraction, hence the lower bound above.
    card["text"] = std::string(bytes - json::to_text(card).size(), 'w');
    return card;
}

Value word_card(std::string_view id) { return Value{{"id", id}, {"kind", "word"}, {"text", "w"}, {"meaning", Value{{"en", "m"}}}}; }

// Sets `value` at the JSON pointer `where` of a copy of `document` (removes it when `value` is discarded).
Value with(Value document, std::string_view where, Value value) {
    // `document` is taken by value, so a base answer shared by many cases stays intact and calls
    // can be nested to make several edits.
    const json::Value::json_pointer pointer{std::string(where)};
    // Removal needs its own marker because null is a real value in these answers: a null `next`
    // means the last page, while an absent `next` is refused.
    if (value.is_discarded()) {
        auto& parent = document[pointer.parent_pointer()];
        if (parent.is_array()) {
            // Removing an array element moves the later ones down by one, so `/cards/1` on a list
            // of two leaves a list of one and not a gap.
            parent.erase(std::stoul(pointer.back()));
        } else {
            parent.erase(pointer.back());
        }
    } else {
        // Assigning through the pointer also creates a member that was absent, which the cases use
        // to add an unexpected key such as `/cards/0/x` or a surplus entry such as
        // `/card_revisions/c3`.
        document[pointer] = std::move(value);
    }
    return document;
}
const Value kRemoved = Value(Value::value_t::discarded);

// One row of an answer table: the input is valid in itself, so `accepted` depends on `answer`
// alone. `note` goes into the failure trace, since many rows share an action.
struct PageAnswerCase {
    std::string action;
    Value input;
    Value answer;
    bool accepted;
    std::string note;
};

// The request path segment of an action.
std::string segment_of(std::string_view action);

class HistoryTrashTest : public DeckActionsTest {
protected:
    // Each case's answer is served and the action run: an accepted answer reaches the page with the
    // deck's pair and without unlisted keys, a refused one answers the incomplete-response error,
    // and only the `changing` actions, which the service carried out either way, wake a sync pass.
    void expect_checked_answers(const std::vector<PageAnswerCase>& cases, const std::vector<std::string>& changing) {
        // Clears a wake left over from earlier steps; otherwise the first case would be blamed for
        // it.
        feed_woken();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.action + ": " + c.note);
            // Registers anew for each case, replacing the answer the previous case left on the
            // same segment.
            answer_deck(segment_of(c.action), json::to_text(c.answer));
            const auto outcome = request(c.action, c.input);
            const bool carried_out = std::ranges::find(changing, c.action) != changing.end();
            // Checked before the refusal branch on purpose. When a restore's answer is unusable
            // the service has still changed the deck, so the sync pass is what brings the local
            // copy up to date.
            EXPECT_EQ(feed_woken(), carried_out) << "a change the service carried out is followed by a sync pass";
            if (!c.accepted) {
                EXPECT_EQ(outcome, kIncomplete);
                continue;
            }
            const Value answer = parsed(outcome);
            EXPECT_EQ(answer["remote"], kRemote);
            EXPECT_EQ(answer["context"], context_text());
            // The answer builders plant a `secret` member at several depths. Searching the raw
            // text finds one that leaks at whatever level, without walking the answer.
            EXPECT_EQ(outcome.find("secret"), std::string::npos) << "unlisted keys are dropped: " << outcome;
        }
    }
    // The context pair with `extra` members.
    Value paired(Value extra = Value::object()) {
        Value value{{"remote", kRemote}, {"context", context_text()}};
        // Extra members are written after the pair and can therefore replace it: passing a
        // `context` of `[1]` gives an input that is well formed but carries the wrong context.
        for (const auto& [key, member] : extra.items()) value[key] = member;
        return value;
    }
    // `rest` may carry a query, so the same helper gives both the path to script and the full
    // target expected of a sent request.
    std::string deck_path(std::string_view rest) { return fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, rest); }

    // A sessions page of `count` sessions with `next`, and a member the page never sees.
    static Value sessions_page(std::size_t count, Value next = nullptr) {
        Value sessions = Value::array();
        for (std::size_t i = 0; i < count; ++i) {
            // The three times must rise: started 1000, updated 2000, expires 3000. The refusal
            // cases move one of them across its neighbour, to 999 for `updated` or to 2000 for
            // `expires_at`, which shows that expiry has to be strictly later than the update.
            sessions.push_back(Value{{"id", session_id(i)},
                                     {"started", 1000},
                                     {"updated", 2000},
                                     {"expires_at", 3000},
                                     {"kind", "edit"},
                                     {"cards", 3},
                                     {"others", false},
                                     {"redacted", false},
                                     {"changed_by", "Ann"},
                                     {"secret", 1}});
        }
        // Each listed limit gets the same small positive number, because the answer check asks for
        // a positive value under every key and does not compare the page with the limits. One
        // limit set to zero is enough for a refusal.
        Value limits = Value::object();
        for (const auto* key : {"retention_ms", "bytes", "cards", "sessions", "session_bytes", "session_cards",
                                "session_ms", "idle_ms"}) {
            limits[key] = 10;
        }
        limits["secret"] = 1;
        // `next` is stored as given and not derived from `count`, so a test can build a page whose
        // cursor contradicts its length or its last session.
        return Value{{"remote", kRemote},
                     {"sessions", std::move(sessions)},
                     {"next", std::move(next)},
                     {"usage", Value{{"cards", 0}, {"bytes", 0}, {"sessions", 0}, {"trimmed_at", nullptr}, {"secret", 1}}},
                     {"limits", std::move(limits)},
                     {"secret", 1}};
    }
    // A cards page of session kSession holding cards with `ids`, each with `current` when given.
    static Value cards_page(const Value& ids, Value next = nullptr, std::optional<Value> current = std::nullopt) {
        Value cards = Value::array();
        for (const auto& id : ids) {
            // `existed` and `preview` belong together: an entry that did not exist in the session
            // must not show a preview, so flipping the flag alone makes the entry invalid.
            Value entry{{"id", id}, {"existed", true}, {"deleted", false}, {"draft", false}, {"preview", "p"}, {"secret", 1}};
            // `current` is required in answers to `history-selection`, while pages for
            // `history-cards` are built without it. Leaving the argument out therefore gives a
            // valid page for one action and an invalid one for the other.
            if (current) entry["current"] = *current;
            cards.push_back(std::move(entry));
        }
        return Value{{"remote", kRemote}, {"session", kSession}, {"cards", std::move(cards)}, {"next", std::move(next)}};
    }
    static Value current_state() {
        // `draft` and `generation` depend on each other: a draft must name a generation. False
        // with null is a valid combination, and setting `draft` to true on its own breaks it.
        return Value{{"revision", 2}, {"generation", nullptr}, {"deleted", false}, {"draft", false}, {"ready", true},
                     {"preview", "p"}, {"secret", 1}};
    }
    // The preview of card c1 as it stood in session kSession and as it stands now.
    static Value history_preview() {
        // The outer members describe the card in the session and `current` describes it now. They
        // are checked separately: the outer card may be null when `existed` is false, whereas a
        // current card that is not deleted has to be present.
        return Value{{"remote", kRemote},
                     {"session", kSession},
                     {"card_id", "c1"},
                     {"existed", true},
                     {"deleted", false},
                     {"draft", false},
                     {"card", word_card("c1")},
                     {"format", 1},
                     {"language", "es"},
                     {"current", Value{{"card", word_card("c1")},
                                       {"format", 1},
                                       {"language", "es"},
                                       {"revision", 2},
                                       {"generation", nullptr},
                                       {"deleted", false},
                                       {"draft", false},
                                       {"secret", 1}}},
                     {"secret", 1}};
    }
    // A restore of `card` from base revision 2 that changed it (revision 3), as the service answers
    // it alone (inside a selection's answer, `remote` is one more member the page never sees).
    static Value restored(std::string_view card) {
        // Revision 3 is one past the base revision 2 that `restore_item` sends, which is what a
        // restore that changed the card must report. A test that sends another base has to edit
        // the revision to match.
        return Value{{"remote", kRemote}, {"operation_id", kOperation}, {"card_id", card}, {"changed", true},
                     {"revision", 3}, {"deleted", false}, {"draft", false}, {"generation", nullptr}, {"secret", 1}};
    }
    static Value restore_item(std::string_view card, Value generation = nullptr) {
        // The generation is passed in because the result is held against it: a restore sent with a
        // generation may not come back with null.
        return Value{{"card_id", card}, {"base_revision", 2}, {"base_generation", std::move(generation)}};
    }
    // A trash page of `count` entries c00000, c00001, ...
    static Value trash_page(std::size_t count) {
        Value cards = Value::array();
        // Takes the ids from `card_refs` but sets its own revision. `count` is not capped, so the
        // same builder yields the full page of 50 and the refused page of 51.
        for (const auto& ref : card_refs(count)) {
            cards.push_back(Value{{"id", ref["id"]}, {"revision", 2}, {"preview", "p"}, {"deleted_at", 1000},
                                  {"expires_at", 5000}, {"deleted_by", "Ann"}, {"draft", false}, {"secret", 1}});
        }
        return Value{{"remote", kRemote},
                     {"cards", std::move(cards)},
                     {"next", nullptr},
                     {"role", "edit"},
                     {"usage", Value{{"cards", 1}, {"bytes", 10}, {"secret", 1}}},
                     {"limits", Value{{"cards", 10}, {"bytes", 10}, {"retention_ms", 10}, {"secret", 1}}},
                     {"secret", 1}};
    }
    static Value trash_selection(std::size_t count, bool more) {
        // The two expiries are null exactly when there are no cards; otherwise the earliest, 5,
        // lies before the latest, 9. `more` is taken as given, so a test can claim more cards on a
        // selection that is not full.
        return Value{{"remote", kRemote},
                     {"cards", card_refs(count)},
                     {"earliest_expiry", count == 0 ? Value() : Value(5)},
                     {"latest_expiry", count == 0 ? Value() : Value(9)},
                     {"more", more}};
    }
    static Value trash_preview(Value card = word_card("c1")) {
        // The revision equals the `base_revision` of 2 that the preview inputs send, since a
        // preview of another revision is refused.
        return Value{{"remote", kRemote}, {"card", std::move(card)}, {"revision", 2}, {"format", 1},
                     {"language", "es"}, {"draft", false}, {"secret", 1}};
    }
    // The service's whole shared deck after a change: revision 5 with cards c1 and c2.
    Value changed_deck() {
        Value deck = deck_document("remote-deck");
        deck["cards"].push_back(Value{{"id", "c2"}, {"kind", "word"}, {"text", "w2"}, {"meaning", Value{{"en", "m"}}}});
        // `card_revisions` must hold one positive revision for every card in the deck and no
        // others. Whoever adds a card here has to add its revision too, or the answer is refused
        // as incomplete. Revision 5 is one past the stored copy's 4, so a test can see whether the
        // answer was written.
        return Value{{"id", kRemote},
                     {"deck", deck},
                     {"revision", 5},
                     {"card_revisions", Value{{"c1", 1}, {"c2", 2}}},
                     {"sharing", Value{{"role", "owner"}}}};
    }
    std::optional<managed::Replica> stored_replica() {
        std::optional<managed::Replica> found;
        with_context([&](AppContext& context) {
            // The assertion sits in the lambda because a fatal assertion needs a function
            // returning void. On a failed read it leaves the lambda alone, and the caller gets an
            // empty result, the same as for a replica that is not there.
            auto read = managed::read_replica_metadata(context.sharing_store, library_root_, kLocal);
            ASSERT_TRUE(read);
            found = *read;
        });
        return found;
    }
};

TEST_F(HistoryTrashTest, HistoryReadsTheFirstPageWithoutTheContextPair) {
    answer_deck("history", json::to_text(sessions_page(0)));
    // A null `before` asks for the first page, the one history read allowed without the pair. The
    // answer supplies the pair for the calls that follow.
    const Value first = parsed(request("history-read", Value{{"before", nullptr}}));
    EXPECT_EQ(first["remote"], kRemote);
    EXPECT_EQ(first["context"], context_text());
    EXPECT_EQ(first["sessions"], Value::array());
    // An absent `before` is not treated as null. The input is refused for its shape, even though
    // it lacks the pair as well.
    EXPECT_EQ(request("history-read", Value::object()), kBadHistory) << "before absent";
    // The count of one also proves that the refused call sent nothing.
    ASSERT_EQ(sent().size(), 1u);
    for (const auto& sent_request : sent()) {
        EXPECT_EQ(sent_request.method, "GET");
        EXPECT_EQ(sent_request.target, deck_path("history"));
        EXPECT_EQ(sent_request.body, "");
    }

    // Half a pair is refused although no pair at all would pass: once one member is given, the
    // exception for the first page no longer applies.
    EXPECT_EQ(request("history-read", Value{{"before", nullptr}, {"remote", kRemote}}), kReopenDeck);
    EXPECT_EQ(request("history-read", Value{{"before", kSession}}), kReopenDeck) << "a later page needs the pair";
    // Here both members are present and well formed but the context is not the deck's, so the page
    // is told to reopen the deck and not that its request is invalid.
    EXPECT_EQ(request("history-read", paired(Value{{"before", nullptr}, {"context", "[1]"}})), kReopenDeck);
    EXPECT_EQ(sent().size(), 1u);

    // The answer registered for `history` serves this request too, so the query plays no part in
    // choosing it; the target has to be checked separately.
    EXPECT_EQ(parsed(request("history-read", paired(Value{{"before", kSession}})))["remote"], kRemote);
    EXPECT_EQ(sent().back().target, deck_path(fmt::format("history?before={}", kSession)));
}

TEST_F(HistoryTrashTest, HistoryRequestsCarryTheirQueryAndBody) {
    answer_deck("history-cards", json::to_text(cards_page(Value::array())));
    answer_deck("history-selection", json::to_text(cards_page(Value::array())));
    answer_deck("history-preview", json::to_text(history_preview()));
    // The matching input below sends base revision 3, so a changed card must come back at 4; the
    // builder's own 3 would be refused as changed at the base.
    answer_deck("restore-history-card", json::to_text(with(restored("c1"), "/revision", 4)));
    answer_deck("restore-history-cards",
                json::to_text(Value{{"remote", kRemote}, {"operation_id", kOperation},
                                    {"cards", Value::array({restored("c1")})}}));
    // From here on this local hides the builder of the same name, which is why the answers that
    // call `restored` are made above it.
    const Value restored = restore_item("c1");
    struct Case {
        std::string action;
        Value input;
        std::string target;
        std::string body;
        bool wakes;
    };
    // A null cursor is left out of the query of `history-cards` but sent as an explicit null in
    // the body of `history-selection`. The bodies hold the input's own members and not the pair,
    // since the deck is already named in the path.
    const std::vector<Case> cases = {
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", nullptr}}),
         fmt::format("history-cards?session={}", kSession), "", false},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", "c9"}}),
         fmt::format("history-cards?session={}&after=c9", kSession), "", false},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "c1"}}), "history-preview",
         fmt::format(R"({{"card_id":"c1","session_id":"{}"}})", kSession), false},
        {"history-restore",
         paired(Value{{"session_id", kSession},
                      {"card_id", "c1"},
                      {"operation_id", kOperation},
                      {"base_revision", 3},
                      {"base_generation", nullptr}}),
         "restore-history-card",
         fmt::format(R"({{"base_generation":null,"base_revision":3,"card_id":"c1","operation_id":"{}","session_id":"{}"}})",
                     kOperation, kSession),
         true},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", nullptr}}),
         "history-selection",
         fmt::format(R"({{"after":null,"card_ids":null,"session_id":"{}"}})", kSession), false},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array({restored})}}),
         "restore-history-cards",
         fmt::format(R"({{"cards":[{{"base_generation":null,"base_revision":2,"card_id":"c1"}}],"operation_id":"{}",)"
                     R"("session_id":"{}"}})",
                     kOperation, kSession),
         true},
    };
    feed_woken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + json::to_text(c.input));
        const Value answer = parsed(request(c.action, c.input));
        EXPECT_EQ(answer["context"], context_text());
        // An empty expected body doubles as the sign for GET, so a row that expects a body also
        // expects POST, including the reads that send their input that way.
        EXPECT_EQ(sent().back().method, c.body.empty() ? "GET" : "POST");
        EXPECT_EQ(sent().back().target, deck_path(c.target));
        // Compared as text, which fixes the key order too: the keys are alphabetical although the
        // inputs list `session_id` first.
        EXPECT_EQ(sent().back().body, c.body);
        // Reading the flag in each round resets it for the next, so the wake of a restore cannot
        // spill over into the read that follows it.
        EXPECT_EQ(feed_woken(), c.wakes);
    }
}

TEST_F(HistoryTrashTest, BadHistoryInputIsRefusedBeforeSending) {
    Value repeated = card_ids(2);
    // Turns c0, c1 into c0, c0: the length is fine and each id is well formed, so the repetition
    // is the reason for the refusal.
    repeated[1] = "c0";
    // A valid item taken alone. It is listed twice below to show that one card may not be restored
    // twice in the same request.
    const Value restored{{"card_id", "c1"}, {"base_revision", 2}, {"base_generation", nullptr}};
    // Most rows carry a correct pair, so they fail on their own members. The `history-read` row
    // without one would be allowed as a first page if not for its extra `session_id`, which shows
    // that unknown keys are refused and not ignored. A card id may not contain capitals or start
    // with a hyphen, and a base revision starts at 1.
    const std::vector<std::pair<std::string, Value>> cases = {
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", card_ids(1001)}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", repeated}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", Value::array()}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"card_ids", nullptr}})},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", "C1"}})},
        {"history-cards", paired()},
        {"history-cards", paired(Value{{"session_id", "5A4F7B9D-6E8C-4DAE-9FB1-2C3D4E5F6A7B"}, {"after", nullptr}})},
        {"history-cards", paired(Value{{"session_id", kSession}})},
        {"history-read", paired(Value{{"before", "2"}})},
        {"history-read", Value{{"before", nullptr}, {"session_id", kSession}}},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "-c"}})},
        {"history-restore",
         paired(Value{{"session_id", kSession},
                      {"card_id", "c1"},
                      {"operation_id", kOperation},
                      {"base_revision", 0},
                      {"base_generation", nullptr}})},
        {"history-restore", paired(Value{{"session_id", kSession}, {"card_id", "c1"}, {"operation_id", kOperation},
                                         {"base_revision", 1}, {"base_generation", "g"}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array({restored, restored})}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation},
                      {"cards", Value::array({Value{{"card_id", "c1"}, {"base_revision", 2}, {"x", 1}}})}})},
        {"history-read", Value::array()},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kBadHistory) << action << " " << value;
    // Checked once after the loop: a single request sent by whichever row would show up here.
    EXPECT_TRUE(sent().empty());

    // The accepted side of the limit: 1,000 ids pass where 1,001 were refused above. The empty
    // page is a valid answer, so the service need not return every card that was named.
    answer_deck("history-selection", json::to_text(cards_page(Value::array())));
    EXPECT_EQ(parsed(request("history-selection",
                             paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", card_ids(1000)}})))
                  ["remote"],
              kRemote)
        << "1,000 ids";
}

TEST_F(HistoryTrashTest, TrashSelectionIsAPlainGetAndBadInputIsRefused) {
    answer_deck("trash-selection", json::to_text(trash_selection(0, false)));
    // The selection takes no members besides the pair, and an added `before` is refused further
    // down.
    EXPECT_EQ(parsed(request("trash-selection", paired()))["remote"], kRemote);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "GET");
    EXPECT_EQ(sent()[0].target, deck_path("trash-selection"));
    EXPECT_EQ(sent()[0].body, "");

    answer_deck("trash", json::to_text(trash_page(0)));
    // The trash has the same exception for its first page as the history: a null `before` needs no
    // pair, and the answer hands it back.
    EXPECT_EQ(parsed(request("trash-read", Value{{"before", nullptr}}))["context"], context_text());
    EXPECT_EQ(sent().back().target, deck_path("trash"));
    // The number is 2^53 - 1, the last one below which a double holds every whole number exactly.
    // One more, 9007199254740992, is refused in the table below. The colon goes into the query
    // unescaped.
    EXPECT_EQ(parsed(request("trash-read", paired(Value{{"before", "9007199254740991:c1"}})))["remote"], kRemote);
    EXPECT_EQ(sent().back().target, deck_path("trash?before=9007199254740991:c1"));
    // Requests were already sent above, so the refusals are measured against this count and not
    // against zero.
    const auto before = sent().size();

    const Value card{{"id", "c1"}, {"revision", 2}};
    // A cursor must be plain digits, a colon and a card id, so a missing number, a plus sign or a
    // capital each spoil it. The purge row with `account` lacks the pair as well but still gets
    // the bad-input error, because shape is judged before the pair.
    const std::vector<std::pair<std::string, Value>> cases = {
        {"trash-read", paired(Value{{"before", "9007199254740992:c1"}})},
        {"trash-read", paired(Value{{"before", "12"}})},
        {"trash-read", paired(Value{{"before", ":c1"}})},
        {"trash-read", paired(Value{{"before", "+1:c1"}})},
        {"trash-read", paired(Value{{"before", "1:C1"}})},
        {"trash-selection", paired(Value{{"before", nullptr}})},
        {"trash-preview", paired(Value{{"card_id", "c1"}})},
        {"trash-preview", paired(Value{{"card_id", "c1"}, {"base_revision", 0}})},
        {"trash-restore", paired(Value{{"card_id", "c1"}, {"base_revision", 2}, {"operation_id", "op"}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array()}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card, card})}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({Value{{"id", "c1"}}})}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation},
                                     {"cards", Value::array({Value{{"id", "c1"}, {"revision", 2}, {"x", 1}}})}})},
        {"trash-purge", Value{{"operation_id", kOperation}, {"cards", Value::array({card})}, {"account", "u1"}}},
        {"trash-read", Value("trash")},
        {"trash-read", Value::object()},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kBadTrash) << action << " " << value;
    EXPECT_EQ(sent().size(), before);
    // The same purge without the extra key is well formed, so now the missing pair is what gets
    // reported.
    EXPECT_EQ(request("trash-purge", Value{{"operation_id", kOperation}, {"cards", Value::array({card})}}), kReopenDeck);
    // An empty object is the right shape for this action, unlike for `trash-read`, where it lacks
    // `before`. Hence a different error for the same input.
    EXPECT_EQ(request("trash-selection", Value::object()), kReopenDeck) << "no first-page exception";
    EXPECT_EQ(request("trash-selection", Value{{"remote", kRemote}, {"context", "[1]"}}), kReopenDeck);
    EXPECT_EQ(sent().size(), before);
}

TEST_F(HistoryTrashTest, TrashPreviewMustShowTheCardAsked) {
    const Value input = paired(Value{{"card_id", "c1"}, {"base_revision", 2}});
    // Shows first that the unedited answer passes, so the refusals in the loop come from their
    // edits.
    answer_deck("trash-preview", json::to_text(trash_preview()));
    EXPECT_EQ(parsed(request("trash-preview", input))["card"]["id"], "c1");
    EXPECT_EQ(sent().back().body, R"({"base_revision":2,"card_id":"c1"})");
    // The answer must repeat the card and the revision asked for. Revision 2.0 equals 2 as a
    // number but is written with a fraction, and it is refused because the revision has to be a
    // whole-number value.
    for (const auto& body : {with(trash_preview(), "/card/id", "c2"), with(trash_preview(), "/revision", 3),
                             with(trash_preview(), "/revision", 2.0), with(trash_preview(), "/revision", kRemoved),
                             Value::array({1})}) {
        answer_deck("trash-preview", json::to_text(body));
        EXPECT_EQ(request("trash-preview", input), kIncomplete) << body;
    }
}

TEST_F(HistoryTrashTest, AStudyMemberCanUseNoneOfTheActions) {
    // Replaces the fixture's deck by one with the study role before the requests are made.
    replica_ = seed("study");
    const Value card{{"id", "c1"}, {"revision", 2}};
    // One well-formed input for each of the eleven actions, so that neither shape nor pair can
    // cause the refusal and the role is what remains. A new action needs a row here, as nothing
    // derives this list from the segment table.
    const std::vector<std::pair<std::string, Value>> cases = {
        {"history-read", Value{{"before", nullptr}}},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", nullptr}})},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "c1"}})},
        {"history-restore", paired(Value{{"session_id", kSession},
                                         {"card_id", "c1"},
                                         {"operation_id", kOperation},
                                         {"base_revision", 3},
                                         {"base_generation", nullptr}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", nullptr}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession},
                      {"operation_id", kOperation},
                      {"cards", Value::array({restore_item("c1")})}})},
        {"trash-read", Value{{"before", nullptr}}},
        {"trash-preview", paired(Value{{"card_id", "c1"}, {"base_revision", 2}})},
        {"trash-selection", paired()},
        {"trash-restore", paired(Value{{"card_id", "c1"}, {"base_revision", 2}, {"operation_id", kOperation}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card})}})},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kStudyOnly) << action;
    // The role is judged on the local copy, before the service is asked.
    EXPECT_TRUE(sent().empty());
}

TEST_F(HistoryTrashTest, ARestoreFromTheTrashRefreshesTheLocalCopy) {
    feed_woken();
    // The service answers a trash restore with the whole deck and not just the restored card,
    // which is what lets the local copy be rewritten without a further fetch.
    answer_deck("restore-card", json::to_text(changed_deck()));
    const Value input = paired(Value{{"card_id", "c2"}, {"base_revision", 2}, {"operation_id", kOperation}});
    const Value answer = parsed(request("trash-restore", input));
    // False means that the new deck has already been written locally, so the page need not wait
    // for a sync pass.
    EXPECT_EQ(answer["refreshing"], false) << answer;
    EXPECT_EQ(answer["remote"], kRemote);
    EXPECT_EQ(sent().back().body, fmt::format(R"({{"base_revision":2,"card_id":"c2","operation_id":"{}"}})", kOperation));
    const auto stored = stored_replica();
    ASSERT_TRUE(stored);
    // The stored copy moves from revision 4 to the answer's 5 and holds both cards: the whole deck
    // was replaced, not just the restored card.
    EXPECT_EQ(stored->revision, 5u);
    EXPECT_EQ(stored->cards.size(), 2u);
    // The feed is woken even though the local copy is already current, as happens for every change
    // the service carries out.
    EXPECT_TRUE(feed_woken());
    EXPECT_TRUE(app_.reported().empty());
}

TEST_F(HistoryTrashTest, ARestoreWhoseReplicaWentAwayWaitsForTheChangeFeed) {
    auto held = answer(200, json::to_text(changed_deck()));
    // Holds the answer back before its first bytes, so the test can change the database while the
    // action is waiting.
    held.stall = ScriptedAnswer::Stall::before_head;
    double_.script(deck_path("purge-cards"), held);
    const Value card{{"id", "c1"}, {"revision", 1}};
    auto pending = start("trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card})}}));
    // Without this wait the deletion could come before the action looked up its deck, and the test
    // would exercise the checks made before sending.
    ASSERT_TRUE(wait_for_sent(1));
    with_context([&](AppContext& context) {
        // Removes the row the answer was to be written to. The answer itself is valid, so the
        // write is the step that cannot succeed.
        ASSERT_TRUE(context.sharing_store.execute("DELETE FROM replica"));
    });
    // Must come after the deletion; released earlier, the answer could be stored before the row is
    // gone.
    double_.release();
    const Value answer = parsed(outcome(pending.get()));
    // The purge did happen at the service, so the page gets a success and not an error, with
    // `refreshing` set to say that the local copy is still to follow.
    EXPECT_EQ(answer["refreshing"], true) << answer;
    // The failed local write is reported to the app once, apart from the answer the page receives.
    EXPECT_EQ(app_.reported().size(), 1u);
    // Applying the answer must not bring the removed replica back.
    EXPECT_FALSE(stored_replica());
}

// The path segment each action's request goes to.
std::string segment_of(std::string_view action) {
    // The names do not follow one pattern, so they are listed in full: `trash-restore` goes to
    // `restore-card`, while `history-restore` goes to `restore-history-card`. An action missing
    // here makes `at` throw, which fails the test at once and keeps an answer from being scripted
    // for a wrong path.
    static const std::map<std::string_view, std::string_view> kSegments = {
        {"history-read", "history"},
        {"history-cards", "history-cards"},
        {"history-preview", "history-preview"},
        {"history-restore", "restore-history-card"},
        {"history-selection", "history-selection"},
        {"history-restore-selection", "restore-history-cards"},
        {"trash-read", "trash"},
        {"trash-preview", "trash-preview"},
        {"trash-selection", "trash-selection"},
        {"trash-restore", "restore-card"},
        {"trash-purge", "purge-cards"},
    };
    return std::string(kSegments.at(action));
}

Value ascending_ids(std::size_t count) {
    // Reuses the padded ids of `card_refs`, so the list passes the rule that a page's cards rise
    // in text order. Fifty ids run from c00000 to c00049.
    Value ids = Value::array();
    for (const auto& ref : card_refs(count)) ids.push_back(ref["id"]);
    return ids;
}

TEST_F(HistoryTrashTest, HistoryAnswersAreCheckedToTheKey) {
    const Value read_input{{"before", nullptr}};
    const Value cards_input = paired(Value{{"session_id", kSession}, {"after", nullptr}});
    // The cursor c0 and the named list work together: a returned card has to be one of c1 and c2
    // and has to come after c0.
    const Value selection_input =
        paired(Value{{"session_id", kSession}, {"after", "c0"}, {"card_ids", Value::array({"c1", "c2"})}});
    const Value preview_input = paired(Value{{"session_id", kSession}, {"card_id", "c1"}});
    const Value restore_input = paired(Value{{"session_id", kSession},
                                             {"card_id", "c1"},
                                             {"operation_id", kOperation},
                                             {"base_revision", 2},
                                             {"base_generation", nullptr}});
    // One item has a null base generation and the other a real one, so a single answer can show
    // both that null is allowed and that a given generation must be kept.
    const Value restore_cards_input =
        paired(Value{{"session_id", kSession},
                     {"operation_id", kOperation},
                     {"cards", Value::array({restore_item("c1"), restore_item("c2", kGeneration)})}});
    const Value page = sessions_page(1);
    // A full page holds 50 cards and its `next` must be the last id on it, here c00049. Changing
    // either one gives the refused pages below.
    const Value fifty = cards_page(ascending_ids(50), "c00049");
    const Value selection = cards_page(Value::array({"c1", "c2"}), nullptr, current_state());
    const Value preview = history_preview();
    // The one valid form of a restore that changed nothing: the card is deleted and its revision
    // is still the base, 2. The three edits belong together, and undoing the deletion or raising
    // the revision is refused below.
    const Value unchanged = with(with(with(restored("c1"), "/changed", false), "/deleted", true), "/revision", 2);
    // The second card needs its generation edited because `restore_cards_input` sends one for c2,
    // while the builder puts null.
    const Value both{{"remote", kRemote},
                     {"operation_id", kOperation},
                     {"cards", Value::array({restored("c1"), with(restored("c2"), "/generation", kGeneration)})}};
    // A well-formed id that belongs to neither the session nor the operation, so the rows using it
    // fail on the mismatch and not on the format.
    const Value other_uuid = session_id(7);

    // Rows are grouped by action, with valid answers ahead of the broken ones. A session page may
    // carry `next` when it has 25 sessions and `next` is the last of them: index 24 passes, while
    // index 0, or a page of 24, is refused. A full page without `next` is still valid as the last
    // one. The time bound is the largest a JavaScript date can hold, 8,640,000,000,000,000
    // milliseconds, and the row uses one more.
    const std::vector<PageAnswerCase> cases = {
        {"history-read", read_input, sessions_page(25), true, "25 sessions without next: the last page"},
        {"history-read", read_input, sessions_page(25, session_id(24)), true, "a full page with next"},
        {"history-read", read_input, with(page, "/selection", true), true, "selection passed on"},
        {"history-read", read_input, sessions_page(24, session_id(23)), false, "next on a short page"},
        {"history-read", read_input, sessions_page(25, session_id(0)), false, "next not the last session"},
        {"history-read", read_input, with(page, "/remote", kRemoved), false, "remote missing"},
        {"history-read", read_input, with(page, "/remote", session_id(9)), false, "another deck"},
        {"history-read", read_input, with(sessions_page(2), "/sessions/1/id", session_id(0)), false, "session twice"},
        {"history-read", read_input, with(page, "/sessions/0/id", "00000000-0000-4000-8000-00000000000A"), false,
         "upper-case id"},
        {"history-read", read_input, with(page, "/sessions/0/started", 0), false, "time zero"},
        {"history-read", read_input, with(page, "/sessions/0/updated", 999), false, "updated before started"},
        {"history-read", read_input, with(page, "/sessions/0/expires_at", 2000), false, "expires when updated"},
        {"history-read", read_input, with(page, "/sessions/0/expires_at", 8'640'000'000'000'001), false,
         "time past the last date"},
        {"history-read", read_input, with(page, "/sessions/0/kind", "merge"), false, "unknown kind"},
        {"history-read", read_input, with(page, "/sessions/0/cards", 1001), false, "1,001 cards"},
        {"history-read", read_input, with(page, "/sessions/0/others", kRemoved), false, "flag missing"},
        {"history-read", read_input, with(page, "/sessions/0/changed_by", ""), false, "empty name"},
        {"history-read", read_input, with(page, "/sessions/0/changed_by", std::string(81, 'a')), false, "long name"},
        {"history-read", read_input, with(page, "/usage/trimmed_at", kRemoved), false, "usage key missing"},
        {"history-read", read_input, with(page, "/limits/idle_ms", 0), false, "limit zero"},
        {"history-read", read_input, with(page, "/selection", "yes"), false, "selection not a flag"},

        {"history-cards", cards_input, fifty, true, "a full page with next"},
        {"history-cards", cards_input, with(fifty, "/next", "c00048"), false, "next not the last card"},
        {"history-cards", cards_input, cards_page(ascending_ids(49), "c00048"), false, "next on a short page"},
        {"history-cards", cards_input, cards_page(Value::array({"c2", "c1"})), false, "descending"},
        {"history-cards", cards_input, cards_page(Value::array({"c1", "c1"})), false, "repeated"},
        {"history-cards", cards_input, with(cards_page(Value::array({"c1"})), "/cards/0/existed", false), false,
         "never existed but has a preview"},
        {"history-cards", cards_input, with(cards_page(Value::array({"c1"})), "/cards/0/preview", std::string(161, 'p')),
         false, "long preview"},
        {"history-cards", cards_input, with(cards_page(Value::array()), "/session", other_uuid), false,
         "another session"},

        {"history-selection", selection_input, selection, true, "named cards after c0"},
        {"history-selection", selection_input, cards_page(Value::array({"c1", "c3"}), nullptr, current_state()), false,
         "a card not named"},
        {"history-selection", selection_input, cards_page(Value::array({"c0"}), nullptr, current_state()), false,
         "a card not after the cursor"},
        {"history-selection", selection_input, cards_page(Value::array({"c1"})), false, "current missing"},
        {"history-selection", selection_input,
         cards_page(Value::array({"c1"}), nullptr, with(current_state(), "/draft", true)), false,
         "draft without generation"},

        {"history-preview", preview_input, preview, true, "both versions"},
        {"history-preview", preview_input, with(with(preview, "/existed", false), "/card", nullptr), true,
         "a card that did not exist"},
        {"history-preview", preview_input, with(preview, "/existed", false), false, "did not exist, with a card"},
        {"history-preview", preview_input, with(preview, "/card", card_of_size("c1", 65'537)), false, "card too large"},
        {"history-preview", preview_input, with(preview, "/card", word_card("c2")), false, "another card"},
        {"history-preview", preview_input, with(preview, "/language", "no tag!"), false, "bad language"},
        {"history-preview", preview_input, with(preview, "/format", 99), false, "deck does not load"},
        {"history-preview", preview_input, with(preview, "/current/card", nullptr), false, "current card missing"},
        {"history-preview", preview_input, with(preview, "/session", other_uuid), false, "another session"},

        {"history-restore", restore_input, unchanged, true, "unchanged and deleted at the base revision"},
        {"history-restore", restore_input, restored("c1"), true, "changed: one past the base"},
        {"history-restore", restore_input, with(restored("c1"), "/revision", 2), false, "changed at the base"},
        {"history-restore", restore_input, with(unchanged, "/revision", 3), false, "unchanged past the base"},
        {"history-restore", restore_input, with(unchanged, "/deleted", false), false, "neither changed nor deleted"},
        {"history-restore", restore_input, with(restored("c1"), "/draft", true), false, "draft without generation"},
        {"history-restore", restore_input, restored("c2"), false, "another card"},
        {"history-restore", restore_input, with(restored("c1"), "/operation_id", other_uuid), false,
         "another operation"},

        {"history-restore-selection", restore_cards_input, both, true, "both cards"},
        {"history-restore-selection", restore_cards_input, with(both, "/cards/1", restored("c1")), false,
         "a card twice"},
        {"history-restore-selection", restore_cards_input, with(both, "/cards/1", restored("c3")), false,
         "a card not asked for"},
        {"history-restore-selection", restore_cards_input, with(both, "/cards/1", kRemoved), false, "fewer cards"},
        {"history-restore-selection", restore_cards_input, with(both, "/cards/1/generation", nullptr), false,
         "the base generation lost"},
        {"history-restore-selection", restore_cards_input, with(both, "/cards/0", "c1"), false, "not an object"},
        {"history-restore-selection", restore_cards_input, with(both, "/operation_id", other_uuid), false,
         "another operation"},
    };
    // Both restores change the deck at the service, so their refused answers are expected to wake
    // the feed as well.
    expect_checked_answers(cases, {"history-restore", "history-restore-selection"});

    // Runs the accepted answer once more because the table checks the pair and the dropped keys
    // but not the contents.
    answer_deck("restore-history-cards", json::to_text(both));
    const Value answer = parsed(request("history-restore-selection", restore_cards_input));
    // Whole-object equality shows what is stripped from an item: its `remote`, `operation_id` and
    // `secret` are gone, and the operation is named once at the top of the answer.
    EXPECT_EQ(answer["cards"][1],
              (Value{{"card_id", "c2"}, {"changed", true}, {"revision", 3}, {"deleted", false}, {"draft", false},
                     {"generation", kGeneration}}));
    EXPECT_EQ(answer["operation_id"], kOperation);
}

TEST_F(HistoryTrashTest, TrashAnswersAreCheckedToTheKey) {
    const Value read_input{{"before", nullptr}};
    const Value preview_input = paired(Value{{"card_id", "c1"}, {"base_revision", 2}});
    const Value restore_input = paired(Value{{"card_id", "c2"}, {"base_revision", 2}, {"operation_id", kOperation}});
    // The purged card c00000 is not in the answered deck, as is right after a purge. The accepted
    // run at the end of the test uses the same input.
    const Value purge_input = paired(Value{{"operation_id", kOperation}, {"cards", card_refs(1)}});
    const Value page = trash_page(1);
    const Value deck = changed_deck();

    // A trash cursor is checked for its form but not against the page: 12:c1 passes although the
    // page ends with c00000, unlike in the history. `more` is allowed with exactly 10,000 cards
    // and refused with 9,999. The restore and purge rows are all refusals, because an accepted one
    // would write revision 5 and spoil the check after the table.
    const std::vector<PageAnswerCase> cases = {
        {"trash-read", read_input, trash_page(50), true, "a full page"},
        {"trash-read", read_input, with(page, "/cards/0/deleted_by", nullptr), true, "deleted by nobody named"},
        {"trash-read", read_input, with(page, "/cards/0/deleted_at", nullptr), true, "no deletion time"},
        {"trash-read", read_input, with(page, "/next", "12:c1"), true, "a cursor"},
        {"trash-read", read_input, trash_page(51), false, "51 entries"},
        {"trash-read", read_input, with(page, "/role", "study"), false, "a study role"},
        {"trash-read", read_input, with(page, "/cards/0/deleted_by", ""), false, "empty name"},
        {"trash-read", read_input, with(page, "/cards/0/deleted_at", kRemoved), false, "deletion time missing"},
        {"trash-read", read_input, with(page, "/cards/0/expires_at", kRemoved), false, "expiry missing"},
        {"trash-read", read_input, with(page, "/cards/0/preview", std::string(161, 'p')), false, "long preview"},
        {"trash-read", read_input, with(page, "/cards/0/draft", "no"), false, "draft not a flag"},
        {"trash-read", read_input, with(trash_page(2), "/cards/1/id", "c00000"), false, "a card twice"},
        {"trash-read", read_input, with(page, "/next", "c1"), false, "a cursor without a number"},
        {"trash-read", read_input, with(page, "/next", kRemoved), false, "next missing"},
        {"trash-read", read_input, with(page, "/usage/bytes", kRemoved), false, "usage key missing"},
        {"trash-read", read_input, with(page, "/limits/cards", 0), false, "limit zero"},
        {"trash-read", read_input, with(page, "/remote", kRemoved), false, "remote missing"},

        {"trash-selection", paired(), trash_selection(0, false), true, "nothing in the trash"},
        {"trash-selection", paired(), trash_selection(3, false), true, "three cards"},
        {"trash-selection", paired(), trash_selection(10'000, true), true, "a full selection with more"},
        {"trash-selection", paired(), with(trash_selection(0, false), "/earliest_expiry", 5), false,
         "an expiry without cards"},
        {"trash-selection", paired(), with(trash_selection(3, false), "/latest_expiry", nullptr), false,
         "no expiry with cards"},
        {"trash-selection", paired(), with(trash_selection(3, false), "/latest_expiry", 4), false,
         "latest before earliest"},
        {"trash-selection", paired(), trash_selection(9'999, true), false, "more on a short selection"},
        {"trash-selection", paired(), with(trash_selection(3, false), "/cards/0/x", 1), false, "a third key"},
        {"trash-selection", paired(), with(trash_selection(0, false), "/latest_expiry", kRemoved), false,
         "expiry missing"},

        {"trash-preview", preview_input, trash_preview(with(word_card("c1"), "/text", std::string(2000, 'w'))), true,
         "the longest card text"},
        {"trash-preview", preview_input, trash_preview(card_of_size("c1", 65'537)), false, "card too large"},
        {"trash-preview", preview_input, with(trash_preview(), "/language", "no tag!"), false, "bad language"},
        {"trash-preview", preview_input, with(trash_preview(), "/format", "x"), false, "deck does not load"},
        {"trash-preview", preview_input, with(trash_preview(), "/draft", kRemoved), false, "draft missing"},

        {"trash-restore", restore_input, with(deck, "/card_revisions/c2", kRemoved), false, "a revision short"},
        {"trash-restore", restore_input, with(deck, "/card_revisions/c3", 1), false, "a revision over"},
        {"trash-restore", restore_input, with(deck, "/card_revisions/c2", 0), false, "revision zero"},
        {"trash-restore", restore_input, with(deck, "/id", session_id(9)), false, "another deck"},
        {"trash-restore", restore_input, with(deck, "/sharing/role", "study"), false, "a study role"},
        {"trash-restore", restore_input, with(deck, "/revision", kRemoved), false, "revision missing"},
        {"trash-purge", purge_input, with(deck, "/deck/cards/1/id", "c1"), false, "a card twice"},
        {"trash-purge", purge_input, with(deck, "/deck/cards/1/kind", "other"), false, "deck does not load"},
    };
    expect_checked_answers(cases, {"trash-restore", "trash-purge"});
    const auto stored = stored_replica();
    ASSERT_TRUE(stored);
    // Revision 4 is what the fixture stored. It shows that a bad deck is turned down as a whole
    // before the local copy is touched.
    EXPECT_EQ(stored->revision, 4u) << "a refused answer writes nothing";
    // A refused answer is told to the page through its error and is not reported to the app as a
    // failed local write.
    EXPECT_TRUE(app_.reported().empty());

    // The unedited deck is accepted now, so the refusals above came from the edits made to it.
    answer_deck("purge-cards", json::to_text(deck));
    const Value purged = parsed(request("trash-purge", purge_input));
    // The page receives the ids of the cards left in the deck and not their contents.
    EXPECT_EQ(purged["cards"], Value::array({"c1", "c2"}));
    EXPECT_EQ(purged["revision"], 5);
    EXPECT_EQ(purged["refreshing"], false);
}

TEST_F(HistoryTrashTest, TrashInputsAtTheirBounds) {
    answer_deck("trash", json::to_text(trash_page(0)));
    // A hyphen is allowed inside a card id, whereas an id starting with one is refused in the
    // history tests.
    EXPECT_EQ(parsed(request("trash-read", paired(Value{{"before", "12:ab-1"}})))["remote"], kRemote);
    EXPECT_EQ(sent().back().target, deck_path("trash?before=12:ab-1"));
    // The value is just 1, but the number is limited in length too: the largest accepted cursor,
    // 9007199254740991, has 16 digits.
    EXPECT_EQ(request("trash-read", paired(Value{{"before", "00000000000000001:c1"}})), kBadTrash) << "17 digits";
    // The all-zero id has the right layout and lower-case digits but is still refused as an
    // operation id.
    EXPECT_EQ(request("trash-restore", paired(Value{{"card_id", "c1"},
                                                    {"base_revision", 2},
                                                    {"operation_id", "00000000-0000-0000-0000-000000000000"}})),
              kBadTrash);
    EXPECT_EQ(request("trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", card_refs(10'001)}})),
              kBadTrash);
    // Accounts for the valid read at the top, so none of the three refused inputs was sent.
    EXPECT_EQ(sent().size(), 1u);

    answer_deck("purge-cards", json::to_text(changed_deck()));
    // The accepted side of the purge limit, one card below the refused 10,001.
    const Value cards = card_refs(10'000);
    EXPECT_EQ(parsed(request("trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", cards}})))["revision"],
              5);
    // The body must carry the full list in the order given, so a large purge is neither cut short
    // nor split.
    EXPECT_EQ(parsed(sent().back().body)["cards"], cards);
}

TEST_F(HistoryTrashTest, HistoryInputsAtTheirBounds) {
    // A valid item with its null generation present. The rows edit it one member at a time, so a
    // missing `base_generation` and an unknown key are each shown to be enough for a refusal.
    const Value item = restore_item("c1");
    const std::vector<Value> cases = {
        paired(Value{{"session_id", kSession}, {"operation_id", kOperation},
                     {"cards", Value::array({with(item, "/base_generation", kRemoved)})}}),
        paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array({with(item, "/x", 1)})}}),
        paired(Value{{"session_id", kSession}, {"operation_id", "00000000-0000-0000-0000-000000000000"},
                     {"cards", Value::array({item})}}),
        paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array()}}),
    };
    // These rows all carry a correct pair, so the error can come from the selection or the
    // operation id alone.
    for (const auto& input : cases) EXPECT_EQ(request("history-restore-selection", input), kBadHistory) << input;
    EXPECT_EQ(request("history-read", paired(Value{{"before", "5A4F7B9D-6E8C-4DAE-9FB1-2C3D4E5F6A7B"}})), kBadHistory);
    // As with operation ids, the all-zero id is refused as a cursor.
    EXPECT_EQ(request("history-read", paired(Value{{"before", "00000000-0000-0000-0000-000000000000"}})), kBadHistory);
    EXPECT_TRUE(sent().empty());
}

// Between the request and its answer the deck stops being one the member may edit: the answer is
// dropped with the guard's error and nothing is woken.
TEST_F(HistoryTrashTest, AnAnswerToADeckThatChangedMeanwhileIsDropped) {
    // Describes one way the deck can stop being editable: `change` brings it about and `code` is
    // the start of the error expected for it.
    struct Case {
        std::string note;
        std::function<void()> change;  // takes the context lock itself (seed does)
        std::string code;
    };
    const std::vector<Case> changes = {
        {"turned study", [this] { seed("study"); }, "permission-denied"},
        {"leave started",
         [this] {
             with_context([&](AppContext& context) {
                 // Works on the `replica_` of the current round: the lambda captures `this` and
                 // runs after the loop has seeded again, not when the table is built.
                 ASSERT_TRUE(
                     managed::begin_retention(context.sharing_store, replica_, managed::RetentionAction::Leave, false, 0));
             });
         },
         "leaving-deck"},
        {"review pending",
         [this] {
             with_context([&](AppContext& context) {
                 // Inserting the row is enough to raise the guard; no review has to run.
                 ASSERT_TRUE(context.sharing_store.execute(
                     "INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase) VALUES ('op','" +
                     library_root_.string() + "','local-deck','u1','" + std::string(kRemote) + "','p','s',1,'ready')"));
             });
         },
         "review-pending"},
    };
    // One action from each family, with answers that would be accepted if the deck had stayed as
    // it was. The drop is therefore due to the change and not to the answer.
    const std::vector<std::tuple<std::string, Value, Value>> actions = {
        {"history-read", Value{{"before", nullptr}}, sessions_page(0)},
        {"trash-preview", paired(Value{{"card_id", "c1"}, {"base_revision", 2}}), trash_preview()},
    };
    for (const auto& change : changes) {
        for (const auto& [action, input, body] : actions) {
            SCOPED_TRACE(change.note + " " + action);
            // Undoes what earlier rounds left behind. A remaining row in either table would block
            // the next round before its request is sent, and the wait below would fail.
            with_context([](AppContext& context) {
                ASSERT_TRUE(context.sharing_store.execute("DELETE FROM review_apply"));
                ASSERT_TRUE(context.sharing_store.execute("DELETE FROM retention"));
            });
            // Returns the deck to an editable role after the study round. The preview's pair was
            // made before the loop and is still accepted after this new seed.
            replica_ = seed("owner");
            auto held = answer(200, json::to_text(body));
            held.stall = ScriptedAnswer::Stall::before_head;
            double_.script(deck_path(segment_of(action)), held);
            // The double keeps its list of requests across the six rounds, so each round waits for
            // one more than it found.
            const auto before = sent().size();
            auto pending = start(action, input);
            // Makes sure the deck passed the check made before sending; what follows tests the
            // second check, made when the answer arrives.
            ASSERT_TRUE(wait_for_sent(before + 1));
            // Has to happen between the wait and the release, while the action is waiting on the
            // double.
            change.change();
            double_.release();
            // The qualified name is needed because the local variable is already in scope in its
            // own initializer and would hide the fixture's function.
            const auto outcome = HistoryTrashTest::outcome(pending.get());
            // Compares the code and its separator and leaves the wording of the message open.
            EXPECT_TRUE(outcome.starts_with(change.code + ": ")) << outcome;
            EXPECT_FALSE(feed_woken());
        }
    }
}

TEST_F(HistoryTrashTest, ARequestWaitsTenSecondsForTheSharingPermit) {
    // The permit stays with `held` until the end of the test, so the action cannot get one however
    // long it waits.
    auto held = service_->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    auto pending = start("history-read", Value{{"before", nullptr}});
    // The action must already be waiting for the permit when the clock moves. If it began its wait
    // afterwards, its ten seconds would count from the new time and the test would hang.
    app_.runtime().wait_idle();
    // Moves the test's clock, so the time limit passes without a real wait.
    clock_.advance(std::chrono::seconds(10));
    EXPECT_EQ(outcome(pending.get()), "busy: Shared decks are syncing. Try again in a moment.");
    // The permit is needed before sending, so giving up leaves no request behind.
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace fernwick::testing
