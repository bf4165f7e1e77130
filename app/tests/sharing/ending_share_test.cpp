// Ending a share (`retirement-check`, `stop`, `leave`), the automatic file-sharing switch
// (`file-sync`) and the list of kept copies (`retired`), through the dispatcher against the
// loopback double, with the live storage thread answering the deck's unsent work.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "deck_actions_fixture.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/files.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::testing {
namespace {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

// The message for unsent work that was not accepted, in the "code: message" form of `outcome`.
constexpr std::string_view kUnsent = "unsent-changes: Review the changes and drafts kept on this PC before ending sharing.";

// Adds three things to the signed-in deck: a live storage thread that answers from `status_`, the
// service's list of decks, and helpers that read the retention rows in the sharing store. Tests
// change the status or the list first and then send the request.
class EndingShareTest : public DeckActionsTest {
protected:
    // The order matters: the base `SetUp` opens the store and fills `replica_`, which `reseed`
    // copies, and the status is set before the storage thread starts so that it cannot answer with
    // an empty value.
    void SetUp() override {
        DeckActionsTest::SetUp();
        // No role in the stored view: a stop or leave goes to the account's list at once.
        replica_ = reseed(Value{{"role", nullptr}});
        // Nothing is unsent by default, so a stop or leave is held back only in tests that set
        // other counts.
        set_unsent(Value{{"changes", 0}, {"drafts", 0}, {"documents", Value::array()}});
        // The handler captures its own copy of the shared pointer, so the status stays alive for
        // as long as the storage thread may call it, regardless of when the fixture's member is
        // destroyed.
        app_.states().manage(start_live_storage(
            root_ / "data", [status = status_](fernwick_core::sqlite::Connection&,
                                               live_store::Request) -> live_store::LiveAnswer {
                // The handler runs on the storage thread while the test sets the value from its
                // own. The lock is held until the returned copy is made.
                std::lock_guard lock(status->mutex);
                return status->value;
            }));
        // With the deck listed, a stop or leave goes on to its POST; the test of an unlisted deck
        // turns this off.
        list_decks(true);
    }

    // Writes the deck's row again with another view and returns the replica as written. `replica_`
    // changes only when the caller assigns the result.
    managed::Replica reseed(Value view) {
        auto replica = replica_;
        replica.view = std::move(view);
        with_context([&](AppContext& context) {
            EXPECT_TRUE(managed::upsert_replica(context.sharing_store, replica, json::to_text(deck_document(kLocal))));
        });
        return replica;
    }

    // May be called at any time, also between two requests of one test; the next status question
    // gets the new value.
    void set_unsent(Value status) {
        std::lock_guard lock(status_->mutex);
        status_->value = std::move(status);
    }
    // The list is scripted as a whole, so `false` gives an empty list and not an error.
    void list_decks(bool listed) {
        const Value decks = listed ? Value::array({Value{{"id", kRemote}}}) : Value::array();
        double_.script("/api/v1/sharing", answer(200, json::to_text(Value{{"decks", decks}})));
    }

    // The request for this deck that is still to be completed. A completed one is not returned, so
    // an empty result can mean either that there is no row or that the request is done.
    std::optional<managed::Retention> open_row() {
        std::optional<managed::Retention> row;
        with_context([&](AppContext& context) {
            auto loaded = managed::load_active_retention(context.sharing_store, library_root_, kLocal);
            ASSERT_TRUE(loaded);
            row = *loaded;
        });
        return row;
    }
    // Counts completed and open rows alike, which `open_row` cannot do. It starts at -1 so that a
    // failed query is not taken for an empty table.
    std::int64_t rows() {
        std::int64_t count = -1;
        with_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare("SELECT count(*) FROM retention");
            ASSERT_TRUE(statement && statement->step());
            count = statement->column_int64(0);
        });
        return count;
    }
    // Leaves out the reads, such as the one of the deck list, so that a test can count just the
    // requests that change something on the service.
    std::vector<RecordedRequest> posts() const {
        std::vector<RecordedRequest> found;
        for (const auto& request : sent()) {
            if (request.method == "POST") found.push_back(request);
        }
        return found;
    }
    // The `data` of a failed reply.
    static Value error_data(const Reply& reply) {
        // Gives null when the reply has no `data`, so a comparison with an expected status fails
        // plainly instead of reading a missing key.
        auto value = parsed(reply.json);
        return value.is_object() && value.contains("data") ? value["data"] : Value();
    }

    struct Status {
        std::mutex mutex;
        Value value;
    };
    std::shared_ptr<Status> status_ = std::make_shared<Status>();
};

// The unknown member `extra` must survive as well, so the status cannot be rebuilt from the known
// fields alone.
TEST_F(EndingShareTest, RetirementCheckPassesTheStatusOnUnchanged) {
    const Value status{{"changes", 3}, {"drafts", 1}, {"documents", Value::array({"doc-1"})}, {"extra", "kept"}};
    set_unsent(status);
    EXPECT_EQ(parsed(request("retirement-check", Value::object())), status);
}

// Only the boolean true confirms. A missing value, false and the text "true" are all refused,
// before a retention row is written and before anything is sent.
TEST_F(EndingShareTest, AStopMustConfirmDeletingTheSharedCopy) {
    for (const auto& input : {Value::object(), Value{{"delete_shared_copy", false}},
                              Value{{"delete_shared_copy", "true"}}}) {
        EXPECT_EQ(request("stop", input), "invalid: Confirm whether to delete the shared copy.") << input;
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(EndingShareTest, AcceptedDraftsAreReadStrictlyAndUnsentWorkBlocksANewRequest) {
    // One draft is kept on this PC; only an accepted count of exactly 1 lets the request go on,
    // to the offline service.
    set_unsent(Value{{"changes", 0}, {"drafts", 1}, {"documents", Value::array({"doc-1"})}});
    // With the connection down, a request that gets past the draft check shows itself by an
    // "offline:" failure, and nothing is ended on the service.
    double_.set_offline(true);
    struct Case {
        Value drafts;
        std::string_view outcome;
    };
    // 4294967295 is the largest 32-bit unsigned number: it is read as a count, but it is not the 1
    // draft that is kept. One more no longer fits and is an error of its own. The negative,
    // fractional and text values end like a missing count, with the unsent work blocking the stop.
    const std::vector<Case> cases = {
        {Value(4294967295ULL), kUnsent},
        {Value(4294967296ULL), "invalid: Invalid draft count."},
        {Value(-1), kUnsent},
        {Value(1.5), kUnsent},
        {Value("1"), kUnsent},
        {Value(), kUnsent},
    };
    for (const auto& c : cases) {
        Value input{{"delete_shared_copy", true}};
        // A null in the table stands for leaving the key out, not for sending null.
        if (!c.drafts.is_null()) input["accepted_drafts"] = c.drafts;
        EXPECT_EQ(request("stop", input), c.outcome) << input;
        // Checked inside the loop, because a row left by one case would make the next one resume
        // it instead of starting a new request.
        EXPECT_EQ(rows(), 0) << input;
    }
    const auto accepted = request("stop", Value{{"delete_shared_copy", true}, {"accepted_drafts", 1}});
    // Eight characters are exactly "offline:"; the message after the code is not fixed here.
    EXPECT_EQ(accepted.substr(0, 8), "offline:") << accepted;
    ASSERT_TRUE(open_row());
    // The row outlives the failed connection and carries the accepted count, so the request can be
    // taken up again later.
    EXPECT_EQ(open_row()->accepted_drafts, 1U);
}

// Two drafts are kept. Accepting 1 is refused and the reply's `data` carries the current status;
// accepting 2 matches, and the same stop goes through.
TEST_F(EndingShareTest, UnsentWorkAnswersTheStatusAndDeletesTheNewRow) {
    const Value status{{"changes", 0}, {"drafts", 2}, {"documents", Value::array({"doc-1", "doc-2"})}};
    set_unsent(status);
    const auto blocked = start("stop", Value{{"delete_shared_copy", true}, {"accepted_drafts", 1}}).get();
    EXPECT_EQ(outcome(blocked), kUnsent);
    EXPECT_EQ(error_data(blocked), status);
    // No row may stay behind, or the second stop would count as resuming an open request.
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(posts().empty());

    answer_deck("stop", "{}");
    const auto done = parsed(request("stop", Value{{"delete_shared_copy", true}, {"accepted_drafts", 2}}));
    // Both parts are needed: an error text would also parse to an object, but one without
    // `retention`.
    EXPECT_TRUE(done.is_object() && done.contains("retention")) << done;
    ASSERT_EQ(posts().size(), 1U);
    EXPECT_EQ(posts()[0].target, fmt::format("/api/v1/sharing/decks/{}/stop", kRemote));
}

// Follows one leave to its end: the request sent, the completed row, and the single event that
// tells the page.
TEST_F(EndingShareTest, ALeaveSendsTheBaseRevisionAndCompletesOnceWithOneEvent) {
    answer_deck("leave", "{}");
    // No input at all is valid for a leave, in contrast to a stop, which needs a confirmation.
    const auto done = parsed(request("leave", std::nullopt));
    ASSERT_EQ(posts().size(), 1U);
    EXPECT_EQ(posts()[0].target, fmt::format("/api/v1/sharing/decks/{}/leave", kRemote));
    // The whole body is compared. Revision 4 is the seeded replica's.
    EXPECT_EQ(parsed(posts()[0].body), (Value{{"base_revision", 4}, {"delete_shared_copy", true}}));

    ASSERT_TRUE(done.is_object()) << done;
    EXPECT_EQ(done["state"], "complete") << done;
    EXPECT_FALSE(open_row());
    // A later pass of the shared-files worker finds nothing left to complete.
    ASSERT_TRUE(sharing::sync_shared_files(*service_, app_));
    // The event log is read only once the runtime is idle, so a second event from the extra pass
    // would be in it.
    app_.runtime().wait_idle();
    std::vector<Value> retained;
    for (const auto& event : app_.events()) {
        if (event.name == "sharing-retained") retained.push_back(parsed(event.payload));
    }
    ASSERT_EQ(retained.size(), 1U);
    // The event must repeat the very answer the request gave, with the retention's id beside it,
    // so both describe the same ending.
    EXPECT_EQ(retained[0], (Value{{"deck", kLocal}, {"retention", done["retention"]}, {"result", done}}));
}

// Keeping the copy is the default, and only the boolean false turns it off; the text "false" still
// keeps it. A misread input therefore cannot cost the learner the copy.
TEST_F(EndingShareTest, ALeaveKeepsACopyUnlessToldNotToWithABoolean) {
    // Offline, the request stops with its row still open, where `keep` can be read.
    double_.set_offline(true);
    for (const auto& [input, keep] : std::vector<std::pair<std::optional<Value>, bool>>{
             {std::nullopt, true}, {Value{{"keep_copy", "false"}}, true}, {Value{{"keep_copy", false}}, false}}) {
        request("leave", input);
        const auto row = open_row();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->keep, keep);
        // Without this the next leave would meet the open row, and one with another choice would
        // be refused instead of recorded.
        with_context([&](AppContext& context) { ASSERT_TRUE(managed::delete_retention(context.sharing_store, row->id)); });
    }
}

// While a request is open, neither another action nor another `keep_copy` may replace it. A
// request with the same choice continues on the same row.
TEST_F(EndingShareTest, AnOpenRequestOnlyResumesWithTheSameChoice) {
    double_.set_offline(true);
    EXPECT_EQ(request("stop", Value{{"delete_shared_copy", true}}).substr(0, 8), "offline:");
    const auto stop = open_row();
    // Fatal, because the rest of the test reads through `stop`.
    ASSERT_TRUE(stop && stop->stop);
    EXPECT_EQ(request("leave", Value::object()),
              "leaving-deck: The previous sharing request is still being completed.");
    // The first stop left `keep_copy` out, which means keeping the copy, so false is a different
    // choice even though the action is the same.
    EXPECT_EQ(request("stop", Value{{"delete_shared_copy", true}, {"keep_copy", false}}),
              "leaving-deck: The previous sharing request is still being completed.");
    // Compares the whole row, so a refused request must not have changed any field of it.
    EXPECT_EQ(open_row(), stop);

    // Clears the stop so that the leave below starts a row of its own.
    with_context([&](AppContext& context) { ASSERT_TRUE(managed::delete_retention(context.sharing_store, stop->id)); });
    request("leave", Value::object());
    const auto leave = open_row();
    ASSERT_TRUE(leave && !leave->stop);
    // Resumed without a new unsent check: the drafts now accepted are recorded on the same row.
    set_unsent(Value{{"changes", 0}, {"drafts", 3}, {"documents", Value::array()}});
    EXPECT_EQ(request("leave", Value{{"accepted_drafts", 3}}).substr(0, 8), "offline:");
    ASSERT_TRUE(open_row());
    // The same id shows that the row was resumed and not replaced, while its accepted count has
    // become 3.
    EXPECT_EQ(open_row()->id, leave->id);
    EXPECT_EQ(open_row()->accepted_drafts, 3U);
}

// A deck that the service's list no longer names has already ended there, so the leave needs no
// POST and goes straight on to the local part.
TEST_F(EndingShareTest, ADeckNoLongerListedIsConfirmedWithoutAPost) {
    list_decks(false);
    const auto done = parsed(request("leave", Value::object()));
    EXPECT_TRUE(done.is_object() && done.contains("state")) << done;
    EXPECT_TRUE(posts().empty());
    // Two outcomes are allowed: the row is completed and no longer open, or it is still open but
    // confirmed. Only an open row without confirmation fails.
    EXPECT_FALSE(open_row() && !open_row()->confirmed);
}

// A refusal is a definite answer, so the request is dropped and the learner can start afresh. A
// lost connection leaves it unknown what the service did, so the row stays, unconfirmed, to be
// resumed.
TEST_F(EndingShareTest, TheServiceRefusingDeletesTheRowButAFailedConnectionKeepsIt) {
    answer_deck("leave", R"({"error":{"code":"conflict","message":"Refused."}})", 409);
    EXPECT_EQ(request("leave", Value::object()),
              "retirement-conflict: This deck changed before sharing could end. Review the updated copy and try "
              "again.");
    EXPECT_EQ(rows(), 0);
    // The refusal means that the deck has changed, so the feed is woken to fetch the updated copy.
    EXPECT_TRUE(feed_woken());

    double_.set_offline(true);
    EXPECT_EQ(request("leave", Value::object()).substr(0, 8), "offline:");
    ASSERT_TRUE(open_row());
    EXPECT_FALSE(open_row()->confirmed);
}

// --- file-sync ---

TEST_F(EndingShareTest, TheFileSyncSwitchOnlyMovesFromTheTokenThePageSaw) {
    // Turning the switch on needs both an editing role and `file_sync` 1 in the stored view; the
    // view from `SetUp` has neither.
    reseed(Value{{"role", "edit"}, {"file_sync", 1}});
    std::string token;
    // A null token says that the page saw the switch off. Turning it on makes a new token, which
    // later requests must give back.
    const auto on = parsed(request("file-sync", Value{{"enabled", true}, {"token", nullptr}}));
    ASSERT_TRUE(on["token"].is_string()) << on;
    token = on["token"].get<std::string>();
    EXPECT_EQ(token.size(), 36U);
    // Parsing and writing the token out again must not change it, so it is already in the
    // lower-case form with hyphens.
    EXPECT_EQ(token, fernwick_core::uuid::Uuid::parse(token)->hyphenated());

    std::string upper = token;
    // The cast to unsigned char is required, as `std::toupper` is undefined for negative values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Step {
        Value input;
        std::string outcome;
    };
    // The steps build on each other. The current token leaves the switch on with the same token,
    // and null or the capital form counts as out of date, so tokens are compared as text. A
    // missing or malformed token is invalid input instead. The last two steps turn the switch off
    // and then confirm that off stays off with a null token.
    const std::vector<Step> steps = {
        {Value{{"enabled", true}, {"token", token}}, fmt::format(R"({{"state":"checking","token":"{}"}})", token)},
        {Value{{"enabled", true}, {"token", nullptr}}, std::string(kExpired)},
        {Value{{"enabled", false}, {"token", upper}}, std::string(kExpired)},
        {Value{{"enabled", "true"}, {"token", token}}, "invalid: Choose whether to share changes from this file."},
        {Value{{"enabled", true}}, "invalid: The file sharing preference changed. Open the deck again."},
        {Value{{"enabled", true}, {"token", "not-a-uuid"}},
         "invalid: The file sharing preference changed. Open the deck again."},
        {Value{{"enabled", false}, {"token", token}}, R"({"state":"off","token":null})"},
        {Value{{"enabled", false}, {"token", nullptr}}, R"({"state":"off","token":null})"},
    };
    for (const auto& step : steps) EXPECT_EQ(request("file-sync", step.input), step.outcome) << step.input;
    // Without a deck in the arguments there is no replica to look up.
    EXPECT_EQ(request("file-sync", Value{{"enabled", true}, {"token", nullptr}}, std::nullopt),
              "not-found: This deck is not shared.");
}

// The answer shows the automatic review's state only from an entry of this deck, token and session.
TEST_F(EndingShareTest, TheFileSyncSwitchShowsTheWatchedStateOfThisSession) {
    reseed(Value{{"role", "edit"}, {"file_sync", 1}});
    const auto on = parsed(request("file-sync", Value{{"enabled", true}, {"token", nullptr}}));
    ASSERT_TRUE(on["token"].is_string()) << on;
    const std::string token = on["token"].get<std::string>();
    const auto session = account::current_session(service());
    ASSERT_TRUE(session.has_value());

    struct Case {
        std::string name;
        std::string token;
        std::uint64_t generation;
        std::string state;
    };
    // Only the first case matches in both token and generation and shows the entry's "paused"; the
    // other two differ in one of them each and fall back to "checking".
    const std::vector<Case> cases = {
        {"this deck, token and session", token, session->generation, "paused"},
        {"another session", token, session->generation + 1, "checking"},
        {"an earlier token", "0f8fad5b-d9cb-469f-a165-70867728950e", session->generation, "checking"},
    };
    for (const auto& c : cases) {
        {
            // The inner block releases the lock before the request is sent, since the answer
            // depends on the same entries.
            auto watch = service_->review_watch.lock();
            ASSERT_TRUE(watch.has_value());
            (*watch)->entries.clear();
            // Account, remote and path are copied from the replica, so the token and the
            // generation are the only things that can keep the entry from matching.
            sharing::review::WatchEntry entry;
            entry.account = replica_.account;
            entry.remote = replica_.remote;
            entry.path = replica_.path;
            entry.token = c.token;
            entry.generation = c.generation;
            entry.state = "paused";
            (*watch)->entries[sharing::review::WatchKey{replica_.root, replica_.local}] = entry;
        }
        const auto answer = parsed(request("file-sync", Value{{"enabled", true}, {"token", token}}));
        EXPECT_EQ(answer["state"], c.state) << c.name;
    }
    {
        auto watch = service_->review_watch.lock();
        ASSERT_TRUE(watch.has_value());
        (*watch)->entries.clear();
    }
    // With no entry at all the answer is "checking", the same as for an entry that does not match.
    EXPECT_EQ(parsed(request("file-sync", Value{{"enabled", true}, {"token", token}}))["state"], "checking");
}

// Turning the switch on requires an editor's role and then the number 1 in `file_sync`; 0 and the
// text "1" both count as not offered. Turning it off works for a study member and without any
// offer, so nobody is stuck with it on.
TEST_F(EndingShareTest, TheFileSyncSwitchNeedsAnEditorAndTheServicesOffer) {
    struct Case {
        Value view;
        bool enabled;
        std::string_view outcome;
    };
    const std::vector<Case> cases = {
        {Value{{"role", "study"}, {"file_sync", 1}}, true, "io: this shared role cannot share file changes"},
        {Value{{"role", "study"}, {"file_sync", 1}}, false, R"({"state":"off","token":null})"},
        {Value{{"role", "owner"}, {"file_sync", 0}}, true,
         "server: Automatic file sharing is not available on this server yet."},
        {Value{{"role", "owner"}, {"file_sync", "1"}}, true,
         "server: Automatic file sharing is not available on this server yet."},
        {Value{{"role", "owner"}}, false, R"({"state":"off","token":null})"},
    };
    for (const auto& c : cases) {
        reseed(c.view);
        EXPECT_EQ(request("file-sync", Value{{"enabled", c.enabled}, {"token", nullptr}}), c.outcome) << c.view;
    }
}

// --- retired ---

class RetiredTest : public EndingShareTest {
protected:
    // A retention row with `sequence`, its replica copy of `account` in `root`.
    void add_row(std::int64_t sequence, std::string_view account = "u1", bool completed = true,
                 std::optional<std::string> bytes = std::nullopt, bool keep = true,
                 std::optional<std::filesystem::path> root = std::nullopt) {
        // Inserts the row directly instead of ending a share, which lets a test choose the
        // sequence, the account, the folder and the stored bytes freely.
        auto replica = replica_;
        replica.account = account;
        replica.local = fmt::format("deck-{}", sequence);
        replica.root = root.value_or(library_root_);
        replica.path = replica.root / "Shared decks" / "local-deck.json";
        // Encoded after the fields above are set, because the account and the remote id reach the
        // table only inside this metadata.
        auto metadata = managed::encode_replica_metadata(replica);
        ASSERT_TRUE(metadata);
        with_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare(
                "INSERT INTO retention(id,root,local,metadata,bytes,keep,action,confirmed,completed,sequence) "
                "VALUES (?,?,?,?,?,?,?,1,?,?)");
            ASSERT_TRUE(statement);
            // A random id keeps the rows apart; tests recognise them by the deck name, which
            // contains the sequence.
            ASSERT_TRUE(statement->bind_text(1, fernwick_core::uuid::Uuid::random().hyphenated()));
            ASSERT_TRUE(statement->bind_text(2, replica.root.string()));
            ASSERT_TRUE(statement->bind_text(3, replica.local));
            ASSERT_TRUE(statement->bind_text(4, *metadata));
            // Missing bytes are stored as NULL, a row without a stored copy, which is different
            // from an empty one.
            ASSERT_TRUE(bytes ? statement->bind_blob(5, *bytes) : statement->bind_null(5));
            ASSERT_TRUE(statement->bind_int64(6, keep ? 1 : 0));
            // The action follows from the sequence, even for "stop" and odd for "leave", so row 4
            // must be listed as a stop.
            ASSERT_TRUE(statement->bind_text(7, sequence % 2 == 0 ? "stop" : "leave"));
            ASSERT_TRUE(statement->bind_int64(8, completed ? 1 : 0));
            ASSERT_TRUE(statement->bind_int64(9, sequence));
            ASSERT_TRUE(statement->run());
        });
    }
    Value page(std::optional<Value> input = std::nullopt) {
        // The list belongs to the account and not to one deck, so no deck is named.
        return parsed(request("retired", input, std::nullopt));
    }
};

TEST_F(RetiredTest, NoRowsGiveAnEmptyPage) {
    EXPECT_EQ(page(), (Value{{"items", Value::array()}, {"next", nullptr}}));
}

// Starts with sequences 11 to 110, exactly one full page, and `next` must be null because nothing
// older is left. A row with sequence 5 makes 101, so the first page ends at 11 and gives 11 as
// `next`. Asking for rows before 11 then returns row 5 alone, so the cursor itself is excluded.
TEST_F(RetiredTest, PagesHoldAHundredRowsNewestFirst) {
    for (std::int64_t sequence = 1; sequence <= 100; ++sequence) add_row(sequence + 10);
    auto first = page();
    ASSERT_EQ(first["items"].size(), 100U);
    EXPECT_EQ(first["next"], nullptr);
    EXPECT_EQ(first["items"][0]["deck"], "deck-110");

    add_row(5);
    // An explicit null cursor means the first page, just as leaving it out does.
    first = page(Value{{"before", nullptr}});
    ASSERT_EQ(first["items"].size(), 100U);
    EXPECT_EQ(first["next"], 11);
    const auto last = page(Value{{"before", 11}});
    ASSERT_EQ(last["items"].size(), 1U);
    EXPECT_EQ(last["items"][0]["deck"], "deck-5");
    EXPECT_EQ(last["next"], nullptr);
}

// Rows 1 to 3 each miss one condition: another account, not completed, another library folder. Row
// 4 meets all of them.
TEST_F(RetiredTest, OnlyTheAccountsCompletedRowsOfThisFolderAppear) {
    add_row(1, "u2");
    add_row(2, "u1", false);
    add_row(3, "u1", true, std::nullopt, true, root_ / "other-library");
    add_row(4);
    const auto items = page()["items"];
    ASSERT_EQ(items.size(), 1U);
    // Row 4 has no stored bytes, so it has no title and `copy` is false although `keep` is set.
    EXPECT_EQ(items[0], (Value{{"account", "u1"}, {"action", "stop"}, {"copy", false}, {"deck", "deck-4"},
                               {"remote", kRemote}, {"title", nullptr}}));
}

// An unreadable copy loses only its title, not its place in the list. A byte order mark before the
// JSON is skipped, as row 2 shows.
TEST_F(RetiredTest, TitlesAreReadFromTheKeptCopyWhateverItHolds) {
    const std::string deck = R"({"format":1,"title":"Verbs","cards":[]})";
    add_row(1, "u1", true, deck);
    add_row(2, "u1", true, "\xEF\xBB\xBF" + deck);
    add_row(3, "u1", true, "not json");
    add_row(4, "u1", true, "[1,2]");
    add_row(5, "u1", true, deck, false);
    const auto items = page()["items"];
    ASSERT_EQ(items.size(), 5U);
    // Newest first, so this runs from row 5 down to row 1. Row 5 was not to be kept: its title is
    // still read, but `copy` is false. Rows 4 and 3 hold an array and plain text, so they have a
    // copy without a title.
    const std::vector<std::pair<Value, bool>> expected = {
        {"Verbs", false}, {nullptr, true}, {nullptr, true}, {"Verbs", true}, {"Verbs", true}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(items[i]["title"], expected[i].first) << items[i];
        EXPECT_EQ(items[i]["copy"], expected[i].second) << items[i];
    }
}

// A wrong cursor is an error and does not quietly fall back to the first page, which would make a
// page that follows `next` start over.
TEST_F(RetiredTest, ACursorMustBeAPositiveInteger) {
    for (const auto& before : {Value(0), Value(-5), Value(1.5), Value("3"), Value(true)}) {
        EXPECT_EQ(request("retired", Value{{"before", before}}, std::nullopt), "invalid: Invalid history cursor.")
            << before;
    }
}

}  // namespace
}  // namespace fernwick::testing
