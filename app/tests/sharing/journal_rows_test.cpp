// The guards of a shared deck and the store rows they read and write, on the real store file.
#include <gtest/gtest.h>

#include <algorithm>

#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/sqlite.hpp"
#include "journal_fixture.hpp"
#include "sharing_messages.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace managed = fernwick_core::managed;
namespace sharing = fernwick::sharing;

constexpr std::string_view kFolderChanged = "not-found: The library folder changed before this request finished.";
constexpr std::string_view kLeaving = "leaving-deck: this shared deck is finishing a leave or stop-sharing request";
constexpr std::string_view kGone = "server: the shared deck changed before this operation completed";

// Reduces a Checked to one string, "ok" or the failure's text, so that success and failure fit the
// same EXPECT_EQ and a mismatch prints the actual error. The value is dropped; tests that need it
// keep the Checked.
template <class T>
std::string outcome(const sharing::Checked<T>& result) {
    return result ? "ok" : failure_text(result.error());
}

class JournalRowsTest : public JournalTest {
protected:
    // Runs body inside the context callback and carries its answer out. The optional spares the
    // result type a default constructor, and the final dereference relies on with_open_context
    // having run the callback before it returns. The answer outlives the callback, so it must not
    // point into the context.
    template <class Body>
    auto in_context(Body&& body) {
        std::optional<decltype(body(std::declval<AppContext&>()))> result;
        with_open_context([&](AppContext& context) { result.emplace(body(context)); });
        return std::move(*result);
    }
    std::string current(const managed::Replica& replica) {
        return outcome(in_context([&](AppContext& context) { return sharing::require_current_replica(context, replica); }));
    }
    sharing::Checked<managed::Retention> begin(const managed::Replica& replica, managed::RetentionAction action,
                                               bool keep, std::uint32_t drafts) {
        return in_context([&](AppContext& context) { return sharing::begin_retention(context, replica, action, keep, drafts); });
    }
    // The id goes into the SQL text unescaped, so it must not contain a quote.
    std::int64_t sequence_of(const std::string& id) {
        return number(fmt::format("SELECT sequence FROM retention WHERE id='{}'", id));
    }
};

// Seeds one deck per role or blocking state, then asks the same guard about records of them. The
// expected text shows not just a refusal but which check gave it.
TEST_F(JournalRowsTest, CurrentReplicaNeedsTheFolderTheDeckAndAnEditRole) {
    const std::vector<std::string> locals = {"owned", "studied", "roleless", "numbered", "leaving", "reviewing"};
    auto remote_of = [&](std::string_view local) {
        // The remote id follows from the position in locals: "owned" at index 0 gets remote_id(1),
        // "reviewing" at index 5 gets remote_id(6). A name outside the list, such as "unshared",
        // finds the end and gets remote_id(7), which no deck seeded here uses.
        return remote_id(static_cast<int>(std::ranges::find(locals, local) - locals.begin()) + 1);
    };
    seed("acc", remote_of("owned"), "owned", Value{{"role", "owner"}});
    seed("acc", remote_of("studied"), "studied", Value{{"role", "study"}});
    seed("acc", remote_of("roleless"), "roleless", Value::object());
    seed("acc", remote_of("numbered"), "numbered", Value{{"role", 3}});
    const auto leaving = seed("acc", remote_of("leaving"), "leaving", Value{{"role", "edit"}});
    ASSERT_TRUE(begin(leaving, managed::RetentionAction::Leave, false, 0));
    journal(review_id(1), leaving, "ready");  // a pending review too: the leave is named first
    const auto reviewing = seed("acc", remote_of("reviewing"), "reviewing", Value{{"role", "edit"}});
    journal(review_id(2), reviewing, "sent");

    // Builds the record a caller would hold. Path and remote are derived again to agree with the
    // seeded deck, and then change spoils a single field; without that agreement the role and
    // review cases could be refused as wrong-account instead.
    auto with = [&](std::string local, auto change) {
        managed::Replica replica = deck_;
        replica.local = local;
        replica.path = root_ / (local + ".json");
        replica.remote = local == deck_.local ? deck_.remote : remote_of(local);
        change(replica);
        return replica;
    };
    auto same = [](managed::Replica&) {};
    const std::string denied = "permission-denied: You can study this deck, but cannot edit it.";
    struct Case {
        std::string label;
        managed::Replica replica;
        std::string expected;
    };
    // The three wrong-account rows alter path, remote and account one at a time, which shows that
    // each is compared by itself. A deck with no replica at all gets a different code.
    const std::vector<Case> cases = {
        {"edit", deck_, "ok"},
        {"owner", with("owned", same), "ok"},
        {"study", with("studied", same), denied},
        {"no role", with("roleless", same), denied},
        {"a role that is not text", with("numbered", same), denied},
        {"leaving with a pending review", with("leaving", same), std::string(kLeaving)},
        {"a pending review", with("reviewing", same),
         "review-pending: this shared deck has reviewed changes awaiting confirmation"},
        {"moved file", with("deck-a", [&](managed::Replica& r) { r.path = root_ / "moved.json"; }),
         "wrong-account: This shared deck changed before the request finished."},
        {"another shared deck", with("deck-a", [](managed::Replica& r) { r.remote = kRemoteB; }),
         "wrong-account: This shared deck changed before the request finished."},
        {"another account", with("deck-a", [](managed::Replica& r) { r.account = "other"; }),
         "wrong-account: This shared deck changed before the request finished."},
        {"no replica", with("unshared", same), "invalid-response: Incomplete shared deck response."},
    };
    for (const auto& c : cases) EXPECT_EQ(current(c.replica), c.expected) << c.label;

    // Through the recheck wrapper, a new session is refused before anything else.
    EXPECT_EQ(outcome(sharing::check_current_replica(app_, session(), deck_)), "ok");
    // The old session is taken before a second sign-in as "acc", the account the decks are seeded
    // under. What makes it stale is the new sign-in, not a different account name.
    const auto before = session();
    sign_in("acc");
    EXPECT_EQ(outcome(sharing::check_current_replica(app_, before, deck_)), "cancelled: The signed-in account changed.");
}

// The retention row is opened and read while the folder is still the right one, because confirm
// and delete need a row to be called with.
TEST_F(JournalRowsTest, ASwitchedFolderFailsEveryGuardBeforeTheStoreIsRead) {
    ASSERT_TRUE(begin(deck_, managed::RetentionAction::Leave, false, 0));
    auto retention = in_context([&](AppContext& context) { return sharing::read_open_retention(context, deck_.local); });
    // The outer value says that the read worked, the inner one that an open row was found. Both
    // must hold before the double dereference below.
    ASSERT_TRUE(retention && *retention);
    switch_library();
    // A store without tables: any read of it would fail with the store's own error.
    with_open_context([](AppContext& context) {
        auto empty = fernwick_core::sqlite::Connection::open(":memory:");
        ASSERT_TRUE(empty);
        context.sharing_store = std::move(*empty);
    });
    EXPECT_EQ(current(deck_), kFolderChanged);
    EXPECT_EQ(outcome(begin(deck_, managed::RetentionAction::Leave, false, 0)), kFolderChanged);
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::confirm_retention(context, **retention); })),
              kFolderChanged);
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::delete_retention(context, **retention); })),
              kFolderChanged);
}

// Follows retention rows through their stages: unconfirmed, confirmed, completed, withdrawn. An
// open row blocks a different request for its deck; a completed one no longer does, but its
// sequence number stays used.
TEST_F(JournalRowsTest, RetentionRowsAreOnePerDeckAndMoveOneWay) {
    const auto first = begin(deck_, managed::RetentionAction::Leave, true, 2);
    ASSERT_TRUE(first) << failure_text(first.error());
    EXPECT_EQ(sequence_of(first->id), 1);
    EXPECT_EQ(first->accepted_drafts, 2u);

    // The same request again takes the new count while unconfirmed.
    const auto again = begin(deck_, managed::RetentionAction::Leave, true, 5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->accepted_drafts, 5u);
    EXPECT_EQ(number("SELECT count(*) FROM retention"), 1);

    // Another action or keep flag is refused while the row is open.
    EXPECT_EQ(outcome(begin(deck_, managed::RetentionAction::Stop, true, 5)), kLeaving);
    EXPECT_EQ(outcome(begin(deck_, managed::RetentionAction::Leave, false, 5)), kLeaving);

    // Confirmed, it keeps its count and can no longer be withdrawn.
    ASSERT_TRUE(in_context([&](AppContext& context) { return sharing::confirm_retention(context, *again); }));
    // Asks for 9 drafts against the confirmed row. The call succeeds as a repeat but answers with
    // the stored 5, so a caller must take the count from the result.
    const auto confirmed = begin(deck_, managed::RetentionAction::Leave, true, 9);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->accepted_drafts, 5u);
    EXPECT_TRUE(confirmed->confirmed);
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::delete_retention(context, *confirmed); })),
              kLeaving);
    EXPECT_EQ(number("SELECT count(*) FROM retention"), 1);

    // Sequences count on across decks and past completed rows.
    const auto other = seed("acc", kRemoteB, "deck-b", Value{{"role", "edit"}});
    // This is the first row of deck-b, yet it gets 2: the numbers run over the whole table, not
    // per deck.
    const auto second = begin(other, managed::RetentionAction::Stop, false, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(sequence_of(second->id), 2);
    // Writes completion straight into the store to close the row without the steps that lead
    // there. A different action is then accepted for the same deck, with a new id and number 3.
    sql(fmt::format("UPDATE retention SET confirmed=1,completed=1 WHERE id='{}'", second->id));
    const auto third = begin(other, managed::RetentionAction::Leave, false, 0);
    ASSERT_TRUE(third);
    EXPECT_NE(third->id, second->id);
    EXPECT_EQ(sequence_of(third->id), 3);

    // An unconfirmed row is withdrawn once; then it is gone.
    ASSERT_TRUE(in_context([&](AppContext& context) { return sharing::delete_retention(context, *third); }));
    // third still holds the values read before the delete, so both calls name a row that no longer
    // exists. The answer differs from the kLeaving that a confirmed row gives.
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::delete_retention(context, *third); })), kGone);
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::confirm_retention(context, *third); })), kGone);
}

// Knowing an id is not enough to load an entry: its row must also agree with the deck's replica on
// account and path. A mismatch gives the same answer as an unknown id.
TEST_F(JournalRowsTest, ReviewEntriesLoadOnlyForTheirDeck) {
    journal(review_id(1), deck_, "sent");
    auto load = [&](std::string local, std::string id) {
        return outcome(in_context([&](AppContext& context) { return sharing::load_review_apply(context, local, id); }));
    };
    EXPECT_EQ(load(deck_.local, review_id(1)), "ok");
    EXPECT_EQ(load(deck_.local, review_id(9)), kExpired);
    EXPECT_EQ(load("unshared", review_id(1)), kExpired);
    sql(fmt::format("UPDATE review_apply SET account='other' WHERE id='{}'", review_id(1)));
    EXPECT_EQ(load(deck_.local, review_id(1)), kExpired);
    // Sets the account back in the same statement, which leaves the moved path as the one
    // difference.
    sql(fmt::format("UPDATE review_apply SET account='acc',path='{}' WHERE id='{}'", (root_ / "moved.json").string(),
                    review_id(1)));
    EXPECT_EQ(load(deck_.local, review_id(1)), kExpired);
}

// A settled review is found either as a complete journal row or as a proof. The later settled_at
// wins, and source_kept in the result tells here which of the two was picked.
TEST_F(JournalRowsTest, LatestSettledReviewPrefersTheJournalOnATie) {
    auto latest = [&] {
        return in_context([&](AppContext& context) { return sharing::latest_settled_review(context, deck_.local); });
    };
    auto none = latest();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    journal(review_id(1), deck_, "complete", fmt::format("automatic_policy='{}',settled_at=500", kPolicy));
    proof(review_id(2), deck_, 500);
    auto tie = latest();
    ASSERT_TRUE(tie && *tie);
    EXPECT_EQ((*tie)->first, review_id(1));
    EXPECT_TRUE((*tie)->second.source_kept);

    // At 501 against the journal's 500 the proof wins, so the journal is preferred for equal times
    // alone.
    proof(review_id(3), deck_, 501);
    auto later = latest();
    ASSERT_TRUE(later && *later);
    EXPECT_EQ((*later)->first, review_id(3));
    EXPECT_FALSE((*later)->second.source_kept);

    // Made for another shared deck or another file of the same deck: none, not an error.
    for (const auto& assignment : {fmt::format("remote='{}'", kRemoteB), fmt::format("path='{}'", (root_ / "old.json").string())}) {
        // The earlier reviews still match the deck and could be found instead of review 4.
        sql("DELETE FROM review_proof");
        sql("DELETE FROM review_payload");
        sql("DELETE FROM review_apply");
        journal(review_id(4), deck_, "complete", fmt::format("automatic_policy='{}',settled_at=9,{}", kPolicy, assignment));
        auto other = latest();
        ASSERT_TRUE(other) << failure_text(other.error());
        EXPECT_FALSE(*other) << assignment;
    }
    // A deck with no replica is an error, while a deck that merely has no settled review gave an
    // empty value above.
    EXPECT_EQ(outcome(in_context([&](AppContext& context) { return sharing::latest_settled_review(context, "unshared"); })),
              kExpired);
}

TEST_F(JournalRowsTest, FileSyncTokenOfTheDeck) {
    auto token = [&](std::string local) {
        return in_context([&](AppContext& context) { return sharing::read_file_sync_token(context, local); });
    };
    auto absent = token(deck_.local);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    sql(fmt::format("INSERT INTO file_sync(root,local,account,remote,path,token) VALUES ('{}','{}','acc','{}','{}','{}')",
                    root_.string(), deck_.local, deck_.remote, deck_.path.string(), kPolicy));
    auto present = token(deck_.local);
    ASSERT_TRUE(present && *present);
    EXPECT_EQ(**present, kPolicy);
    // The same split as for settled reviews: no token is an empty value, no replica is an error.
    EXPECT_EQ(outcome(token("unshared")), kExpired);
}

}  // namespace
}  // namespace fernwick::testing
