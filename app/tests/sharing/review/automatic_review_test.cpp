// The automatic file review's pass against the loopback double of the service, the context's real
// "sharing.sqlite" and library folder (through the fault-injecting file system), and the manual
// clock: which shared files are watched, the fingerprint of a reading, the two readings before a
// request, what the service's review lets through without a person, and how each ending shows in
// the file's watch entry.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../apply_fixture.hpp"
#include "fernwick/sharing/review/automatic_review.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/file_sync.hpp"

namespace fernwick::testing::apply_test {
namespace {

using namespace sharing::review;
namespace files = fernwick_core::files;

constexpr std::string_view kLiveGeneration = "5d7c1e2a-3b4f-4a6d-9e8f-0a1b2c3d4e5f";

// Writes two lower-case digits per byte, so a byte of 10 becomes "0a" and the text is twice as
// long as the digest.
std::string hex(const SeenFile::Digest& digest) {
    std::string out;
    for (const auto byte : digest) out += fmt::format("{:02x}", byte);
    return out;
}

// The expected digests are written out, so a change to what is hashed, or in which order, fails
// here even if the function still agrees with itself. The second case has no base at all, while
// the third has one that is empty.
TEST(AutomaticFileDigest, CoversTheLengthTheFileAndTheBase) {
    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> base;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"with a base", "abc", "xy", "3a143642b2dc1904a6b5f7f3a1168c55d2aa4ecc1acbb070be4332de0153f811"},
        {"without a base", "abc", std::nullopt, "d5a12ace3938dfa49546a68096d81d2676e19ba7e2ec7e66a270c9f2adaea263"},
        {"empty file, empty base", "", "", "2ae1c19c0cbd378e46c927a9f3611923ec07cc1ae357502a09536d455275cf21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(automatic_file_digest(c.file, c.base)), c.digest);
    }
    // The length keeps the file and the base apart.
    EXPECT_NE(automatic_file_digest("ab", std::string("c")), automatic_file_digest("a", std::string("bc")));
}

// Made before the application, whose context reaches the files through it.
class AutomaticPassTest : protected FaultyFiles, public ApplyTest {
protected:
    // FaultyFiles comes first among the bases, so faults_ exists when ApplyTest takes its address.
    // The body leaves one editable deck with file sharing on and a library file equal to its base,
    // which gives a pass nothing to send until a test changes something. live_ and base_ are
    // declared further down but are already initialized when the body runs.
    AutomaticPassTest() : ApplyTest(&faults_) {
        set_view(Value{{"role", "edit"}, {"file_sync", 1}});
        with_open_context([&](AppContext& context) {
            auto token = managed::switch_file_sync_on(context.sharing_store, replica_, std::nullopt);
            ASSERT_TRUE(token) << token.error().render();
            token_ = *token;
        });
        set_base(base_);
        write(base_);
        // Answers each request to the live storage with the counts of that moment. The handler
        // shares ownership of them and reads under the mutex, so live_counts can replace them
        // while a request is being answered.
        app_.states().manage(start_live_storage(
            data(), [live = live_](fernwick_core::sqlite::Connection&, live_store::Request) -> live_store::LiveAnswer {
                std::lock_guard lock(live->mutex);
                return live->counts;
            }));
    }

    // What the live storage answers every unsent-work count with from now on.
    void live_counts(Value counts) {
        std::lock_guard lock(live_->mutex);
        live_->counts = std::move(counts);
    }
    struct LiveCounts {
        std::mutex mutex;
        Value counts{{"changes", 0}, {"drafts", 0}};
    };
    const std::shared_ptr<LiveCounts> live_ = std::make_shared<LiveCounts>();

    // Changes the view in the store and in replica_ together. The store goes first, because the
    // move gives the parameter away.
    void set_view(Value view) {
        with_open_context([&](AppContext& context) { ASSERT_TRUE(sharing::save_replica_metadata(context, replica_, view)); });
        replica_.view = std::move(view);
    }
    // The bytes last written to the library file as the shared deck's mirror.
    void set_base(const std::string& bytes) {
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare("UPDATE replica SET mirror_base=? WHERE local=?");
            ASSERT_TRUE(statement);
            ASSERT_TRUE(statement->bind_blob(1, bytes));
            ASSERT_TRUE(statement->bind_text(2, std::string(kLocal)));
            ASSERT_TRUE(statement->step());
        });
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a pass reads it.
    void write(const std::string& bytes) { std::ofstream(replica_.path, std::ios::binary | std::ios::trunc) << bytes; }

    // The service's review answer: its deck holding `cards`, each at revision 3; `live` names a
    // card with a live draft.
    void script_review(const std::vector<std::string>& cards, std::string_view extra = "",
                       std::optional<std::string> live = std::nullopt) {
        // Builds the map of active cards from the card texts. For cards a and c with live set to
        // a, a gets revision 3 and a live part with a draft, and c gets revision 3 and null.
        std::vector<std::string> active;
        for (const auto& id : card_ids(cards)) {
            const std::string part =
                live && *live == id
                    ? fmt::format(R"({{"generation":"{}","revision":3,"draft":true}})", kLiveGeneration)
                    : "null";
            active.push_back(fmt::format(R"("{}":{{"revision":3,"live":{}}})", id, part));
        }
        // extra lands right after the language field, so a caller that passes one has to bring the
        // leading comma.
        const std::string deck = fmt::format(R"({{"format":3,"id":"{}","title":"Deck","language":"ko"{},"cards":[{}]}})",
                                             kLocal, extra, fmt::join(cards, ","));
        double_.script(target("review"), answer(200, fmt::format(R"({{"revision":4,"role":"edit","active":{{{}}},)"
                                                                 R"("deleted":{{}},"deck":{}}})",
                                                                 fmt::join(active, ","), deck)));
    }
    static std::vector<std::string> card_ids(const std::vector<std::string>& cards) {
        std::vector<std::string> ids;
        for (const auto& text : cards) ids.push_back(json::parse_value(text).value()["id"].get<std::string>());
        return ids;
    }
    // Admission, apply and the read-back of the deck holding `cards` at revision 5.
    void script_sharing(const std::vector<std::string>& cards, std::uint32_t changes = 1) {
        // Admission and receipt name the same operation, operation_id(7), and receipt and
        // read-back agree on revision 5, one above the 4 of the review answer. Together they
        // describe one request, so change these values together.
        double_.script(target("sync-admit"),
                       answer(200, fmt::format(R"({{"operation_id":"{}","expires_at":9007199254740991}})", operation_id(7))));
        script_apply(answer(200, receipt_text(operation_id(7), 5, changes)));
        Value read = read_back(5);
        read["deck"]["cards"] = Value::array();
        read["card_revisions"] = Value::object();
        for (const auto& text : cards) {
            auto card = json::parse_value(text).value();
            // Each card gets revision 5, whether it changed or not. The id has to be read here,
            // before the next line moves the card into the deck.
            read["card_revisions"][card["id"].get<std::string>()] = 5;
            read["deck"]["cards"].push_back(std::move(card));
        }
        double_.script(deck_target(), answer(200, json::to_text(read)));
    }
    static std::string target(std::string_view kind) {
        return fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, kind);
    }

    // One pass, waiting the settle time on the manual clock when it reads a file twice; `between`
    // runs after the first reading.
    std::expected<bool, CommandError> run(const std::function<void()>& between = {}) {
        // The promise is shared with the callback, so an answer that comes after this method has
        // given up still finds it alive.
        auto promise = std::make_shared<std::promise<std::expected<bool, CommandError>>>();
        auto future = promise->get_future();
        // Counted before the pass starts, so that a higher count later means the pass has set a
        // timer of its own.
        const auto timers = clock_.pending_timers();
        run_automatic_file_review(
            app_, service_, [promise](std::expected<bool, CommandError> outcome) { promise->set_value(outcome); }, {},
            memory_);
        bool settled = false;
        // Tries up to 2000 rounds of 2 ms. The settled flag lets the clock move once, by 750 ms;
        // timers set after that, for a request say, do not move it again. This is what lets a test
        // work out an entry's times exactly.
        for (int i = 0; i < 2000 && future.wait_for(2ms) != std::future_status::ready; ++i) {
            app_.runtime().wait_idle();
            if (!settled && clock_.pending_timers() > timers) {
                settled = true;
                if (between) between();
                clock_.advance(750ms);
            }
        }
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        // Leaves before future.get(), which would block for as long as no answer comes.
        if (future.wait_for(0s) != std::future_status::ready) return std::unexpected(CommandError("test", "no answer"));
        // Lets work still queued behind the answer finish, so that a test can look at the watch
        // entry, the store and the permit right after run().
        app_.runtime().wait_idle();
        return future.get();
    }
    // Kept from one pass to the next, as the review-apply worker keeps it.
    const std::shared_ptr<AutomaticReviewMemory> memory_ = std::make_shared<AutomaticReviewMemory>();

    // "changed" is also the result for a file that was held back, not just for one that was
    // shared, so the tests check state() along with it.
    std::string result(const std::expected<bool, CommandError>& outcome) {
        if (!outcome) return std::string(outcome.error().code) + ": " + outcome.error().message;
        return *outcome ? "changed" : "unchanged";
    }

    // A connection of the test's own to the context's store.
    fernwick_core::sqlite::Connection& store() {
        // Opened on first use and then kept for the rest of the test. With it a test can list
        // candidates without entering the context.
        if (!store_) {
            auto opened = managed::open_shared_store(data() / "sharing.sqlite");
            EXPECT_TRUE(opened) << opened.error().render();
            store_.emplace(std::move(*opened));
        }
        return *store_;
    }
    std::optional<fernwick_core::sqlite::Connection> store_;

    std::optional<WatchEntry> entry() {
        // The entry is copied under the watch lock, so a caller holds no lock while it compares
        // fields or starts the next pass. The copy does not follow later passes; ask again after
        // each run.
        auto watch = service_->review_watch.lock();
        const auto found = (*watch)->entries.find(WatchKey{root_, std::string(kLocal)});
        if (found == (*watch)->entries.end()) return std::nullopt;
        return found->second;
    }
    std::string state() {
        const auto found = entry();
        return found ? found->state : "none";
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : sent()) out.push_back(request.method + " " + request.target);
        return out;
    }

    const std::string base_ = deck_file({card("a"), card("c")});
    std::string token_;
};

// To be watched, a file needs an editing role, a whole file_sync above 0, the signed-in account
// and a token in the store. The cases spoil the first three one at a time: 1 and 3 pass as
// file_sync, while 0, 1.5 and no value do not. The token is taken away at the end.
TEST_F(AutomaticPassTest, OnlyEditableDecksInFileSharingAreWatched) {
    struct Case {
        std::string name;
        Value view;
        std::string account;
        std::size_t watched;
    };
    const std::vector<Case> cases = {
        {"edit with file sync", Value{{"role", "edit"}, {"file_sync", 1}}, "u1", 1},
        {"owner with file sync", Value{{"role", "owner"}, {"file_sync", 3}}, "u1", 1},
        {"file sync 0", Value{{"role", "edit"}, {"file_sync", 0}}, "u1", 0},
        {"no file sync", Value{{"role", "edit"}}, "u1", 0},
        {"fractional file sync", Value{{"role", "edit"}, {"file_sync", 1.5}}, "u1", 0},
        {"study role", Value{{"role", "study"}, {"file_sync", 1}}, "u1", 0},
        {"another account", Value{{"role", "edit"}, {"file_sync", 1}}, "u2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        managed::Replica listed = replica_;
        // The view is replaced in this copy alone. The store still holds the constructor's view,
        // so the listed view is what decides.
        listed.view = c.view;
        auto files = list_watch_candidates(store(), {listed}, c.account, 9);
        ASSERT_TRUE(files) << files.error().message;
        ASSERT_EQ(files->size(), c.watched);
        if (c.watched == 0) continue;
        EXPECT_EQ((*files)[0].token, token_);
        EXPECT_EQ((*files)[0].generation, 9u);
        EXPECT_FALSE((*files)[0].pending);
    }
    // A queued review marks the file pending; without a file-sync token it is not watched.
    journalled(1);
    auto pending = list_watch_candidates(store(), {replica_}, "u1", 9);
    ASSERT_TRUE(pending && pending->size() == 1);
    EXPECT_TRUE((*pending)[0].pending);
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::switch_file_sync_off(context.sharing_store, replica_, token_));
    });
    // replica_.view still says file_sync 1 here, so the absent token alone takes the file off the
    // list.
    auto off = list_watch_candidates(store(), {replica_}, "u1", 9);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
}

TEST_F(AutomaticPassTest, AFileEqualToItsBaseIsWatchedWithoutARequest) {
    // A new file is watching and checked in the same pass.
    EXPECT_EQ(result(run()), "unchanged");
    ASSERT_TRUE(entry());
    EXPECT_EQ(state(), "watching");
    EXPECT_TRUE(entry()->last_seen);
    // File and base are the same bytes, so base_ is passed for both. The reading is recorded
    // although nothing was sent.
    EXPECT_EQ(entry()->last_seen->digest, automatic_file_digest(base_, base_));
    EXPECT_FALSE(entry()->wait_until);
    EXPECT_TRUE(sent().empty());
    // Unchanged since: nothing happens.
    EXPECT_EQ(result(run()), "unchanged");
    EXPECT_TRUE(sent().empty());
}

TEST_F(AutomaticPassTest, SeveralUnchangedFilesAreAllSettledInOnePass) {
    // A second deck in file sharing whose file equals its base, checked after the first one.
    managed::Replica other = replica_;
    other.remote = "2e4f6a8b-0c1d-4e3f-9a5b-6c7d8e9f0a1b";
    other.local = "deck-2";
    other.path = root_ / "deck-2.json";
    const std::string bytes =
        fmt::format(R"({{"format":3,"id":"deck-2","title":"Deck","language":"ko","cards":[{}]}})", card("a"));
    with_open_context([&](AppContext& context) {
        // The same bytes are stored with the replica and written to disk below, so deck-2 starts
        // out equal to its base as well.
        auto placed = managed::insert_replica(context.sharing_store, other, bytes, bytes);
        ASSERT_TRUE(placed) << placed.error().render();
        auto token = managed::switch_file_sync_on(context.sharing_store, other, std::nullopt);
        ASSERT_TRUE(token) << token.error().render();
    });
    std::ofstream(other.path, std::ios::binary) << bytes;

    for (const char* pass : {"first sight", "unchanged since"}) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(result(run()), "unchanged");
        // The lock lasts to the end of this round and is given back before the next run().
        auto watch = service_->review_watch.lock();
        ASSERT_EQ((*watch)->entries.size(), 2u);
        for (const auto& [key, watched] : (*watch)->entries) {
            EXPECT_EQ(watched.state, "watching") << key.local;
            EXPECT_TRUE(watched.last_seen) << key.local;
        }
    }
    EXPECT_TRUE(sent().empty());
}

// A settled file is hashed with its base again only when its bytes or the store changed since: the
// pass keeps its store connection from one pass to the next, and a file or base changed in between
// must still be seen.
TEST_F(AutomaticPassTest, AFileOrItsBaseChangedSinceTheLastPassIsSeen) {
    const std::string other = deck_file({card("a", "pear"), card("c")});
    const struct {
        std::string name;
        std::function<void()> change;
    } cases[] = {
        {"the file", [&] { write(other); }},
        {"its base", [&] { set_base(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Clearing the entries makes both cases begin as a first sight, whatever state the
            // case before left behind.
            auto watch = service_->review_watch.lock();
            (*watch)->entries.clear();
        }
        set_base(base_);
        write(base_);
        live_counts(Value{{"changes", 0}, {"drafts", 0}});
        for (const char* pass : {"first sight", "unchanged since"}) {
            SCOPED_TRACE(pass);
            EXPECT_EQ(result(run()), "unchanged");
            EXPECT_EQ(state(), "watching");
        }
        // Changed: the pass gets as far as the live work, which holds the file back.
        live_counts(Value{{"changes", 1}, {"drafts", 0}});
        // The live work is set before the change is made, so a pass that notices the change ends
        // as "paused" without needing a scripted answer, and one that misses it would still give
        // "unchanged" and "watching". In the second case the file keeps its bytes and the base
        // alone moves.
        c.change();
        EXPECT_EQ(result(run()), "changed");
        EXPECT_EQ(state(), "paused");
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(AutomaticPassTest, EligibleAdditionsAndEditsAreReviewedAdmittedAndQueued) {
    const int changed = events("sharing-changed");
    // Card a is edited, c is left alone and n is new, which makes the 2 changes of the receipt.
    // The review answer still holds the old a and c, so the service agrees with the base and the
    // differences come from the file.
    write(deck_file({card("a", "pear"), card("c"), card("n", "new")}));
    script_review({card("a"), card("c")});
    script_sharing({card("a", "pear"), card("c"), card("n", "new")}, 2);
    EXPECT_EQ(result(run()), "changed");
    const std::vector<std::string> expected = {
        "POST " + target("review"), "POST " + target("sync-admit"), "POST " + target("apply"), "GET " + deck_target()};
    EXPECT_EQ(targets(), expected);
    ASSERT_FALSE(sent().empty());
    // The request asks about the cards of base and file together: n is in the file alone, and c is
    // named although it did not change.
    EXPECT_EQ(json::parse_value(sent()[0].body).value(), (Value{{"ids", Value::array({"a", "c", "n"})}}));
    EXPECT_EQ(state(), "watching");
    EXPECT_FALSE(entry()->wait_until);
    EXPECT_GE(count(changed), 2);
    // Looks in both tables, as the review may still be in the journal or may already be a proof.
    // UNION folds equal values, so the token comes back once even if both hold it.
    EXPECT_EQ(text("SELECT automatic_policy FROM review_apply UNION SELECT policy FROM review_proof"), token_);
    // The pass gave the review-apply permit back.
    EXPECT_TRUE(service_->apply_semaphore.try_acquire());
}

// These files are valid decks that differ from the base by more than added or edited cards. The
// service is asked once for its review, and the pass then stops with nothing admitted or queued.
TEST_F(AutomaticPassTest, ChangesThatNeedAPersonLeaveTheFileForReview) {
    struct Case {
        std::string name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a card removed", deck_file({card("a")})},
        {"the title changed", fmt::format(R"({{"format":3,"id":"{}","title":"Other","language":"ko","cards":[{},{}]}})",
                                          kLocal, card("a"), card("c"))},
        {"the card order changed", deck_file({card("c"), card("a")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto watch = service_->review_watch.lock();
            (*watch)->entries.clear();
        }
        // Requests add up over the cases, so the check counts from here: one more than before, and
        // that one is the review.
        const auto before = sent().size();
        write(c.file);
        script_review({card("a"), card("c")});
        EXPECT_EQ(result(run()), "changed");
        EXPECT_EQ(state(), "needs-review");
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().target, target("review"));
        EXPECT_EQ(number("SELECT count(*) FROM review_apply"), 0);
    }
}

// Both cards are changed, but the service reports a live draft on a. The pass shares c and leaves
// the file in needs-review because of a, which is why the scripted read-back keeps the old a next
// to the new c.
TEST_F(AutomaticPassTest, ACardWithALiveDraftHoldsItsFileBackWhileTheOthersAreShared) {
    write(deck_file({card("a", "pear"), card("c", "fig")}));
    script_review({card("a"), card("c")}, "", "a");
    script_sharing({card("a"), card("c", "fig")});
    const auto start = clock_.now();
    EXPECT_EQ(result(run()), "changed");
    EXPECT_EQ(state(), "needs-review");
    ASSERT_TRUE(entry()->wait_until);
    // run() moves the clock by 750 ms while the file settles, and the 30 s count from there: 30.75
    // s after start.
    EXPECT_EQ(*entry()->wait_until, start + 750ms + 30s);
    ASSERT_GE(sent().size(), 2u);
    EXPECT_EQ(sent()[1].target, target("sync-admit"));
    // The admission lists one change, for c. The card with the draft is thus left out before
    // admission, not dropped at the apply.
    const auto request = json::parse_value(sent()[1].body).value();
    ASSERT_EQ(request["changes"].size(), 1u);
    EXPECT_EQ(request["changes"][0]["id"], "c");
}

TEST_F(AutomaticPassTest, AFileSavedAgainWhileSettlingIsReadAgainNextPass) {
    write(deck_file({card("a", "pear"), card("c")}));
    // The first reading sees "pear" and the second "plum". As they differ, the pass sends nothing
    // and keeps no last_seen, so neither reading counts as checked. No review is scripted, since
    // none may be asked for.
    EXPECT_EQ(result(run([&] { write(deck_file({card("a", "plum"), card("c")})); })), "changed");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(state(), "watching");
    EXPECT_FALSE(entry()->last_seen);
}

TEST_F(AutomaticPassTest, FilesThatCannotBeReviewedNowNeverReachTheService) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string outcome;
        std::string state;
    };
    // The text alone is 8 * 1024 * 1024 = 8388608 bytes, so the JSON around it puts the file over
    // 8 MiB.
    const std::string too_large = deck_file({card("a", std::string(8 * 1024 * 1024, 'x'))});
    const std::vector<Case> cases = {
        {"unsent live changes", [&] { live_counts(Value{{"changes", 2}, {"drafts", 0}}); }, "changed", "paused"},
        {"a live draft kept here", [&] { live_counts(Value{{"changes", 0}, {"drafts", 1}}); }, "changed", "paused"},
        {"not a deck", [&] { write("{\"format\":3,"); }, "changed", "needs-review"},
        {"over 8 MiB", [&] { write(too_large); }, "changed", "paused"},
        {"a FIFO",
         [&] {
             // mkfifo fails on a path that exists, so the file goes first. A plain open of a FIFO
             // for reading blocks until a writer comes, so a pass that simply opened the path
             // could hang here.
             std::filesystem::remove(replica_.path);
             ASSERT_EQ(::mkfifo(replica_.path.c_str(), 0600), 0);
         },
         "changed", "paused"},
        {"open elsewhere", [&] { faults_.hold(replica_.path, std::chrono::hours(1)); }, "unchanged", "watching"},
    };
    // "open elsewhere" has to stay the last case: its hold is set for an hour and the loop does
    // not lift it. It is also the one case that ends unchanged, so it is not checked for a wait or
    // a backoff.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto watch = service_->review_watch.lock();
            (*watch)->entries.clear();
        }
        // The case before may have left a FIFO here, and opening that for writing would block
        // while nobody reads it.
        std::filesystem::remove(replica_.path);
        // The file differs from its base and no live work is reported, so it would go on to the
        // service if prepare did not stand in the way.
        write(deck_file({card("a", "pear"), card("c")}));
        live_counts(Value{{"changes", 0}, {"drafts", 0}});
        c.prepare();
        EXPECT_EQ(result(run()), c.outcome);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(targets(), std::vector<std::string>{});
        if (c.outcome == "changed") {
            ASSERT_TRUE(entry()->wait_until);
            // The entries were cleared above, so this is the first failure of a new entry, with a
            // backoff of 10.
            EXPECT_EQ(entry()->backoff, 10u);
        }
    }
}

TEST_F(AutomaticPassTest, UnsentLiveWorkPausesTheFileWithItsReason) {
    write(deck_file({card("a", "pear"), card("c")}));
    live_counts(Value{{"changes", 1}, {"drafts", 0}});
    EXPECT_EQ(result(run()), "changed");
    EXPECT_EQ(state(), "paused");
    // Once the live changes are sent, the next due check goes on to the service.
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    // Matches the backoff of 10 after a first failure. Without this step the file would still be
    // waiting and the next pass would not take it up.
    clock_.advance(10s);
    script_review({card("a"), card("c")});
    script_sharing({card("a", "pear"), card("c")});
    EXPECT_EQ(result(run()), "changed");
    EXPECT_EQ(state(), "watching");
    EXPECT_FALSE(sent().empty());
}

TEST_F(AutomaticPassTest, APendingReviewOrAHeldPermitKeepsEveryFileBack) {
    write(deck_file({card("a", "pear"), card("c")}));
    {
        // taken gives the permit back at the end of this block, so the second pass below is held
        // back by the journalled review alone.
        auto taken = service_->apply_semaphore.try_acquire();
        ASSERT_TRUE(taken);
        // The entry is made, but no file is handled while the worker holds the permit.
        EXPECT_EQ(result(run()), "unchanged");
        EXPECT_EQ(state(), "watching");
        EXPECT_FALSE(entry()->last_seen);
    }
    journalled(1);
    EXPECT_EQ(result(run()), "unchanged");
    EXPECT_EQ(state(), "watching");
    EXPECT_FALSE(entry()->last_seen);
    EXPECT_TRUE(sent().empty());
}

TEST_F(AutomaticPassTest, AnAbandonedPassStopsAtItsNextWaitAndGivesThePermitBack) {
    write(deck_file({card("a", "pear"), card("c")}));
    ScriptedAnswer stalled = answer(200, "{}");
    // The double takes the request but sends nothing back until release(), which holds the pass at
    // its wait for the service.
    stalled.stall = ScriptedAnswer::Stall::before_head;
    double_.script(target("review"), stalled);
    // Both flags are shared and atomic, because the callbacks may use them from other threads and
    // after this test body has ended.
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Called directly and not through run(), which waits for an answer that must not come here.
    run_automatic_file_review(
        app_, service_, [answered](std::expected<bool, CommandError>) { *answered = true; },
        [wanted] { return wanted->load(); });
    // Lets queued work run and moves the clock whenever a timer is pending, which brings the pass
    // over its settle wait. The loop ends as soon as the request is out, or after 400 rounds.
    for (int i = 0; i < 400 && sent().empty(); ++i) {
        app_.runtime().wait_idle();
        if (clock_.pending_timers() > 0) clock_.advance(750ms);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_FALSE(service_->apply_semaphore.try_acquire());  // held while the request waits
    *wanted = false;
    // The flag is cleared before the answer is let go, so the pass already finds itself unwanted
    // when its wait ends. The other way round it could go on and record a result.
    double_.release();
    // A permit taken in the loop condition is a temporary and goes back at once, so the check
    // after the loop can take it again.
    for (int i = 0; i < 400 && !service_->apply_semaphore.try_acquire(); ++i) {
        app_.runtime().wait_idle();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(service_->apply_semaphore.try_acquire());
    EXPECT_FALSE(*answered);
    EXPECT_EQ(state(), "checking");  // nothing recorded after the abandoned wait
}

// Switching file sharing off and on gives the deck a new token. The entry made under the old token
// must not lend its state or its last reading to the new one.
TEST_F(AutomaticPassTest, AChangedFileSyncTokenStartsAFreshEntry) {
    EXPECT_EQ(result(run()), "unchanged");
    ASSERT_TRUE(entry() && entry()->last_seen);
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::switch_file_sync_off(context.sharing_store, replica_, token_));
        // token_ has to follow the store, since the check at the end compares the entry with it.
        auto token = managed::switch_file_sync_on(context.sharing_store, replica_, std::nullopt);
        ASSERT_TRUE(token);
        token_ = *token;
    });
    {
        // Puts the old entry into a state that a fresh one does not start with. begin() is enough
        // to find it, as one file is watched in this test.
        auto watch = service_->review_watch.lock();
        (*watch)->entries.begin()->second.state = "paused";
    }
    write(deck_file({card("a", "pear"), card("c")}));
    // Unsent changes make the pass end in a failure without asking the service, and that failure
    // sets the backoff checked below.
    live_counts(Value{{"changes", 3}, {"drafts", 0}});
    EXPECT_EQ(result(run()), "changed");
    EXPECT_EQ(entry()->token, token_);
    EXPECT_EQ(entry()->backoff, 10u);  // a fresh entry's first failure
}

}  // namespace
}  // namespace fernwick::testing::apply_test
