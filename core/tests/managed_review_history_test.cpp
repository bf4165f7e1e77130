/*
 * Runs the review history and its storage budget against the database of the fixture. Rows get
 * into the journal either through enqueue_review or in bulk through plain SQL, and force then
 * rewrites single columns to reach a wanted phase. On that data the tests check which review a
 * deck shows, how history is paged, counted and deleted, and when a packet no longer fits. The
 * last two tests need no stored rows, since they measure a packet or check given sizes directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fernwick_core/managed/review_budget.hpp"
#include "fernwick_core/managed/review_history.hpp"
#include "review_fixture.hpp"

namespace {

using namespace fernwick_core;
using namespace fernwick_test;


class ReviewHistory : public ReviewStore {
public:
    void enqueue(int n) {
        auto done = managed::enqueue_review(db(), packet(n), kClock);
        ASSERT_TRUE(done.has_value()) << done.error().render();
    }
    // The assignments go into the statement as they are, so callers write SQL with its quotes and
    // set the columns that belong to a phase, such as attempts and receipt, in the same update.
    void force(int n, const std::string& assignments) {
        exec(fmt::format("UPDATE review_apply SET {} WHERE id='{}'", assignments, operation_id(n)));
    }
    // Reviews 1 to `count`, each cancelled before the next one is journalled.
    void cancelled_reviews(int count) {
        for (int n = 1; n <= count; ++n) {
            enqueue(n);
            ASSERT_TRUE(managed::cancel_review(db(), operation_id(n), kAccount, kClock).has_value());
        }
    }
    // `count` journal rows of the deck straight through SQL, settled, automatic when `policy`.
    void bulk_rows(int count, bool automatic, std::string_view phase = "cancelled") {
        // The recursive query counts i from 1 to count and yields one row for each. In it {1} puts
        // a or m into the id, so one automatic and one manual batch can coexist, and {3} is the
        // phase. The comparison with 'complete' gives attempts 1 or 0, and the CASE without ELSE
        // leaves the receipt NULL for other phases. The second statement adds a payload of a
        // one-byte request, a one-byte candidate and no base wherever one is absent, so it can run
        // again after a second batch.
        exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
            "INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase,automatic_policy,"
            "attempts,receipt) SELECT printf('bulk-{1}-%d',i),'/lib','deck-1','acc','{2}','/lib/deck.json',"
            "'/lib/deck.json',1,'{3}',{4},'{3}'='complete',CASE WHEN '{3}'='complete' THEN "
            "printf('{{\"operation_id\":\"bulk-{1}-%d\",\"revision\":5,\"applied\":1}}',i) END "
            "FROM n; INSERT INTO review_payload SELECT sequence,x'00',x'00',NULL FROM review_apply WHERE sequence NOT "
            "IN (SELECT sequence FROM review_payload)",
            count, automatic ? "a" : "m", kRemote, phase, automatic ? fmt::format("'{}'", kPolicy) : "NULL"));
    }
    void bulk_proofs(int count, std::int64_t expires_at) {
        // The proofs share one expiry time. Their ids start at proof-1 on each call, so a second
        // call needs an emptied table if ids are to stay distinct.
        exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
            "INSERT INTO review_proof(id,root,local,account,remote,path,source,policy,request,candidate,operations,"
            "attempts,receipt,settled_at,expires_at) SELECT printf('proof-%d',i),'/lib','deck-1','acc','{1}',"
            "'/lib/deck.json','/lib/deck.json','{2}',zeroblob(32),zeroblob(32),1,1,'{{}}',0,{3} FROM n",
            count, kRemote, kPolicy, expires_at));
    }
    std::vector<std::string> ids(const managed::Result<std::vector<managed::ReviewHistoryEntry>>& page) {
        EXPECT_TRUE(page.has_value()) << page.error().render();
        std::vector<std::string> out;
        // A failed page yields an empty list, but the EXPECT above has already failed the test, so
        // it cannot pass for an empty page.
        if (page) {
            for (const auto& entry : *page) out.push_back(entry.id);
        }
        return out;
    }
};

TEST_F(ReviewHistory, TheReviewADeckShows) {
    const std::string refused = "phase='refused',attempts=1,refusal='gone'";
    const std::string complete =
        R"(phase='complete',attempts=1,receipt='{"operation_id":"11111111-2222-4333-8444-000000000002","revision":5,"applied":1}')";
    struct Case {
        std::string name;
        std::function<void()> arrange;  // rows 1 and 2 are journalled, 1 cancelled, 2 ready
        std::optional<int> shown;
    };
    // A pending review wins even over a newer refusal. With none pending, an unseen refusal or an
    // unseen manual completion is shown, while a seen refusal, an automatic completion and a
    // cancelled review are not. The last row relinks the replica in both the column and the
    // metadata JSON, so that the two agree.
    const Case cases[] = {
        {"a pending review", [] {}, 2},
        {"a pending review before a newer unseen refusal",
         [&] {
             // Review 2 leaves its pending phase before review 1 enters one, so the deck does not
             // have two pending reviews at any moment.
             force(2, refused);
             force(1, "phase='sent',attempts=1");
         },
         1},
        {"an unseen refusal", [&] { force(2, refused); }, 2},
        {"a seen refusal", [&] { force(2, refused + ",seen=1"); }, std::nullopt},
        {"a paused review, seen or not", [&] { force(2, "phase='sent',attempts=1,paused=1"); }, 2},
        {"an unseen manual complete review", [&] { force(2, complete); }, 2},
        {"an unseen automatic complete review", [&] { force(2, complete + ",automatic_policy='" + kPolicy + "'"); },
         std::nullopt},
        {"a cancelled review", [&] { force(2, "phase='cancelled'"); }, std::nullopt},
        {"a replica linked to another shared deck",
         [&] { exec("UPDATE replica SET remote='x', metadata=json_set(metadata,'$.remote','x')"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        // The replica is rebuilt for each row as well, because the last row changes its remote.
        exec("DELETE FROM review_apply; DELETE FROM replica");
        add_replica("deck-1", "/lib/deck.json", "edit");
        cancelled_reviews(1);
        enqueue(2);
        c.arrange();
        auto shown = managed::current_review_id(db(), "/lib", "deck-1", kAccount);
        ASSERT_TRUE(shown.has_value()) << shown.error().render();
        EXPECT_EQ(*shown, c.shown ? std::optional(operation_id(*c.shown)) : std::nullopt) << c.name;
    }
}

TEST_F(ReviewHistory, PagesOfTwentyOneNewestFirst) {
    cancelled_reviews(25);
    // Review 25 becomes an automatic completion, which the history leaves out, so the first page
    // starts at 24. The receipt's id ends in 19, which is 25 in hexadecimal.
    force(25, R"(phase='complete',attempts=1,automatic_policy=')" + std::string(kPolicy) +
                  R"(',receipt='{"operation_id":"11111111-2222-4333-8444-000000000019","revision":5,"applied":1}')");
    std::vector<std::string> expected;
    for (int n = 24; n >= 4; --n) expected.push_back(operation_id(n));
    auto first = managed::review_history_page(db(), kAccount, std::nullopt);
    EXPECT_EQ(ids(first), expected);
    ASSERT_EQ(first->size(), 21u);
    // The cursor is exclusive. Index 19 of the page from 24 down to 4 is review 5, so the second
    // page starts at review 4, which was already the 21st entry of the first. A cursor of 1 gives
    // an empty page, while 0 and negative values are errors.
    auto second = managed::review_history_page(db(), kAccount, (*first)[19].sequence);
    EXPECT_EQ(ids(second), (std::vector{operation_id(4), operation_id(3), operation_id(2), operation_id(1)}));
    EXPECT_EQ(ids(managed::review_history_page_for_deck(db(), "/lib", "deck-1", kAccount, std::nullopt)), expected);
    EXPECT_EQ(ids(managed::review_history_page(db(), kAccount, 1)), std::vector<std::string>{});
    for (std::int64_t cursor : {0, -5}) {
        EXPECT_EQ(outcome(managed::review_history_page(db(), kAccount, cursor)), "invalid review history cursor");
        EXPECT_EQ(outcome(managed::review_history_page_for_deck(db(), "/lib", "deck-1", kAccount, cursor)),
                  "invalid review history cursor");
    }
    // The path is kept in a column and in the metadata JSON, and both are changed together. The
    // deck's page compares the journalled path with the present one and comes back empty, while
    // the account's page does not depend on the replica's path.
    exec("UPDATE replica SET path='/lib/moved.json', metadata=json_set(metadata,'$.path','/lib/moved.json')");
    EXPECT_EQ(ids(managed::review_history_page_for_deck(db(), "/lib", "deck-1", kAccount, std::nullopt)),
              std::vector<std::string>{});
    EXPECT_EQ(ids(managed::review_history_page(db(), kAccount, std::nullopt)), expected);
    EXPECT_EQ(ids(managed::review_history_page(db(), "other", std::nullopt)), std::vector<std::string>{});
}

TEST_F(ReviewHistory, SettledIdsAndPendingCounts) {
    cancelled_reviews(3);
    force(2, R"(phase='complete',attempts=1,automatic_policy=')" + std::string(kPolicy) +
                 R"(',receipt='{"operation_id":"11111111-2222-4333-8444-000000000002","revision":5,"applied":1}')");
    // The ids come oldest first, and the automatic completion of review 2 is left out.
    EXPECT_EQ(managed::settled_review_ids(db(), kAccount).value(), (std::vector{operation_id(1), operation_id(3)}));
    const std::string second = "7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    const std::string third = "8f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    add_replica("deck-2", "/lib/two.json", "edit", second);
    add_replica("deck-3", "/lib/three.json", "edit", third);
    enqueue(4);
    force(4, "phase='sent',attempts=1,paused=1");
    ASSERT_EQ(outcome(managed::enqueue_review(db(), packet(5, {{"a", 1}}, "deck-2", "/lib/two.json", second), kClock)),
              "ok");
    ASSERT_EQ(outcome(managed::enqueue_review(db(), packet(6, {{"a", 1}}, "deck-3", "/lib/three.json", third), kClock)),
              "ok");
    force(
        6,
        R"(phase='applied',attempts=1,paused=1,receipt='{"operation_id":"11111111-2222-4333-8444-000000000006","revision":5,"applied":1}')");
    EXPECT_EQ(managed::count_pending_reviews(db(), kAccount).value(), (managed::PendingReviewCounts{2, 1}));
    // Review 4 is sent but paused, and deck-1 reports nothing pending, although a paused review is
    // still one that current_review_id shows. The unpaused review 5 makes deck-2 report true.
    EXPECT_EQ(managed::has_pending_review(db(), "/lib", "deck-1").value(), false);
    EXPECT_EQ(managed::has_pending_review(db(), "/lib", "deck-2").value(), true);
    EXPECT_EQ(managed::count_pending_reviews(db(), "other").value(), (managed::PendingReviewCounts{0, 0}));
}

TEST_F(ReviewHistory, ForgettingIsAllOrNothing) {
    bulk_rows(1'024, false);
    bulk_rows(1, true, "complete");
    std::vector<std::string> all;
    for (int i = 1; i <= 1'024; ++i) all.push_back(fmt::format("bulk-m-{}", i));
    const std::string selection = "invalid review history selection";
    // A selection holds 1 to 1,024 distinct ids: the empty one, the one of 1,025 and the one that
    // repeats an id are refused alike.
    EXPECT_EQ(outcome(managed::delete_review_history(db(), {}, kAccount)), selection);
    auto too_many = all;
    too_many.push_back("bulk-a-1");
    EXPECT_EQ(outcome(managed::delete_review_history(db(), too_many, kAccount)), selection);
    EXPECT_EQ(outcome(managed::delete_review_history(db(), {"bulk-m-1", "bulk-m-2", "bulk-m-1"}, kAccount)), selection);

    auto count = [&] {
        auto statement = db().prepare("SELECT count(*) FROM review_apply");
        EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
        return statement->column_int64(0);
    };
    // One unsettled review among 1,024 selected ones must stop the whole deletion, so the count
    // stays at 1,025.
    exec("UPDATE review_apply SET phase='sent',attempts=1 WHERE id='bulk-m-512'");
    EXPECT_EQ(outcome(managed::delete_review_history(db(), all, kAccount)),
              "this shared deck has reviewed changes awaiting confirmation");
    EXPECT_EQ(count(), 1'025);
    exec("UPDATE review_apply SET phase='cancelled',attempts=0 WHERE id='bulk-m-512'");
    EXPECT_EQ(outcome(managed::delete_review_history(db(), {"bulk-m-1", "nowhere"}, kAccount)),
              "the shared deck changed before this operation completed");
    EXPECT_EQ(count(), 1'025);
    EXPECT_EQ(outcome(managed::delete_review_history(db(), {"bulk-m-1"}, "other")),
              "this local deck belongs to a different shared deck or account");
    // Dropping the first id and adding the automatic one keeps the selection at exactly 1,024. The
    // call accepts it, yet two rows remain: bulk-m-1, which was not selected, and bulk-a-1, whose
    // row stays in the journal although it was. So 1,025 rows lose 1,023.
    auto with_automatic = std::vector<std::string>(all.begin() + 1, all.end());
    with_automatic.push_back("bulk-a-1");
    ASSERT_EQ(with_automatic.size(), 1'024u);
    EXPECT_EQ(outcome(managed::delete_review_history(db(), with_automatic, kAccount)), "ok");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(managed::review_apply_exists(db(), "bulk-a-1").value(), true);
}

TEST_F(ReviewHistory, StorageBudgetRowLimits) {
    const std::string full = "review history has reached its storage limit; no saved work was removed";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool automatic;
        bool is_new;
        std::string rendered;
    };
    // The rows sit on both sides of three limits: 1,024 reviews in total, 768 automatic ones, and
    // 16,384 for live automatic reviews and unexpired proofs together. A packet already in the
    // journal needs no further row, so it passes at 1,024. For the third limit, 3 + 16,380 fits
    // and 4 + 16,380 is refused. A proof that expires exactly at kNow has expired, and a cancelled
    // automatic review is not live.
    const Case cases[] = {
        {"1,023 rows take a new packet", [&] { bulk_rows(1'023, false); }, false, true, "ok"},
        {"1,024 rows refuse a new packet", [&] { bulk_rows(1'024, false); }, false, true, full},
        {"1,024 rows keep a journalled packet", [&] { bulk_rows(1'024, false); }, false, false, "ok"},
        {"767 automatic rows take a new automatic packet", [&] { bulk_rows(767, true); }, true, true, "ok"},
        {"768 automatic rows refuse a new automatic packet", [&] { bulk_rows(768, true); }, true, true, full},
        {"768 automatic rows take a manual packet", [&] { bulk_rows(768, true); }, false, true, "ok"},
        {"16,383 live automatic reviews and proofs",
         [&] { bulk_rows(3, true, "complete"), bulk_proofs(16'380, kNow + 1); }, true, false, "ok"},
        {"16,384 live automatic reviews and proofs",
         [&] { bulk_rows(4, true, "complete"), bulk_proofs(16'380, kNow + 1); }, true, false, full},
        {"expired proofs do not count", [&] { bulk_rows(4, true, "complete"), bulk_proofs(16'380, kNow); }, true, false,
         "ok"},
        {"cancelled automatic rows are not live", [&] { bulk_rows(4, true), bulk_proofs(16'380, kNow + 1); }, true,
         false, "ok"},
    };
    for (const Case& c : cases) {
        // SQLite skips CHECK constraints just while the tables are filled, and enforces them again
        // before the budget is asked.
        exec("PRAGMA ignore_check_constraints=1; DELETE FROM review_apply; DELETE FROM review_proof");
        c.arrange();
        exec("PRAGMA ignore_check_constraints=0");
        auto subject = c.automatic ? automatic_packet(1) : packet(1);
        EXPECT_EQ(outcome(managed::review_storage_size(db(), subject, c.is_new, kNow)), c.rendered) << c.name;
    }
}

// The byte measure over real rows and proofs, with small payloads: each row counts its payload
// bytes, the byte lengths of its six identity texts and 66,560; each unexpired proof its identity
// bytes and 640.
TEST_F(ReviewHistory, StorageMeasureOfRowsAndProofs) {
    exec("PRAGMA ignore_check_constraints=1");
    bulk_rows(2, false);
    bulk_rows(3, true, "complete");
    // This makes a third automatic review that is not live. With the row 'big' there are six
    // reviews, four of them automatic and two live, namely bulk-a-1 and bulk-a-2.
    exec("UPDATE review_apply SET phase='cancelled' WHERE id='bulk-a-3'");
    exec(fmt::format("INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase,"
                     "automatic_policy,attempts) VALUES ('big','/lib','deck-1','acc','{}','/lib/deck.json',"
                     "'/lib/deck.json',1,'cancelled','{}',0); INSERT INTO review_payload SELECT sequence,"
                     "zeroblob(1000),x'00',x'0102' FROM review_apply WHERE id='big'",
                     kRemote, kPolicy));
    bulk_proofs(4, kNow + 1);
    // The fourth proof expires at the very moment of measuring, so three proofs count.
    exec(fmt::format("UPDATE review_proof SET expires_at={} WHERE id='proof-4'", kNow));
    exec("PRAGMA ignore_check_constraints=0");

    // The identity comes to 77 bytes, so a plain row measures 66,639 and a proof 717. The row
    // 'big' has 999 more request bytes and a base of 2, which is the 1,001 added once to both the
    // total and the automatic sum.
    const std::int64_t identity = 4 + 6 + 3 + 36 + 14 + 14;  // "/lib", "deck-1", "acc", the UUID, two paths
    const std::int64_t row = 1 + 1 + identity + 66'560;      // one-byte request and candidate, no base
    const std::int64_t grown = 1000 + 2 - 1;                 // the larger request and the base of "big"
    auto use = managed::measure_review_storage(db(), kNow);
    ASSERT_TRUE(use.has_value()) << use.error().render();
    EXPECT_EQ(use->proof_count, 3);
    EXPECT_EQ(use->proof_bytes, 3 * (identity + 640));
    EXPECT_EQ(use->rows, 6);
    EXPECT_EQ(use->row_bytes, 6 * row + grown);
    EXPECT_EQ(use->automatic_rows, 4);
    EXPECT_EQ(use->automatic_bytes, 4 * row + grown);
    EXPECT_EQ(use->live_automatic_rows, 2);
}

TEST_F(ReviewHistory, TheEnqueueRefusesAPacketTheBudgetHasNoRoomFor) {
    // With the journal full, a refused packet must leave no row of its own behind.
    bulk_rows(1'024, false);
    EXPECT_EQ(outcome(managed::enqueue_review(db(), packet(1), kClock)),
              "review history has reached its storage limit; no saved work was removed");
    EXPECT_EQ(managed::review_apply_exists(db(), operation_id(1)).value(), false);
}

TEST(ReviewBudget, APacketCountsItsBytesIdentityAndAFixedShare) {
    managed::ReviewPacket packet;
    packet.identity = review_identity();
    packet.request = "rr";
    packet.candidate = "ccc";
    packet.base = "b";
    const std::string identity =
        fmt::format(R"({{"root":"/lib","local":"deck-1","account":"acc","remote":"{}","path":"/lib/deck.json",)"
                    R"("source":"/lib/deck.json"}})",
                    kRemote);
    EXPECT_EQ(managed::review_identity_json(packet.identity).value(), identity);
    // A packet counts the length of its identity as JSON, keys and punctuation included, whereas a
    // stored row counts just the six texts. With a remote of 36 characters the JSON has 146 bytes,
    // so this packet measures 6 + 146 + 66,560 = 66,712.
    EXPECT_EQ(managed::review_packet_measure(packet).value(), 2 + 3 + 1 + identity.size() + 66'560);
}

constexpr std::int64_t kTotal = 268'435'456;
// This is 192 MiB, three quarters of the total limit.
constexpr std::int64_t kAutomatic = 201'326'592;
constexpr std::int64_t kProofs = 7'000;
constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// The byte limits, checked over measured sizes so that no test has to store 256 MiB: a sum equal
// to its limit fits, one byte more does not.
TEST(ReviewBudget, ByteLimitsAtTheirEdges) {
    const std::string full = "review history has reached its storage limit; no saved work was removed";
    const std::string invalid = "invalid review storage size";
    managed::ReviewPacket manual;
    manual.identity = review_identity();
    manual.request = "rr";
    manual.candidate = "ccc";
    // The measure taken from the manual packet below serves for this copy too, because the policy
    // adds nothing to it.
    managed::ReviewPacket automatic = manual;
    automatic.automatic_policy = kPolicy;
    const auto measure = static_cast<std::int64_t>(managed::review_packet_measure(manual).value());
    auto use = [](std::int64_t row_bytes, std::int64_t automatic_bytes, std::int64_t proof_bytes = kProofs) {
        // The counts stay far below the row limits, so the bytes alone decide each case.
        return managed::ReviewStorageUse{.proof_count = 10,
                                         .proof_bytes = proof_bytes,
                                         .rows = 20,
                                         .row_bytes = row_bytes,
                                         .automatic_rows = 5,
                                         .automatic_bytes = automatic_bytes,
                                         .live_automatic_rows = 3};
    };
    struct Case {
        std::string name;
        managed::ReviewStorageUse use;
        bool is_automatic;
        bool is_new;
        std::string rendered;
    };
    // Proof bytes count towards both limits, and the packet's own measure is added when it is new.
    // At the limit, row bytes, 7,000 proof bytes and the measure add up to exactly 268,435,456. In
    // the case past the unsigned range, twice the signed maximum is 2^64 - 2, so adding the
    // measure in 64 bits would wrap to a small number that seems to fit. Negative sizes are an
    // error, but automatic bytes are looked at just for an automatic packet.
    const Case cases[] = {
        {"total one byte under", use(kTotal - kProofs - measure - 1, 0), false, true, "ok"},
        {"total at the limit", use(kTotal - kProofs - measure, 0), false, true, "ok"},
        {"total one byte over", use(kTotal - kProofs - measure + 1, 0), false, true, full},
        {"a journalled packet is not counted again", use(kTotal - kProofs, 0), false, false, "ok"},
        {"a journalled packet one byte over", use(kTotal - kProofs + 1, 0), false, false, full},
        {"automatic one byte under", use(kAutomatic, kAutomatic - kProofs - measure - 1), true, true, "ok"},
        {"automatic at the limit", use(kAutomatic, kAutomatic - kProofs - measure), true, true, "ok"},
        {"automatic one byte over", use(kAutomatic, kAutomatic - kProofs - measure + 1), true, true, full},
        {"a journalled automatic packet one byte over", use(kAutomatic, kAutomatic - kProofs + 1), true, false, full},
        {"an automatic packet is held to the total too", use(kTotal - kProofs - measure + 1, 0), true, true, full},
        {"a manual packet ignores the automatic bytes", use(kAutomatic, kTotal), false, true, "ok"},
        {"a sum past the unsigned range is over, not wrapped", use(kMaxSigned, 0, kMaxSigned), false, true, full},
        {"negative proof bytes", use(0, 0, -1), false, true, invalid},
        {"negative row bytes", use(-1, 0), false, false, invalid},
        {"negative automatic bytes", use(0, -1), true, false, invalid},
        {"automatic bytes are not read for a manual packet", use(0, -1), false, false, "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(managed::check_review_storage(c.use, c.is_automatic ? automatic : manual, c.is_new)),
                  c.rendered)
            << c.name;
    }
}

}  // namespace
