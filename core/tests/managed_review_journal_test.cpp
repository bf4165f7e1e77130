#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "fernwick_core/managed/review_journal.hpp"
#include "review_fixture.hpp"

namespace {

using namespace fernwick_core;
using namespace fernwick_test;
using managed::CompletionRule;
using managed::ReviewAttempt;


class ReviewJournal : public ReviewStore {
public:
    // phase attempts paused admission seen control settled_at
    std::string state(int n = 1) {
        auto statement = db().prepare(
            "SELECT phase,attempts,paused,admission_required,seen,control_revision,ifnull(settled_at,'-') FROM "
            "review_apply WHERE id=?");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind_text(1, operation_id(n)).has_value());
        if (!statement->step().value_or(false)) return "no row";
        return fmt::format("{} {} p{} a{} s{} c{} {}", statement->column_text(0), statement->column_int64(1),
                           statement->column_int64(2), statement->column_int64(3), statement->column_int64(4),
                           statement->column_int64(5), statement->column_text(6));
    }

    // A leave request of deck-1, recorded and not yet finished.
    void open_leave() {
        exec("INSERT INTO retention(id,root,local,metadata,keep,action,sequence) VALUES "
             "('r','/lib','deck-1','{}',0,'leave',1)");
    }

    void enqueue(int n) {
        auto done = managed::enqueue_review(db(), packet(n), kClock);
        ASSERT_TRUE(done.has_value()) << done.error().render();
    }

    // Puts row n into a state the operations below start from, by way of SQL.
    void force(int n, const std::string& assignments) {
        exec(fmt::format("UPDATE review_apply SET {} WHERE id='{}'", assignments, operation_id(n)));
    }

    static std::string receipt_json(int n, std::uint64_t revision = 5, std::uint32_t applied = 1) {
        return fmt::format(R"({{"operation_id":"{}","revision":{},"applied":{}}})", operation_id(n), revision, applied);
    }

    managed::ApplyReceipt receipt(std::uint64_t revision = 5, std::uint32_t applied = 1) {
        return {operation_id(1), revision, applied};
    }
};

constexpr const char* kSent = "phase='sent',attempts=1";
constexpr const char* kSentPaused = "phase='sent',attempts=1,paused=1,control_revision=3,seen=1";
constexpr const char* kApplied =
    R"(phase='applied',attempts=1,receipt='{"operation_id":"11111111-2222-4333-8444-000000000001","revision":5,"applied":1}')";
constexpr const char* kComplete =
    R"(phase='complete',attempts=1,settled_at=7,receipt='{"operation_id":"11111111-2222-4333-8444-000000000001","revision":5,"applied":1}')";
constexpr const char* kRefused = "phase='refused',attempts=1,refusal='gone',settled_at=7";

TEST_F(ReviewJournal, TransitionTable) {
    using Operation = std::function<managed::Result<void>(ReviewJournal&)>;
    auto sent = [](ReviewJournal& t) -> managed::Result<void> {
        auto attempt = managed::mark_review_sent(t.db(), operation_id(1), kAccount);
        if (!attempt) return std::unexpected(attempt.error());
        EXPECT_EQ(attempt->id, operation_id(1));
        return {};
    };
    auto applied = [](managed::ApplyReceipt receipt) -> Operation {
        return [receipt](ReviewJournal& t) { return managed::record_review_applied(t.db(), t.packet(1), receipt); };
    };
    auto complete = [](CompletionRule rule) -> Operation {
        return [rule](ReviewJournal& t) {
            return managed::complete_review(t.db(), operation_id(1), kAccount, rule, kClock);
        };
    };
    auto refuse = [](std::uint32_t attempt, bool definitive, std::string code = "gone") -> Operation {
        return [=](ReviewJournal& t) {
            return managed::refuse_review(t.db(), ReviewAttempt{operation_id(1), kAccount, attempt}, code, std::nullopt,
                                          definitive, kClock);
        };
    };
    auto by_id = [](auto operation) -> Operation {
        return [operation](ReviewJournal& t) { return operation(t.db(), operation_id(1), kAccount); };
    };
    const Operation cancel = [](ReviewJournal& t) {
        return managed::cancel_review(t.db(), operation_id(1), kAccount, kClock);
    };
    const Operation pause = by_id(managed::pause_review);
    const Operation seen = by_id(managed::mark_review_seen);
    const Operation forget = by_id(managed::delete_review);
    const Operation admit = by_id(managed::admit_review);
    auto resume = [](std::int64_t control) -> Operation {
        return
            [control](ReviewJournal& t) { return managed::resume_review(t.db(), operation_id(1), kAccount, control); };
    };
    const std::string pending = "this shared deck has reviewed changes awaiting confirmation";
    const std::string unknown = "the earlier reviewed submission has an unknown outcome";
    const std::string mismatch = "receipt does not match the reviewed submission";

    struct Case {
        std::string name;
        std::string from;  // SQL assignments, or empty for a fresh ready row
        Operation operation;
        std::string rendered;
        std::string after;
    };
    const Case cases[] = {
        {"send a ready review", "", sent, "ok", "sent 1 p0 a0 s0 c0 -"},
        {"send again", kSent, sent, "ok", "sent 2 p0 a0 s0 c0 -"},
        {"send at the last attempt", "phase='sent',attempts=4294967294", sent, "ok", "sent 4294967295 p0 a0 s0 c0 -"},
        {"send past the last attempt", "phase='sent',attempts=4294967295", sent, "too many review attempts",
         "sent 4294967295 p0 a0 s0 c0 -"},
        {"send a paused review", kSentPaused, sent, pending, "sent 1 p1 a0 s1 c3 -"},
        {"send before admission", "phase='sent',attempts=1,admission_required=1", sent, pending,
         "sent 1 p0 a1 s0 c0 -"},
        {"send an applied review", kApplied, sent, pending, "applied 1 p0 a0 s0 c0 -"},
        {"receipt of a sent review", "phase='sent',attempts=1,seen=1,admission_required=1", applied(receipt()), "ok",
         "applied 1 p0 a0 s0 c0 -"},
        {"receipt of a paused review", kSentPaused, applied(receipt()), "ok", "applied 1 p1 a0 s0 c3 -"},
        {"the same receipt again", kApplied, applied(receipt()), "ok", "applied 1 p0 a0 s0 c0 -"},
        {"another receipt", kApplied, applied(receipt(6)), "review receipt changed", "applied 1 p0 a0 s0 c0 -"},
        {"receipt with one operation too many", kSent, applied(receipt(5, 2)), mismatch, "sent 1 p0 a0 s0 c0 -"},
        {"receipt with one operation too few", kSent, applied(receipt(5, 0)), mismatch, "sent 1 p0 a0 s0 c0 -"},
        {"receipt of revision 0", kSent, applied(receipt(0)), mismatch, "sent 1 p0 a0 s0 c0 -"},
        {"receipt of revision 2^53", kSent, applied(receipt(9'007'199'254'740'992)), mismatch, "sent 1 p0 a0 s0 c0 -"},
        {"receipt of a ready review", "", applied(receipt()), pending, "ready 0 p0 a0 s0 c0 -"},
        {"complete an applied review", kApplied, complete(CompletionRule::Always), "ok",
         fmt::format("complete 1 p0 a0 s0 c0 {}", kNow)},
        {"complete a paused applied review", std::string(kApplied) + ",paused=1,seen=1",
         complete(CompletionRule::Always), "ok", fmt::format("complete 1 p0 a0 s0 c0 {}", kNow)},
        {"complete a complete review", kComplete, complete(CompletionRule::Always), "ok", "complete 1 p0 a0 s0 c0 7"},
        {"complete a sent review", kSent, complete(CompletionRule::Always), unknown, "sent 1 p0 a0 s0 c0 -"},
        {"refuse the first send", kSent, refuse(1, false), "ok", fmt::format("refused 1 p0 a0 s0 c0 {}", kNow)},
        {"refuse a paused review", kSentPaused, refuse(1, false), "ok", fmt::format("refused 1 p0 a0 s0 c3 {}", kNow)},
        {"refuse a second send", "phase='sent',attempts=2", refuse(2, false), unknown, "sent 2 p0 a0 s0 c0 -"},
        {"refuse the first of two sends", "phase='sent',attempts=2", refuse(1, false), unknown, "sent 2 p0 a0 s0 c0 -"},
        {"refuse a second send definitively", "phase='sent',attempts=2", refuse(2, true), "ok",
         fmt::format("refused 2 p0 a0 s0 c0 {}", kNow)},
        {"refuse an attempt never made", "phase='sent',attempts=2", refuse(3, true), unknown, "sent 2 p0 a0 s0 c0 -"},
        {"the same refusal again", kRefused, refuse(1, false), "ok", "refused 1 p0 a0 s0 c0 7"},
        {"another refusal", kRefused, refuse(1, true, "other"), unknown, "refused 1 p0 a0 s0 c0 7"},
        {"refuse an applied review", kApplied, refuse(1, true), unknown, "applied 1 p0 a0 s0 c0 -"},
        {"refuse a ready review", "", refuse(1, true), unknown, "ready 0 p0 a0 s0 c0 -"},
        {"cancel a ready review", "", cancel, "ok", fmt::format("cancelled 0 p0 a0 s0 c0 {}", kNow)},
        {"cancel a cancelled review", "phase='cancelled',settled_at=7", cancel, "ok", "cancelled 0 p0 a0 s0 c0 7"},
        {"cancel a sent review", kSent, cancel, unknown, "sent 1 p0 a0 s0 c0 -"},
        {"cancel a refused review", kRefused, cancel, unknown, "refused 1 p0 a0 s0 c0 7"},
        {"pause a sent review", "phase='sent',attempts=1,seen=1,admission_required=1", pause, "ok",
         "sent 1 p1 a0 s0 c1 -"},
        {"pause a paused review", kSentPaused, pause, "ok", "sent 1 p1 a0 s1 c4 -"},
        {"pause a paused applied review", std::string(kApplied) + ",paused=1", pause, "ok", "applied 1 p1 a0 s0 c0 -"},
        {"pause an applied review", kApplied, pause, unknown, "applied 1 p0 a0 s0 c0 -"},
        {"pause a ready review", "", pause, unknown, "ready 0 p0 a0 s0 c0 -"},
        {"pause a refused review", kRefused, pause, "ok", "refused 1 p0 a0 s0 c0 7"},
        {"resume a paused review", kSentPaused, resume(3), "ok", "sent 1 p0 a1 s0 c4 -"},
        {"resume with an old control revision", kSentPaused, resume(2), unknown, "sent 1 p1 a0 s1 c3 -"},
        {"resume an unpaused review", kSent, resume(0), unknown, "sent 1 p0 a0 s0 c0 -"},
        {"admit a resumed review", "phase='sent',attempts=1,admission_required=1", admit, "ok", "sent 1 p0 a0 s0 c0 -"},
        {"admit a paused review", kSentPaused, admit, unknown, "sent 1 p1 a0 s1 c3 -"},
        {"admit an applied review", kApplied, admit, unknown, "applied 1 p0 a0 s0 c0 -"},
        {"acknowledge a complete review", kComplete, seen, "ok", "complete 1 p0 a0 s1 c0 7"},
        {"acknowledge a paused review", "phase='sent',attempts=1,paused=1", seen, "ok", "sent 1 p1 a0 s1 c0 -"},
        {"acknowledge a sent review", kSent, seen, pending, "sent 1 p0 a0 s0 c0 -"},
        {"acknowledge a ready review", "", seen, pending, "ready 0 p0 a0 s0 c0 -"},
        {"forget a refused review", kRefused, forget, "ok", "no row"},
        {"forget a paused sent review", kSentPaused, forget, "ok", "no row"},
        {"forget a cancelled review", "phase='cancelled'", forget, "ok", "no row"},
        {"forget an applied review", kApplied, forget, pending, "applied 1 p0 a0 s0 c0 -"},
        {"forget a sent review", kSent, forget, pending, "sent 1 p0 a0 s0 c0 -"},
        {"forget an automatic complete review", std::string(kComplete) + ",automatic_policy='" + kPolicy + "'", forget,
         "ok", "complete 1 p0 a0 s0 c0 7"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM review_apply");
        enqueue(1);
        if (!c.from.empty()) force(1, c.from);
        EXPECT_EQ(outcome(c.operation(*this)), c.rendered) << c.name;
        EXPECT_EQ(state(), c.after) << c.name;
    }
}

TEST_F(ReviewJournal, PausedReviewIsSentAgainOnlyAfterResumeAndAdmission) {
    enqueue(1);
    ASSERT_EQ(outcome(managed::mark_review_sent(db(), operation_id(1), kAccount)), "ok");
    ASSERT_EQ(outcome(managed::pause_review(db(), operation_id(1), kAccount)), "ok");
    auto review = managed::read_review_apply_row(db(), operation_id(1), kAccount);
    ASSERT_TRUE(review.has_value());
    EXPECT_TRUE(
        managed::mark_review_sent(db(), operation_id(1), kAccount).error().is<managed::ManagedError::ReviewPending>());
    // A second deck review may start while this one is paused, and then blocks its resume.
    enqueue(2);
    EXPECT_EQ(outcome(managed::resume_review(db(), operation_id(1), kAccount, review->control_revision)),
              "this shared deck has reviewed changes awaiting confirmation");
    ASSERT_EQ(outcome(managed::cancel_review(db(), operation_id(2), kAccount, kClock)), "ok");
    ASSERT_EQ(outcome(managed::resume_review(db(), operation_id(1), kAccount, review->control_revision)), "ok");
    EXPECT_TRUE(
        managed::mark_review_sent(db(), operation_id(1), kAccount).error().is<managed::ManagedError::ReviewPending>());
    ASSERT_EQ(outcome(managed::admit_review(db(), operation_id(1), kAccount)), "ok");
    auto attempt = managed::mark_review_sent(db(), operation_id(1), kAccount);
    ASSERT_TRUE(attempt.has_value());
    EXPECT_EQ(attempt->attempt, 2u);
}

TEST_F(ReviewJournal, RefusalCodesAndDetailsAreCheckedBeforeTheStore) {
    auto details = [](std::size_t text_bytes) {
        // {"k":"..."} is 8 bytes around the text.
        return json::parse_value(fmt::format(R"({{"k":"{}"}})", std::string(text_bytes - 8, 'd'))).value();
    };
    struct Case {
        std::string code;
        std::optional<json::Value> details;
        std::string rendered;
    };
    const Case cases[] = {
        {std::string(128, 'x'), std::nullopt, "ok"},
        {"Gone_away-2", details(65'536), "ok"},
        {std::string(129, 'x'), std::nullopt, "invalid review refusal code"},
        {"", std::nullopt, "invalid review refusal code"},
        {"a.b", std::nullopt, "invalid review refusal code"},
        {"a b", std::nullopt, "invalid review refusal code"},
        {"gone", json::parse_value("[1]").value(), "invalid review refusal details"},
        {"gone", details(65'537), "invalid review refusal details"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM review_apply");
        enqueue(1);
        force(1, kSent);
        EXPECT_EQ(
            outcome(managed::refuse_review(db(), {operation_id(1), kAccount, 1}, c.code, c.details, false, kClock)),
            c.rendered)
            << c.code.substr(0, 10);
        auto row = managed::read_review_apply_row(db(), operation_id(1), kAccount);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->phase, c.rendered == "ok" ? managed::ReviewPhase::Refused : managed::ReviewPhase::Sent);
        if (c.rendered == "ok") {
            EXPECT_EQ(row->details, c.details);
        }
    }
}

TEST_F(ReviewJournal, CompletionRulesWaitForTheLocalCopyOrItsDetachment) {
    auto set_replica = [&](std::uint64_t revision, bool projection) {
        exec(fmt::format("UPDATE replica SET metadata=json_set(metadata,'$.revision',{}){} WHERE local='deck-1'",
                         revision, projection ? "" : ",projection=NULL"));
    };
    struct Case {
        std::string name;
        CompletionRule rule;
        std::function<void()> arrange;
        std::string rendered;
    };
    const std::string refreshing = "the reviewed changes are applied; this local copy is still updating";
    const Case cases[] = {
        {"caught up: revision below the receipt's", CompletionRule::WhenCaughtUp, [&] { set_replica(4, true); },
         refreshing},
        {"caught up: no confirmed content", CompletionRule::WhenCaughtUp, [&] { set_replica(5, false); }, refreshing},
        {"caught up: revision reached", CompletionRule::WhenCaughtUp, [&] { set_replica(5, true); }, "ok"},
        {"caught up: replica gone", CompletionRule::WhenCaughtUp, [&] { exec("DELETE FROM replica"); },
         "the shared deck changed before this operation completed"},
        {"caught up: replica of another shared deck", CompletionRule::WhenCaughtUp,
         [&] { exec("UPDATE replica SET remote='x', metadata=json_set(metadata,'$.remote','x')"); },
         "this local deck belongs to a different shared deck or account"},
        {"detached: replica still the target", CompletionRule::WhenDetached, [] {}, refreshing},
        {"detached: replica moved to another file", CompletionRule::WhenDetached,
         [&] { exec("UPDATE replica SET path='/lib/b.json', metadata=json_set(metadata,'$.path','/lib/b.json')"); },
         "ok"},
        {"detached: replica gone", CompletionRule::WhenDetached, [&] { exec("DELETE FROM replica"); }, "ok"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM review_apply; DELETE FROM replica");
        add_replica("deck-1", "/lib/deck.json", "edit");
        enqueue(1);
        force(1, kApplied);
        c.arrange();
        EXPECT_EQ(outcome(managed::complete_review(db(), operation_id(1), kAccount, c.rule, kClock)), c.rendered)
            << c.name;
    }
}

TEST_F(ReviewJournal, EnqueueRules) {
    auto other_content = [&] {
        auto changed = packet(1);
        changed.candidate += " ";
        return changed;
    };
    auto other_source = [&] {
        auto changed = packet(1);
        changed.identity.source = "/lib/copy.json";
        return changed;
    };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<managed::ReviewPacket()> make;
        std::string rendered;
        std::string after;  // the state of row 1
    };
    const auto first = [&] { return packet(1); };
    const Case cases[] = {
        {"a new review", [] {}, first, "ok", "ready 0 p0 a0 s0 c0 -"},
        {"the same packet while pending", [&] { enqueue(1); }, first, "ok", "ready 0 p0 a0 s0 c0 -"},
        {"the same packet while sent", [&] { enqueue(1), force(1, kSent); }, first, "ok", "sent 1 p0 a0 s0 c0 -"},
        {"the same packet while sent and paused", [&] { enqueue(1), force(1, kSentPaused); }, first,
         "the earlier reviewed submission has an unknown outcome", "sent 1 p1 a0 s1 c3 -"},
        {"the same packet once refused", [&] { enqueue(1), force(1, kRefused); }, first,
         "this review operation already settled", "refused 1 p0 a0 s0 c0 7"},
        {"the same manual packet once cancelled", [&] { enqueue(1), force(1, "phase='cancelled',settled_at=7"); },
         first, "this review operation already settled", "cancelled 0 p0 a0 s0 c0 7"},
        {"the same id with other content", [&] { enqueue(1); }, other_content,
         "review operation ID was reused for different content", "ready 0 p0 a0 s0 c0 -"},
        {"the same id from another source", [&] { enqueue(1); }, other_source,
         "review operation ID was reused for different content", "ready 0 p0 a0 s0 c0 -"},
        {"another review of a deck with one pending", [&] { enqueue(2); }, first,
         "this shared deck has reviewed changes awaiting confirmation", "no row"},
        {"another review of a deck with one paused", [&] { enqueue(2), force(2, kSentPaused); }, first, "ok",
         "ready 0 p0 a0 s0 c0 -"},
        {"a deck without replica", [&] { exec("DELETE FROM replica"); }, first,
         "the shared deck changed before this operation completed", "no row"},
        {"a replica of another shared deck",
         [&] { exec("UPDATE replica SET remote='x', metadata=json_set(metadata,'$.remote','x')"); }, first,
         "this local deck belongs to a different shared deck or account", "no row"},
        {"a member's role", [&] { exec(R"(UPDATE replica SET metadata=json_set(metadata,'$.view.role','view'))"); },
         first, "this shared role cannot apply a review", "no row"},
        {"a deck being left", [&] { open_leave(); }, first,
         "this shared deck is finishing a leave or stop-sharing request", "no row"},
        // The deck is checked before a row already queued under the id answers.
        {"the same packet while pending on a deck being left", [&] { enqueue(1), open_leave(); }, first,
         "this shared deck is finishing a leave or stop-sharing request", "ready 0 p0 a0 s0 c0 -"},
        {"the same packet while sent on a deck being left", [&] { enqueue(1), force(1, kSent), open_leave(); }, first,
         "this shared deck is finishing a leave or stop-sharing request", "sent 1 p0 a0 s0 c0 -"},
        {"the same packet while pending on a deck without replica", [&] { enqueue(1), exec("DELETE FROM replica"); },
         first, "the shared deck changed before this operation completed", "ready 0 p0 a0 s0 c0 -"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM review_apply; DELETE FROM retention; DELETE FROM replica");
        add_replica("deck-1", "/lib/deck.json", "edit");
        c.arrange();
        EXPECT_EQ(outcome(managed::enqueue_review(db(), c.make(), kClock)), c.rendered) << c.name;
        EXPECT_EQ(state(), c.after) << c.name;
    }
}

// No apply request leaves while a leave or stop request of the deck is open, whether the review
// is about to be sent for the first time or again.
TEST_F(ReviewJournal, NoReviewIsSentWhileALeaveIsOpen) {
    for (const char* from : {"", kSent}) {
        SCOPED_TRACE(*from ? from : "ready");
        exec("DELETE FROM review_apply; DELETE FROM retention");
        enqueue(1);
        if (*from) force(1, from);
        const std::string before = state();
        open_leave();
        auto attempt = managed::mark_review_sent(db(), operation_id(1), kAccount);
        ASSERT_FALSE(attempt.has_value());
        EXPECT_TRUE(attempt.error().is<managed::ManagedError::Leaving>()) << attempt.error().render();
        EXPECT_EQ(state(), before);
        exec("DELETE FROM retention");
        EXPECT_TRUE(managed::mark_review_sent(db(), operation_id(1), kAccount).has_value());
    }
}

TEST_F(ReviewJournal, EnqueueWritesTheRowAndPayloadThatReadBackIntoThePacket) {
    auto sent = automatic_packet(1);
    turn_on_file_sync();
    ASSERT_EQ(outcome(managed::enqueue_review(db(), sent, kClock)), "ok");
    auto row = managed::read_review_apply_row(db(), operation_id(1), kAccount);
    ASSERT_TRUE(row.has_value()) << row.error().render();
    EXPECT_EQ(row->created_at, kNow);
    EXPECT_EQ(row->automatic_policy, kPolicy);
    EXPECT_EQ(row->operations, 1u);
    auto journalled = managed::load_journalled_packet(db(), operation_id(1), kAccount);
    ASSERT_TRUE(journalled.has_value()) << journalled.error().render();
    EXPECT_EQ(journalled->second, sent);
    auto held = managed::load_review_with_payload(db(), operation_id(1), kAccount);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->second, sent.candidate);
}

TEST_F(ReviewJournal, AutomaticReviewsFollowTheFileSyncToken) {
    EXPECT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)),
              "the shared deck changed before this operation completed");
    turn_on_file_sync("ffffffff-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
    EXPECT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)),
              "the shared deck changed before this operation completed");
    exec(std::string("UPDATE file_sync SET token='") + kPolicy + "'");
    ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)), "ok");

    // Cancelled, the same automatic packet is made ready again.
    ASSERT_EQ(outcome(managed::cancel_review(db(), operation_id(1), kAccount, kClock)), "ok");
    exec("UPDATE review_apply SET seen=1");
    ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)), "ok");
    EXPECT_EQ(state(), "ready 0 p0 a0 s0 c0 -");

    // The receipt moves the deck's accepted base on to the merged file.
    ASSERT_TRUE(managed::mark_review_sent(db(), operation_id(1), kAccount).has_value());
    auto without_file = automatic_packet(1);
    without_file.automatic_file.reset();
    EXPECT_EQ(outcome(managed::record_review_applied(db(), without_file, receipt())),
              "automatic file changes require their exact base");
    EXPECT_EQ(outcome(managed::record_review_applied(db(), packet(1), receipt())),
              "confirmed packet differs from its journal");
    auto other_base = automatic_packet(1);
    *other_base.base += " ";
    EXPECT_EQ(outcome(managed::record_review_applied(db(), other_base, receipt())),
              "confirmed packet differs from its journal");
    ASSERT_EQ(outcome(managed::record_review_applied(db(), automatic_packet(1), receipt())), "ok");
    auto accepted = db().prepare("SELECT accepted_base FROM file_sync");
    ASSERT_TRUE(accepted.has_value());
    ASSERT_TRUE(accepted->step().value_or(false));
    EXPECT_EQ(accepted->column_blob(0), *automatic_packet(1).automatic_file);
}

TEST_F(ReviewJournal, ACompletedAutomaticReviewBecomesAProofForThirtyDays) {
    turn_on_file_sync();
    ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)), "ok");
    ASSERT_TRUE(managed::mark_review_sent(db(), operation_id(1), kAccount).has_value());
    ASSERT_EQ(outcome(managed::record_review_applied(db(), automatic_packet(1), receipt())), "ok");
    ASSERT_EQ(outcome(managed::complete_review(db(), operation_id(1), kAccount, CompletionRule::Always, kClock)), "ok");

    auto more = managed::prove_completed_automatic_reviews(db(), kClock);
    ASSERT_TRUE(more.has_value()) << more.error().render();
    EXPECT_FALSE(*more);
    EXPECT_EQ(managed::review_apply_exists(db(), operation_id(1)).value(), false);
    auto proof = managed::load_review(db(), operation_id(1), kAccount);
    ASSERT_TRUE(proof.has_value()) << proof.error().render();
    EXPECT_EQ(proof->phase, managed::ReviewPhase::Complete);
    EXPECT_TRUE(proof->seen);
    EXPECT_EQ(proof->receipt, receipt());
    EXPECT_EQ(proof->automatic_policy, kPolicy);
    EXPECT_EQ(proof->settled_at, kNow);
    EXPECT_EQ(outcome(managed::load_review(db(), operation_id(1), "other")),
              "this local deck belongs to a different shared deck or account");
    EXPECT_EQ(outcome(managed::load_review(db(), operation_id(9), kAccount)),
              "the shared deck changed before this operation completed");
    // Acknowledging, forgetting and completing a proof succeed and keep it; enqueueing it again is refused.
    EXPECT_EQ(outcome(managed::mark_review_seen(db(), operation_id(1), kAccount)), "ok");
    EXPECT_EQ(outcome(managed::delete_review(db(), operation_id(1), kAccount)), "ok");
    EXPECT_EQ(outcome(managed::complete_review(db(), operation_id(1), kAccount, CompletionRule::Always, kClock)), "ok");
    EXPECT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), kClock)),
              "this review operation already completed");

    // 30 days after it settled, the enqueue's own upkeep removes it.
    const managed::WallClock later = [] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow + managed::kReviewProofLifetimeMs));
    };
    ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(1), later)), "ok");
    EXPECT_EQ(state(), "ready 0 p0 a0 s0 c0 -");
}

TEST_F(ReviewJournal, ProofUpkeepConvertsTheFourOldestCompletedAutomaticReviewsARun) {
    turn_on_file_sync();
    // Six completed automatic reviews: the first never got a settling time, the second has no
    // base; the others settled n seconds before now.
    for (int n = 1; n <= 6; ++n) {
        ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(n), kClock)), "ok");
        const std::string settled = n == 1 ? "NULL" : std::to_string(kNow - n * 1000);
        force(n, fmt::format("phase='complete',attempts=1,settled_at={},receipt='{}'", settled, receipt_json(n)));
    }
    // Packets are frozen once stored; the freeze is lifted here to give the second one no base.
    exec("DROP TRIGGER review_payload_immutable");
    exec(fmt::format("UPDATE review_payload SET base=NULL WHERE sequence=(SELECT sequence FROM review_apply "
                     "WHERE id='{}')",
                     operation_id(2)));
    // Left alone: a completed manual review and an automatic one still sent.
    enqueue(7);
    force(7, fmt::format("phase='complete',attempts=1,settled_at=7,receipt='{}'", receipt_json(7)));
    ASSERT_EQ(outcome(managed::enqueue_review(db(), automatic_packet(8), kClock)), "ok");
    force(8, kSent);
    // Older proofs: one expiring exactly now, one a millisecond later.
    for (const auto& [id, expires] : {std::pair{"expires-now", kNow}, std::pair{"expires-later", kNow + 1}}) {
        exec(fmt::format("INSERT INTO review_proof(id,root,local,account,remote,path,source,policy,request,candidate,"
                         "base,operations,attempts,receipt,created_at,settled_at,expires_at) VALUES('{}','/lib',"
                         "'deck-1','acc','{}','/lib/deck.json','/lib/deck.json','{}',zeroblob(32),zeroblob(32),"
                         "NULL,1,1,'{{}}',0,0,{})",
                         id, kRemote, kPolicy, expires));
    }

    // id, settled_at, expires_at - settled_at, and the lengths of the three digests.
    const auto proofs = [&] {
        std::vector<std::string> rows;
        auto statement = db().prepare(
            "SELECT id,settled_at,expires_at-settled_at,length(request),length(candidate),ifnull(length(base),'NULL') "
            "FROM review_proof ORDER BY id");
        EXPECT_TRUE(statement.has_value());
        while (statement->step().value_or(false)) {
            rows.push_back(fmt::format("{} {} +{} {} {} {}", statement->column_text(0), statement->column_int64(1),
                                       statement->column_int64(2), statement->column_int64(3),
                                       statement->column_int64(4), statement->column_text(5)));
        }
        return rows;
    };
    const std::int64_t lifetime = 2'592'000'000;
    const auto proof = [&](int n, std::int64_t settled, const char* base) {
        return fmt::format("{} {} +{} 32 32 {}", operation_id(n), settled, lifetime, base);
    };

    auto more = managed::prove_completed_automatic_reviews(db(), kClock);
    ASSERT_TRUE(more.has_value()) << more.error().render();
    EXPECT_TRUE(*more);
    EXPECT_EQ(proofs(), (std::vector<std::string>{proof(1, kNow, "32"), proof(2, kNow - 2000, "NULL"),
                                                  proof(3, kNow - 3000, "32"), proof(4, kNow - 4000, "32"),
                                                  "expires-later 0 +1700000000001 32 32 NULL"}));
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(state(n), "no row") << n;
    EXPECT_EQ(state(5), "complete 1 p0 a0 s0 c0 1699999995000");

    more = managed::prove_completed_automatic_reviews(db(), kClock);
    ASSERT_TRUE(more.has_value()) << more.error().render();
    EXPECT_FALSE(*more);
    EXPECT_EQ(proofs().size(), 7u);
    EXPECT_EQ(proofs()[4], proof(5, kNow - 5000, "32"));
    EXPECT_EQ(proofs()[5], proof(6, kNow - 6000, "32"));
    EXPECT_EQ(state(7), "complete 1 p0 a0 s0 c0 7");
    EXPECT_EQ(state(8), "sent 1 p0 a0 s0 c0 -");
}

TEST(ReviewClock, MillisecondsSinceTheEpochTruncated) {
    using std::chrono::system_clock;
    struct Case {
        system_clock::duration since_epoch;
        std::string expected;
    };
    const Case cases[] = {
        {system_clock::duration(0), "0"},
        {system_clock::duration(-1), "system clock precedes epoch"},
        {std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(1'999'999'999)), "1999"},
        {std::chrono::duration_cast<system_clock::duration>(std::chrono::milliseconds(kNow)), std::to_string(kNow)},
    };
    for (const Case& c : cases) {
        auto now = managed::now_ms_checked([&] { return system_clock::time_point(c.since_epoch); });
        EXPECT_EQ(now ? std::to_string(*now) : now.error().render(), c.expected) << c.since_epoch.count();
    }
}

TEST_F(ReviewJournal, RowsThatDisagreeWithThemselvesAreRefusedWhenRead) {
    struct Case {
        std::string name;
        std::string assignments;
        std::string account;
        std::string rendered;
    };
    const Case cases[] = {
        {"another account", kSent, "other", "this local deck belongs to a different shared deck or account"},
        {"cancelled yet sent once", "phase='cancelled',attempts=1", kAccount, "invalid review attempt history"},
        {"sent yet never sent", "phase='sent',attempts=0", kAccount, "invalid review attempt history"},
        {"receipt with an extra key", std::string(kApplied, 0, std::string(kApplied).size() - 2) + R"(,"x":[]}')",
         kAccount, "ok"},
        {"receipt without applied",
         R"(phase='applied',attempts=1,receipt='{"operation_id":"11111111-2222-4333-8444-000000000001","revision":5}')",
         kAccount, "shared metadata could not be read or saved: missing field `applied` at line 1 column 68"},
        {"receipt counting two operations",
         std::string("phase='applied',attempts=1,receipt='") +
             R"({"operation_id":"11111111-2222-4333-8444-000000000001","revision":5,"applied":2}')",
         kAccount, "receipt does not match the reviewed submission"},
        {"receipt as an array", R"(phase='applied',attempts=1,receipt='["11111111-2222-4333-8444-000000000001",5,1]')",
         kAccount, "ok"},
        {"attempts as text", "attempts='x',phase='sent'", kAccount,
         "shared content could not be read or saved: Invalid column type Text at index: 7, name: attempts"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM review_apply");
        enqueue(1);
        exec("PRAGMA ignore_check_constraints=1");
        force(1, c.assignments);
        exec("PRAGMA ignore_check_constraints=0");
        EXPECT_EQ(outcome(managed::read_review_apply_row(db(), operation_id(1), c.account)), c.rendered) << c.name;
    }
    exec("DELETE FROM review_apply");
    EXPECT_EQ(outcome(managed::read_review_apply_row(db(), operation_id(1), kAccount)),
              "the shared deck changed before this operation completed");
}

}  // namespace
