// Kills a process with SIGKILL while it moves reviews through the journal (enqueue, send, receipt,
// completion, and now and then a refusal or a cancel), many times over, and checks after each kill
// that the reopened store holds only whole, consistent rows whose payloads validate again, that
// every interrupted review resumes from its recorded phase to a settled one, and that enqueueing a
// settled packet again is refused instead of being applied twice.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "fernwick_core/managed/review_history.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "review_fixture.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace fernwick_core;
using namespace fernwick_test;

managed::ReviewPacket kill_packet(int n) {
    const std::string candidate = deck_json_text({card_json("a", fmt::format("pear {}", n)), card_json("b")});
    const std::string base = deck_json_text({card_json("a")});
    return managed::validate_review_payload(review_identity(), request_bytes(operation_id(n), candidate, {{"a", 1}}),
                                            candidate, base)
        .value();
}

managed::ApplyReceipt receipt_for(const managed::ReviewPacket& packet) {
    return {packet.id, 7, packet.operations};
}

// Review n's way in the child: every seventh is refused, every eleventh cancelled before it is sent.
bool drive_review(sqlite::Connection& db, int n) {
    auto packet = kill_packet(n);
    if (!managed::enqueue_review(db, packet)) return false;
    if (n % 11 == 0) return managed::cancel_review(db, packet.id, kAccount).has_value();
    auto attempt = managed::mark_review_sent(db, packet.id, kAccount);
    if (!attempt) return false;
    if (n % 7 == 0) return managed::refuse_review(db, *attempt, "conflict", std::nullopt, false).has_value();
    if (!managed::record_review_applied(db, packet, receipt_for(packet))) return false;
    return managed::complete_review(db, packet.id, kAccount, managed::CompletionRule::Always).has_value();
}

// Tells the parent through `opened` once the store is open, so that the parent's random delay
// before the kill falls among the journal's steps, not into the child's start on a slow machine.
[[noreturn]] void run_child(const std::filesystem::path& store, int first, int opened) {
    auto db = managed::open_shared_store(store);
    if (!db) _exit(2);
    if (::write(opened, "o", 1) != 1) _exit(3);
    for (int n = first;; ++n) {
        if (!drive_review(*db, n)) _exit(1);
    }
}

// Brings every review that the kill interrupted to a settled phase, the way the applying worker
// does after a restart: a ready review is sent, a sent one (its answer lost) is sent again and its
// receipt recorded, an applied one completed.
void resume_interrupted(sqlite::Connection& db) {
    auto ids = db.prepare("SELECT id FROM review_apply WHERE phase IN ('ready','sent','applied')");
    ASSERT_TRUE(ids.has_value());
    std::vector<std::string> pending;
    while (ids->step().value_or(false)) pending.push_back(ids->column_text(0));
    ASSERT_LE(pending.size(), 1u) << "one unpaused pending review per deck";
    for (const std::string& id : pending) {
        auto journalled = managed::load_journalled_packet(db, id, kAccount);
        ASSERT_TRUE(journalled.has_value()) << journalled.error().render();
        auto& [review, packet] = *journalled;
        if (review.phase == managed::ReviewPhase::Ready || review.phase == managed::ReviewPhase::Sent) {
            auto attempt = managed::mark_review_sent(db, id, kAccount);
            ASSERT_TRUE(attempt.has_value()) << attempt.error().render();
            EXPECT_EQ(attempt->attempt, review.attempts + 1);
            ASSERT_EQ(outcome(managed::record_review_applied(db, packet, receipt_for(packet))), "ok");
        }
        // A receipt that arrives twice changes nothing.
        ASSERT_EQ(outcome(managed::record_review_applied(db, packet, receipt_for(packet))), "ok");
        ASSERT_EQ(outcome(managed::complete_review(db, id, kAccount, managed::CompletionRule::Always)), "ok");
    }
}

TEST(ReviewJournalKill, EveryPhaseSurvivesAKillAndResumes) {
    ScratchFolder folder;
    const auto store = folder / "sharing.sqlite";
    {
        auto db = managed::open_shared_store(store);
        ASSERT_TRUE(db.has_value());
        managed::Replica replica;
        replica.account = kAccount;
        replica.remote = kRemote;
        replica.local = "deck-1";
        replica.root = "/lib";
        replica.path = "/lib/deck.json";
        replica.revision = 1;
        replica.view = json::parse_value(R"({"role":"owner"})").value();
        const std::string projection = deck_json_text({card_json("a")});
        ASSERT_TRUE(managed::insert_replica(*db, replica, projection, projection).has_value());
    }
    std::mt19937 random(12);
    std::uniform_int_distribution<int> delay_ms(10, 120);
    int next = 1;
    int settled_before = 0;
    // A slow machine (a sanitized build under load) may not journal a review before the kill; the
    // kills then come later, until the child gets somewhere between them, and sooner again once it
    // does, so that a slow start does not slow every later kill.
    int stretch = 1;
    for (int kill = 0; kill < 25; ++kill) {
        int opened[2];
        ASSERT_EQ(::pipe(opened), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) run_child(store, next, opened[1]);
        ::close(opened[1]);
        char signal = 0;
        const auto was_read = ::read(opened[0], &signal, 1);
        ::close(opened[0]);
        ASSERT_EQ(was_read, 1) << "the child could not open the store";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random) * stretch));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

        auto db = managed::open_shared_store(store);
        ASSERT_TRUE(db.has_value()) << db.error().render();
        auto check = db->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.has_value() && check->step().value_or(false));
        EXPECT_EQ(check->column_text(0), "ok");

        // Every row reads back whole and its payload validates again.
        auto rows = db->prepare("SELECT sequence,id FROM review_apply ORDER BY sequence");
        ASSERT_TRUE(rows.has_value());
        auto reviews = managed::read_review_apply_rows(*db, *rows, kAccount);
        ASSERT_TRUE(reviews.has_value()) << reviews.error().render();
        for (const auto& [sequence, review] : *reviews) {
            auto journalled = managed::load_journalled_packet(*db, review.id, kAccount);
            ASSERT_TRUE(journalled.has_value()) << review.id << ": " << journalled.error().render();
        }
        ASSERT_GE(static_cast<int>(reviews->size()), settled_before) << "a settled review was lost";

        resume_interrupted(*db);
        auto counts = managed::count_pending_reviews(*db, kAccount);
        ASSERT_TRUE(counts.has_value());
        EXPECT_EQ(*counts, (managed::PendingReviewCounts{0, 0}));

        // The last review is settled now; enqueueing its packet again never applies it twice.
        next = static_cast<int>(reviews->size()) + 1;
        if (next > 1) {
            auto again = managed::enqueue_review(*db, kill_packet(next - 1));
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error().render(), "this review operation already settled");
        }
        stretch = static_cast<int>(reviews->size()) == settled_before ? std::min(stretch * 2, 32)
                                                                       : std::max(stretch / 2, 1);
        settled_before = static_cast<int>(reviews->size());
    }
    EXPECT_GT(next, 5) << "the child should have journalled reviews between the kills";
}

}  // namespace
