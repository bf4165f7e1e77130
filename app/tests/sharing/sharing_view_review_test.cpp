// The sharing view's review and last-share members, from journal rows and proofs written into the
// real store file.
#include <gtest/gtest.h>

#include "fernwick_core/managed/file_sync.hpp"
#include "journal_fixture.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

// Uses one editable, live deck of "acc" with file sync available. Tests add journal rows or proofs
// for it and check which members of the view change.
class SharingViewReviewTest : public JournalTest {
protected:
    SharingViewReviewTest() {
        deck_ = seed("acc", kRemoteA, "deck-a", Value{{"role", "edit"}, {"file_sync", 1}, {"live", true}});
    }

    Value view() {
        const Reply reply = call("sharing_request", R"({"action":"view","deck":"deck-a"})");
        EXPECT_TRUE(reply.ok) << reply.json;
        auto value = json::parse_value(reply.json);
        return value ? *value : Value();
    }
    // Updates deck_ along with its row, so later journal rows and store calls use the same
    // replica.
    void set_role(const std::string& role) {
        deck_.view["role"] = role;
        with_open_context([&](AppContext& context) {
            ASSERT_TRUE(managed::update_replica_metadata(context.sharing_store, deck_));
        });
    }
    void switch_file_sync_on() {
        with_open_context([&](AppContext& context) {
            ASSERT_TRUE(managed::switch_file_sync_on(context.sharing_store, deck_, std::nullopt));
        });
    }
};

TEST_F(SharingViewReviewTest, APendingReviewStopsLiveEditingAndNamesTheFileSyncState) {
    struct Case {
        std::string name;
        std::string assignments;  // on a ready journal row
        bool file_sync;
        std::string role;
        std::string file_state;
    };
    // A journal row that carries the policy counts as an automatic review. Without it the review
    // is manual, and that alone decides between "sharing" and "paused".
    const std::string automatic = fmt::format("automatic_policy='{}'", kPolicy);
    const Case cases[] = {
        {"automatic review while sharing files", automatic, true, "edit", "sharing"},
        {"manual review while sharing files", "", true, "edit", "paused"},
        {"manual review without file sharing", "", false, "edit", "off"},
        {"automatic review of a member who now studies", automatic, true, "study", "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses review_id(1) and the same deck again, so rows left by the case before
        // would clash or change the result.
        sql("DELETE FROM review_payload");
        sql("DELETE FROM review_apply");
        sql("DELETE FROM file_sync");
        // The last case needs file sync switched on as an editor and the role lowered afterwards,
        // so each round starts from "edit".
        set_role("edit");
        if (c.file_sync) switch_file_sync_on();
        set_role(c.role);  // a member whose role changed keeps the switch
        journal(review_id(1), deck_, "ready", c.assignments);

        const Value shown = view();
        EXPECT_EQ(shown["review"]["operation_id"], review_id(1));
        EXPECT_EQ(shown["review"]["pending"], true);
        // The seeded view is live. The pending review turns that off in each case, whatever the
        // file sync state is.
        EXPECT_EQ(shown["live"], false);
        EXPECT_EQ(shown["file_sync"]["state"], c.file_state);
    }
}

TEST_F(SharingViewReviewTest, ASettledReviewIsShownButLeavesLiveEditingOn) {
    switch_file_sync_on();
    journal(review_id(1), deck_, "refused");
    const Value shown = view();
    EXPECT_EQ(shown["review"]["state"], "refused");
    EXPECT_EQ(shown["review"]["pending"], false);
    // "refused" is a final state, so the review is still shown but does not hold back live
    // editing. File sync goes back to "checking".
    EXPECT_EQ(shown["live"], true);
    EXPECT_EQ(shown["file_sync"]["state"], "checking");
}

TEST_F(SharingViewReviewTest, LastSharedIsTheLatestSettledAutomaticReviewOfTheSignedInAccount) {
    // The baseline without proofs: both members are null.
    EXPECT_EQ(view()["file_sync"]["last_shared"], nullptr);
    EXPECT_EQ(view()["review"], nullptr);

    // The times are 500 and 900, so the second proof is the latest and its id and time are
    // expected.
    proof(review_id(1), deck_, 500);
    proof(review_id(2), deck_, 900);
    const Value shared = view()["file_sync"]["last_shared"];
    EXPECT_EQ(shared, (Value{{"operation_id", review_id(2)}, {"changes", 2}, {"at", 900}}));

    // The proofs belong to the deck's account, so another account or no session gets null although
    // the rows are still there.
    sign_in("someone-else");
    EXPECT_EQ(view()["file_sync"]["last_shared"], nullptr);
    sign_in({});
    EXPECT_EQ(view()["file_sync"]["last_shared"], nullptr);
}

TEST_F(SharingViewReviewTest, AReviewOfAnotherFileIsNotTheDecksReview) {
    // The row names this deck but a different path. It is therefore not taken as the deck's
    // review, and the "ready" state does not stop live editing.
    journal(review_id(1), deck_, "ready", "path='/elsewhere/deck-a.json'");
    const Value shown = view();
    EXPECT_EQ(shown["review"], nullptr);
    EXPECT_EQ(shown["live"], true);
}

}  // namespace
}  // namespace fernwick::testing
