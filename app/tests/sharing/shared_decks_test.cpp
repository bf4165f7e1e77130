// Shared decks in the library through `sharing_request` and the card commands: placing the
// service's answers, the overview of a joined deck, starting a share, invitations, the list
// refresh and card edits, against the loopback double of the service signed in as "u1".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../account/signed_in_learner.hpp"
#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "service_double.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
using fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

// Runs the sharing and card commands against scripted answers and checks four traces of each: the
// reply, the requests sent, the stored replica and the events or wakes. Most tests rest on
// placing, which checks a deck answer, writes its row to the sharing store, adds the deck to the
// library index and only then announces it and wakes the shared-files worker. A test starts from a
// copy placed this way or from a row seeded straight into the store. The fixture clears both wake
// signals first, so a pending wake was caused by the test itself.
constexpr std::string_view kSharedDeck = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";
constexpr std::string_view kOtherSharedDeck = "1c0b3d5f-2a4e-4f6b-9c7d-8e9f0a1b2c3d";
constexpr std::string_view kDeckInvite = "2d1c4e6a-3b5f-4a7c-8d8e-9f0a1b2c3d4e";
constexpr std::string_view kIncompleteDecks = "invalid-response: Incomplete shared deck response.";
constexpr std::string_view kTaken =
    "io: A local file already uses this shared deck's path or identity. It has been left untouched.";

Value card(std::string_view id, std::string_view text) {
    return Value{{"id", id}, {"kind", "word"}, {"text", text}, {"meaning", Value{{"en", "m"}}}};
}

// The service's answer for one shared deck of `cards` cards c1, c2, ...
Value deck_answer(std::string_view id, std::uint64_t revision, int cards = 3, std::string_view role = "owner") {
    // Every card gets the shared revision 1, whatever the deck's own revision is. Two cards give
    // c1 with text w1, c2 with text w2 and the card revisions {"c1":1,"c2":1}.
    Value list = Value::array();
    Value revisions = Value::object();
    for (int i = 1; i <= cards; ++i) {
        list.push_back(card(fmt::format("c{}", i), fmt::format("w{}", i)));
        revisions[fmt::format("c{}", i)] = 1;
    }
    // The deck's inner id differs from the shared id around it. A copy placed by joining carries
    // neither as it stands: its id becomes `shared-` followed by the shared id.
    return Value{{"id", id},
                 {"deck", Value{{"format", 1}, {"id", "remote-deck"}, {"title", "Shared"}, {"language", "es"},
                                {"cards", list}}},
                 {"revision", revision},
                 {"card_revisions", revisions},
                 {"sharing", Value{{"role", role}, {"language_workflow", false}}}};
}

// The common fixture: a signed-in app, its sharing service and the root of its open library, with
// helpers to script the service, send requests and look into the sharing store.
class SharedDecksTest : public CommandTest, protected SignedInLearner {
protected:
    SharedDecksTest() {
        open();
        EXPECT_TRUE(wait_until_signed_in()) << "the stored session signs in";
        service_ = *sharing_service(app_);
        // Rows in the sharing store are read by library root and local id together, so the tests
        // take the root from the open library itself.
        with_open_context([&](AppContext& context) { root_ = context.library.root; });
        // The sign-in wakes the sharing workers; each test starts with no wake pending.
        app_.runtime().wait_idle();
        consume(service_->files_wake);
        consume(service_->feed_wake);
    }
    // Waiting on a pending signal takes its wake, and the zero limit keeps the wait from
    // lingering. The runtime must be idle afterwards, so that a later look at `pending` does not
    // still see the old wake.
    void consume(WakeSignal& wake) {
        if (!wake.pending()) return;
        wake.async_wait(app_.runtime(), Duration::zero(), [](bool) {});
        app_.runtime().wait_idle();
    }

    // The path is appended to the sharing prefix, so an empty one is the list of decks. One
    // scripted answer serves repeated requests to its path until the path is scripted again.
    void answer_route(const std::string& path, const Value& body, std::uint16_t status = 200) {
        double_.script("/api/v1/sharing" + path, answer(status, json::to_text(body)));
    }
    // Closes the connection without an answer, which the commands report as `offline`. The test
    // cannot tell the caller more than a real lost answer would: the request may or may not have
    // taken effect.
    void close_route(const std::string& path) {
        ScriptedAnswer answer;
        answer.bare_close = true;
        double_.script("/api/v1/sharing" + path, answer);
    }
    // `deck` and `input` are left out of the arguments when they are not given, instead of being
    // sent as null.
    std::string request(std::string_view action, std::optional<std::string> deck = {},
                        std::optional<Value> input = {}) {
        Value args{{"action", action}};
        if (deck) args["deck"] = *deck;
        if (input) args["input"] = *input;
        return outcome(call("sharing_request", json::to_text(args)));
    }
    // A success is the reply's JSON as it stands, so a command without a result reads `null`. A
    // failure keeps only its code and message; a test that needs the error's data has to read the
    // reply itself.
    static std::string outcome(const Reply& reply) {
        if (reply.ok) return reply.json;
        auto value = json::parse_value(reply.json);
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }
    account::SessionHandle session() { return *account::current_session(service()); }
    // Answers empty when there is no such row. A failed ASSERT inside the lambda leaves only the
    // lambda, so a read error is recorded as a failure and this function then also answers empty.
    std::optional<managed::Replica> replica(const std::string& local) {
        std::optional<managed::Replica> found;
        with_open_context([&](AppContext& context) {
            auto read = managed::read_replica_metadata(context.sharing_store, root_, local);
            ASSERT_TRUE(read);
            found = *read;
        });
        return found;
    }
    // Places an answer without any request to the service. The result is the local id on success
    // and `code: message` on failure, so both can be compared as text.
    std::string place(const Value& answer) {
        auto placed = sharing::place_shared_deck(*service_, app_, session(), root_, answer, std::nullopt);
        return placed ? *placed : std::string(placed.error().code) + ": " + placed.error().message;
    }
    // Writes a replica with one card straight into the sharing store. It does not go through
    // placing, so no event is emitted and the event counts in a test start at zero.
    managed::Replica seed(std::string account, std::string remote, std::string local) {
        managed::Replica replica;
        replica.account = std::move(account);
        replica.remote = std::move(remote);
        replica.local = std::move(local);
        replica.root = root_;
        replica.path = root_ / (replica.local + ".json");
        replica.view = Value{{"role", "edit"}};
        replica.cards = {{"c1", 1}};
        with_open_context([&](AppContext& context) {
            auto deck = parsed(json::to_text(deck_answer(replica.remote, 0, 1)["deck"]));
            // The projection must carry the local id, as a placed copy does, and not the inner id
            // that the service's answer holds.
            deck["id"] = replica.local;
            EXPECT_TRUE(managed::upsert_replica(context.sharing_store, replica, json::to_text(deck)));
        });
        return replica;
    }
    // Gives every request to the live store the same counts. The tests that resume a leave start
    // it with nothing unsent.
    void start_live(Value counts) {
        app_.states().manage(start_live_storage(data(), [counts](fernwick_core::sqlite::Connection&,
                                                                 live_store::Request) -> live_store::LiveAnswer {
            return counts;
        }));
    }

    std::shared_ptr<SharingService> service_;
    std::filesystem::path root_;
};

TEST_F(SharedDecksTest, JoinPlacesTheDeckUnderSharedDecksAndAnswersItsOverview) {
    answer_route("/invitation/join", deck_answer(kSharedDeck, 4));
    // Each event must find the `Shared` lock free.
    std::vector<bool> locks_free;
    for (const auto* name : {"library-changed", "sharing-changed"}) {
        // The listener runs while the event is emitted and tries the lock itself. An event sent
        // with the lock still held would put a false into the list.
        app_.listen(name, [&](std::string_view) { locks_free.push_back(shared()->context.try_lock().has_value()); });
    }
    const std::string answer = request("join", {}, Value{{"invite", kDeckInvite}});
    const std::string local = fmt::format("shared-{}", kSharedDeck);

    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "POST");
    EXPECT_EQ(sent()[0].target, "/api/v1/sharing/invitation/join");
    // The invitation travels in a header, and the body stays an empty object.
    EXPECT_EQ(sent()[0].header("x-fwk-invitation"), std::string(kDeckInvite));
    EXPECT_EQ(sent()[0].body, "{}");

    const auto stored = replica(local);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->remote, kSharedDeck);
    EXPECT_EQ(stored->account, "u1");
    EXPECT_EQ(stored->revision, 4u);
    // The file's place follows from the shared id as well: the local id with `.json` added, in the
    // folder `Shared decks` of the library.
    EXPECT_TRUE(managed::same_path(stored->path, library() / "Shared decks" / (local + ".json")));
    with_open_context([&](AppContext& context) {
        auto projection = managed::read_replica_projection(context.sharing_store, root_, local);
        ASSERT_TRUE(projection && *projection);
        EXPECT_EQ(parsed(**projection)["id"], local);
    });

    // The beginning is compared as text because that also fixes the order of the fields, which the
    // comparisons on the parsed value below do not see.
    EXPECT_TRUE(answer.starts_with(fmt::format(R"({{"id":"{}","title":"Shared","language":"es","answer_languages":null,"purpose":null,)", local)))
        << answer;
    const Value overview = parsed(answer);
    EXPECT_EQ(overview["file"], fmt::format("Shared decks/{}.json", local));
    EXPECT_EQ(overview["cards"], 3);
    EXPECT_EQ(overview["due"], 0);
    // None of the three cards has been studied, so all of them count as fresh and none as due.
    EXPECT_EQ(overview["fresh"], 3);
    EXPECT_EQ(overview["description"], nullptr);
    // The count catches a field that is added or dropped without being named in this test.
    EXPECT_EQ(overview.size(), 15u);

    EXPECT_EQ(app_.count("library-changed"), 1);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
    EXPECT_EQ(locks_free, (std::vector<bool>{true, true}));
    EXPECT_TRUE(service_->files_wake.pending());
}

TEST_F(SharedDecksTest, PlacingRefusesWhatItCannotTrustAndWritesNothing) {
    struct Case {
        std::string label;
        std::function<void(Value&)> change;
        std::string expected;
    };
    const std::string local = fmt::format("shared-{}", kSharedDeck);
    // Each case spoils one thing in a good answer. The id must be in plain lower-case form, since
    // the local id and the file name are built from it. Revisions must be whole numbers from zero
    // up, so 3.0, -1 and the text "3" all fail. A deck given as an array needs exactly eleven
    // values, and an unknown key in the object form is refused.
    const std::vector<Case> cases = {
        {"upper-case id", [](Value& a) { a["id"] = "0B9A2C4E-1F3D-4E5A-8B6C-7D8E9F0A1B2C"; }, std::string(kIncompleteDecks)},
        {"braced id", [](Value& a) { a["id"] = fmt::format("{{{}}}", kSharedDeck); }, std::string(kIncompleteDecks)},
        {"id no UUID", [](Value& a) { a["id"] = "deck"; }, std::string(kIncompleteDecks)},
        {"revision 3.0", [](Value& a) { a["revision"] = 3.0; }, std::string(kIncompleteDecks)},
        {"revision -1", [](Value& a) { a["revision"] = -1; }, std::string(kIncompleteDecks)},
        {"revision text", [](Value& a) { a["revision"] = "3"; }, std::string(kIncompleteDecks)},
        {"card revision -1", [](Value& a) { a["card_revisions"]["c1"] = -1; }, std::string(kIncompleteDecks)},
        {"no card revisions", [](Value& a) { a.erase("card_revisions"); }, std::string(kIncompleteDecks)},
        {"deck of 10 fields", [](Value& a) { a["deck"] = parsed(R"([null,1,"x","T","es",null,null,{},null,false])"); },
         std::string(kIncompleteDecks)},
        {"deck of 12 fields",
         [](Value& a) { a["deck"] = parsed(R"([null,1,"x","T","es",null,null,{},null,false,[],1])"); },
         std::string(kIncompleteDecks)},
        {"deck with an unknown key", [](Value& a) { a["deck"]["colour"] = "red"; }, std::string(kIncompleteDecks)},
    };
    for (const auto& c : cases) {
        // A fresh answer for each turn keeps the spoiled fields from adding up.
        Value answer = deck_answer(kSharedDeck, 3);
        c.change(answer);
        EXPECT_EQ(place(answer), c.expected) << c.label;
        EXPECT_FALSE(replica(local)) << c.label;
    }
    // The array form of a deck is read like the object form.
    Value array_form = deck_answer(kSharedDeck, 3, 0);
    // Eleven values, between the ten and twelve refused above. The deck has no cards, so its
    // object of card revisions is empty too.
    array_form["deck"] = parsed(R"([null,1,"x","Shared","es",null,null,{},null,false,[]])");
    EXPECT_EQ(place(array_form), local);

    // A lower revision leaves the row as it was.
    EXPECT_EQ(place(deck_answer(kSharedDeck, 2, 0)), "server: the shared deck changed before this operation completed");
    // Revision 3 is stored and the answer carried 2, so it was refused as outdated and the row
    // kept its number.
    EXPECT_EQ(replica(local)->revision, 3u);
    EXPECT_EQ(app_.count("library-changed"), 1) << "only the successful placement emits";
}

TEST_F(SharedDecksTest, PlacingNeverTakesOverAnotherFileOrDeckId) {
    const std::string local = fmt::format("shared-{}", kOtherSharedDeck);
    struct Case {
        std::string label;
        std::function<void()> prepare;
    };
    // The shared id fixes both the path and the local id in advance, so either can be taken before
    // the deck arrives. A folder at the path blocks it just as a file does, and a deck with the
    // same id blocks it from any other path.
    const std::vector<Case> cases = {
        {"a file at the path", [&] { write(std::filesystem::path("Shared decks") / (local + ".json"), "not a deck"); }},
        {"a folder at the path",
         [&] { std::filesystem::create_directories(library() / "Shared decks" / (local + ".json")); }},
        {"a deck with that id elsewhere",
         [&] {
             write("mine.json", fmt::format(R"({{"format":1,"id":"{}","title":"Mine","language":"es","cards":[]}})", local));
             rescan();
         }},
    };
    for (const auto& c : cases) {
        // The library is emptied and scanned again for each case, so that what an earlier case
        // left cannot cause the refusal.
        std::filesystem::remove_all(library());
        std::filesystem::create_directories(library());
        rescan();
        c.prepare();
        EXPECT_EQ(place(deck_answer(kOtherSharedDeck, 1)), kTaken) << c.label;
        EXPECT_FALSE(replica(local)) << c.label;
    }
    // The learner's own deck still has its content after the refused placement. The last case
    // wrote it, so no later clearing has removed it.
    EXPECT_EQ(read("mine.json").find("Mine") != std::string::npos, true);
    EXPECT_EQ(app_.count("sharing-changed"), 0);
}

// The row is written before the library index takes the deck; when the index refuses it, the row
// stays but nothing is announced and the shared-files worker is not woken.
TEST_F(SharedDecksTest, IndexRefusalAfterTheRowIsWrittenAnnouncesNothing) {
    const std::string local = fmt::format("shared-{}", kSharedDeck);
    const auto place_path = root_ / "Shared decks" / (local + ".json");
    // Another shared deck already holds that place in the index, its file not yet written.
    with_open_context([&](AppContext& context) {
        // The index gets the path under another id by hand. No file lies there, so the checks made
        // before the row is written pass, and the index is the one to refuse.
        context.library.managed.insert_or_assign(*fernwick_core::model::validate_id("shared-other"), place_path);
    });
    EXPECT_EQ(place(deck_answer(kSharedDeck, 1)), "conflict: the managed deck identity changed");
    EXPECT_TRUE(replica(local)) << "the row stays as written";
    with_open_context([&](AppContext& context) {
        // The deck can be found neither by its path nor by its id, although its row exists.
        EXPECT_FALSE(context.library.entries.contains(place_path));
        EXPECT_FALSE(fernwick_core::library::find_loaded_deck(context.library, local));
    });
    EXPECT_EQ(app_.count("library-changed") + app_.count("sharing-changed"), 0);
    EXPECT_FALSE(service_->files_wake.pending());
}

TEST_F(SharedDecksTest, StartSharesALocalDeckOnlyWhenItsFileStillHoldsIt) {
    // The library learns the id `plain` from this scan. The file is then rewritten without another
    // scan, so index and file disagree, and the start has to read the file itself to notice.
    write("plain.json", R"({"format":1,"id":"plain","title":"Plain","language":"es","cards":[]})");
    rescan();
    write("plain.json", R"({"format":1,"id":"other","title":"Plain","language":"es","cards":[]})");
    EXPECT_EQ(request("start", "plain"), "not-found: This deck's file now holds a different deck, so nothing was sent.");
    // Text that breaks off in the middle of the object gives its own error, again before anything
    // is sent.
    write("plain.json", R"({"format":1,"id":"plain")");
    EXPECT_EQ(request("start", "plain"), "broken-deck: Fix this deck's file before sharing it.");
    EXPECT_TRUE(sent().empty());

    const std::string text = R"({"format":1,"id":"plain","title":"Plain","language":"es","cards":[]})";
    write("plain.json", text);
    Value created = deck_answer(kSharedDeck, 1, 0);
    // The answer to a start is this `sharing` value, not the deck around it.
    created["sharing"] = Value{{"role", "owner"}};
    answer_route("/create", created);
    EXPECT_EQ(request("start", "plain", Value{{"display_name", "Ann"}}), R"({"role":"owner"})");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(parsed(sent()[0].body)["display_name"], "Ann");
    EXPECT_EQ(parsed(sent()[0].body)["deck"]["id"], "plain");
    // A deck that the learner shares keeps its local id and gets no `shared-` name; only its row
    // links it to the shared id.
    EXPECT_EQ(replica("plain")->remote, kSharedDeck);

    // Shared already: the view, and nothing sent.
    EXPECT_EQ(parsed(request("start", "plain"))["remote"], kSharedDeck);
    // The count stays at the one request from the first start: a deck that has a replica is
    // answered from the store.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SharedDecksTest, InvitationInputsAndDecline) {
    // An absent invitation and a malformed one give different errors, and both are found before a
    // request is made.
    EXPECT_EQ(request("join", {}, Value::object()), kIncompleteDecks);
    EXPECT_EQ(request("join", {}, Value{{"invite", "abc"}}), "invalid: Invalid invitation.");
    EXPECT_TRUE(sent().empty());

    // The service answers a decline with a whole deck here, yet nothing is placed: the result is
    // null, with no row and no event.
    answer_route("/invitation/decline", deck_answer(kSharedDeck, 1));
    EXPECT_EQ(request("decline", {}, Value{{"invite", kDeckInvite}}), "null");
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(replica(fmt::format("shared-{}", kSharedDeck)));
    EXPECT_EQ(app_.count("library-changed") + app_.count("sharing-changed"), 0);
}

TEST_F(SharedDecksTest, RemoveSendsNoRoleAndStoresTheAnswerAsTheView) {
    const auto mine = seed("u1", std::string(kSharedDeck), "mine");
    answer_route(fmt::format("/decks/{}/members", kSharedDeck), Value{{"role", "owner"}, {"people", Value::array()}});
    // The role `edit` in the input is not passed on. The body names the member with a null role,
    // which is how a removal is told apart from a change of role.
    EXPECT_EQ(request("remove", "mine", Value{{"member", "p1"}, {"role", "edit"}}), R"({"people":[],"role":"owner"})");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].body, R"({"member":"p1","role":null})");
    // The answer replaces the stored view as a whole: the seeded role `edit` is gone and the list
    // of people is there.
    EXPECT_EQ(replica("mine")->view, (Value{{"role", "owner"}, {"people", Value::array()}}));
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

// --- The refresh after an accepted deck edit ---------------------------------------------------

class DeckEditRefreshTest : public SharedDecksTest {
protected:
    // Starts from a placed copy at revision 1 with one card and the role `edit`, and takes the
    // context as it stands then. The placement leaves one `library-changed` event in the counts,
    // while its wake of the files worker is consumed.
    DeckEditRefreshTest() {
        EXPECT_EQ(place(deck_answer(kSharedDeck, 1, 1, "edit")), local_);
        context_ = sharing::DeckEditContext{root_, local_, *replica(local_)};
        consume(service_->files_wake);
    }
    // The answer of a request that carried `refreshing` already: the refresh replaces it.
    sharing::Checked<Value> refresh(const sharing::DeckEditContext& context, const Value& deck,
                           const account::SessionHandle& handle) {
        return sharing::refresh_after_deck_edit(*service_, app_, handle, context, deck,
                                                Value{{"title", "New"}, {"refreshing", "old"}});
    }

    const std::string local_ = fmt::format("shared-{}", kSharedDeck);
    sharing::DeckEditContext context_;
};

TEST_F(DeckEditRefreshTest, BringsTheCopyUpToDate) {
    // The service's copy is one revision ahead and has a second card. `refreshing` becomes false
    // because the local copy has caught up by the time of the answer.
    const auto refreshed = refresh(context_, deck_answer(kSharedDeck, 2, 2, "edit"), session());
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(*refreshed, (Value{{"title", "New"}, {"refreshing", false}}));
    EXPECT_EQ(replica(local_)->revision, 2u);
    with_open_context([&](AppContext& context) {
        const auto* deck = fernwick_core::library::find_loaded_deck(context.library, local_);
        ASSERT_TRUE(deck);
        EXPECT_EQ(deck->cards.size(), 2u);
    });
    EXPECT_TRUE(service_->feed_wake.pending()) << "the change feed looks for the new revision";
    EXPECT_TRUE(service_->files_wake.pending());
    EXPECT_TRUE(app_.reported().empty());
}

// When the local copy cannot be refreshed, the request still answers what the service accepted; the
// copy waits for the change feed and one line says why.
TEST_F(DeckEditRefreshTest, ACopyThatCannotBeRefreshedWaitsForTheChangeFeed) {
    struct Case {
        std::string label;
        std::function<void(sharing::DeckEditContext&, Value&)> change;
        std::string message;
    };
    // The first two cases change the context that was taken when the request began, the next two
    // spoil the deck that came back, and the last changes the stored role in the meantime. Each
    // has its own message, so the report line shows which check stopped the refresh.
    const std::vector<Case> cases = {
        {"the library folder changed", [&](sharing::DeckEditContext& c, Value&) { c.library_root = root_ / "elsewhere"; },
         "The library folder changed before this request finished."},
        {"the replica now links another deck",
         [](sharing::DeckEditContext& c, Value&) { c.replica.remote = std::string(kOtherSharedDeck); },
         "This shared deck changed before the request finished."},
        {"the service's copy is older", [](sharing::DeckEditContext&, Value& deck) { deck["revision"] = 0; },
         "the shared deck changed before this operation completed"},
        {"the service's copy is broken", [](sharing::DeckEditContext&, Value& deck) { deck.erase("deck"); },
         "Incomplete shared deck response."},
        {"the learner may only study it now",
         [&](sharing::DeckEditContext&, Value&) {
             // This change stays in the store after its case, so the case belongs at the end: one
             // that followed it could meet the role `study` before its own cause.
             auto stored = *replica(local_);
             stored.view = Value{{"role", "study"}};
             with_open_context([&](AppContext& context) {
                 ASSERT_TRUE(managed::update_replica_metadata(context.sharing_store, stored));
             });
         },
         "You can study this deck, but cannot edit it."},
    };
    for (const auto& c : cases) {
        // Context and deck are copied for each case, so the changes do not carry over to the next.
        auto context = context_;
        Value deck = deck_answer(kSharedDeck, 2, 2, "edit");
        c.change(context, deck);
        // The reported lines add up over the cases, so each case is checked for exactly one more
        // than before.
        const auto before = app_.reported().size();
        const auto refreshed = refresh(context, deck, session());
        ASSERT_TRUE(refreshed) << c.label << ": " << refreshed.error().message;
        // The edit itself was accepted, so the title is still answered. `refreshing` set to true
        // tells the caller that the local copy is behind.
        EXPECT_EQ(*refreshed, (Value{{"title", "New"}, {"refreshing", true}})) << c.label;
        EXPECT_EQ(replica(local_)->revision, 1u) << c.label;
        const auto reported = app_.reported();
        ASSERT_EQ(reported.size(), before + 1) << c.label;
        EXPECT_EQ(reported.back(), "fernwick: saved deck edit awaits local refresh: " + c.message) << c.label;
    }
    EXPECT_EQ(app_.count("library-changed"), 1) << "only the fixture's placement";
    EXPECT_FALSE(service_->files_wake.pending());
}

TEST_F(DeckEditRefreshTest, ANewSessionDropsTheAnswer) {
    auto handle = session();
    // One generation further on, the handle no longer matches the session that is signed in. That
    // stands for a sign-in which changed while the request was under way.
    handle.generation += 1;
    const auto refreshed = refresh(context_, deck_answer(kSharedDeck, 2, 2, "edit"), handle);
    // A changed session is an error, where the failures above still answered the edit: the result
    // belongs to an account that is no longer the current one.
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code, "cancelled");
    EXPECT_EQ(refreshed.error().message, "The signed-in account changed.");
    EXPECT_EQ(replica(local_)->revision, 1u) << "nothing is placed for another session";
    EXPECT_EQ(app_.reported(),
              std::vector<std::string>{"fernwick: saved deck edit awaits local refresh: The signed-in account changed."});
}

// --- The list refresh -------------------------------------------------------------------------

TEST_F(SharedDecksTest, EmptyListEndsAccessOfTheAccountsDecksOnly) {
    // Both rows lie in the same library, and only the account sets them apart. The list holds the
    // decks of the signed-in account and says nothing about those of another.
    seed("u1", std::string(kSharedDeck), "mine");
    const auto theirs = seed("someone", std::string(kOtherSharedDeck), "theirs");
    answer_route("", Value{{"decks", Value::array()}});
    EXPECT_EQ(request("sync"), "null");
    // The row is kept when access ends. Its role becomes null and the reason is put into the view.
    EXPECT_EQ(replica("mine")->view["role"], nullptr);
    EXPECT_EQ(replica("mine")->view["sync"]["message"], "Access to this shared deck has ended.");
    EXPECT_EQ(replica("theirs")->view, theirs.view);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

TEST_F(SharedDecksTest, RefreshPlacesEveryListedDeckAndStopsAtBadIds) {
    // The same deck is listed twice and is not merged into one: it is fetched and placed for each
    // entry. The second placement has the same revision 2 and is accepted, so a refusal needs a
    // strictly lower revision.
    answer_route("", Value{{"decks", Value::array({Value{{"id", kSharedDeck}}, Value{{"id", kSharedDeck}}})}});
    answer_route(fmt::format("/decks/{}", kSharedDeck), deck_answer(kSharedDeck, 2));
    EXPECT_EQ(request("sync"), "null");
    std::size_t fetched = 0;
    // The request for the list is among those sent too, so only requests to the deck's own path
    // are counted.
    for (const auto& r : sent()) fetched += r.target == fmt::format("/api/v1/sharing/decks/{}", kSharedDeck) ? 1 : 0;
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(app_.count("library-changed"), 2);
    EXPECT_EQ(replica(fmt::format("shared-{}", kSharedDeck))->revision, 2u);

    // Three malformed lists, three answers: an id that is not text is an incomplete response, a
    // text that is no UUID is refused as an invalid invitation, and `decks` that is no array reads
    // as a deck that is not shared.
    answer_route("", Value{{"decks", Value::array({Value{{"id", 5}}})}});
    EXPECT_EQ(request("sync"), kIncompleteDecks);
    answer_route("", Value{{"decks", Value::array({Value{{"id", "abc"}}})}});
    EXPECT_EQ(request("sync"), "invalid: Invalid invitation.");
    answer_route("", Value{{"decks", Value::object()}});
    EXPECT_EQ(request("sync"), "not-found: This deck is not shared.");
}

TEST_F(SharedDecksTest, OfflineResumeIsAnsweredAfterTheOtherDecksArePlaced) {
    start_live(parsed(R"({"changes":0,"drafts":0,"documents":[]})"));
    const auto leaving = seed("u1", std::string(kOtherSharedDeck), "leaving");
    with_open_context([&](AppContext& context) {
        // Leaves behind a leave that was begun and not finished, which the next sync takes up
        // again.
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, leaving, managed::RetentionAction::Leave, false, 0));
    });
    answer_route("", Value{{"decks", Value::array({Value{{"id", kOtherSharedDeck}}, Value{{"id", kSharedDeck}}})}});
    // The resumed leave gets no answer. The sync keeps that error and goes on with the rest of the
    // list before it returns it.
    close_route(fmt::format("/decks/{}/leave", kOtherSharedDeck));
    answer_route(fmt::format("/decks/{}", kSharedDeck), deck_answer(kSharedDeck, 1));
    EXPECT_EQ(request("sync").substr(0, 8), "offline:");
    EXPECT_TRUE(replica(fmt::format("shared-{}", kSharedDeck)));
    // A deck that is still leaving must not be fetched, since placing it would renew a copy that
    // is about to be given up.
    for (const auto& r : sent()) EXPECT_NE(r.target, fmt::format("/api/v1/sharing/decks/{}", kOtherSharedDeck));
    EXPECT_EQ(app_.count("sharing-changed"), 1) << "only the placement's own";
}

TEST_F(SharedDecksTest, RefusedResumeIsAnsweredToo) {
    start_live(parsed(R"({"changes":0,"drafts":0,"documents":[]})"));
    const auto leaving = seed("u1", std::string(kOtherSharedDeck), "leaving");
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, leaving, managed::RetentionAction::Leave, false, 0));
    });
    answer_route("", Value{{"decks", Value::array({Value{{"id", kOtherSharedDeck}}})}});
    // Here the service answers and refuses the leave. The caller gets an error of the app's own,
    // `retirement-conflict`, and not the code X sent by the service.
    answer_route(fmt::format("/decks/{}/leave", kOtherSharedDeck), Value{{"error", Value{{"code", "X"}, {"message", "Changed."}}}},
                 409);
    // The deck stays listed, so once the row is dropped the refresh places the service's copy.
    answer_route(fmt::format("/decks/{}", kOtherSharedDeck), deck_answer(kOtherSharedDeck, 4, 1));
    EXPECT_EQ(request("sync"),
              "retirement-conflict: This deck changed before sharing could end. Review the updated copy and try again.");
    with_open_context([&](AppContext& context) {
        EXPECT_FALSE(*managed::has_pending_retention(context.sharing_store, root_, "leaving")) << "the row is dropped";
    });
    // The copy arrives under the local id `leaving`: the row that is already linked to this shared
    // deck is updated, and no second one named `shared-` is made for it.
    EXPECT_EQ(replica("leaving")->revision, 4u) << "the updated copy is in place";
    EXPECT_EQ(app_.count("sharing-changed"), 1) << "only the placement's own";
}

// --- Card edits -------------------------------------------------------------------------------

class SharedCardEditTest : public SharedDecksTest {
protected:
    // Every test here begins with card c1 in a copy at revision 1 that the learner may edit, on a
    // deck without the language workflow.
    SharedCardEditTest() {
        Value answer = deck_answer(kSharedDeck, 1, 1, "edit");
        answer["sharing"]["language_workflow"] = false;
        EXPECT_EQ(place(answer), local_);
    }
    // Without `revision` the save asks for a new card; with it, the save changes the card that had
    // this revision when it was loaded.
    std::string save(const Value& card_value, std::optional<std::string> revision = {},
                     std::optional<Value> languages = {}) {
        Value args{{"deck", local_}, {"card", card_value}};
        if (revision) args["revision"] = *revision;
        if (languages) args["languages"] = *languages;
        return outcome(call("save_card", json::to_text(args)));
    }
    // This text is computed from the card's content as loaded and is what the commands take as
    // `revision` or `base`. It is not the number the service keeps for the card. An id that is not
    // in the deck gives an empty text.
    std::string revision_of(const std::string& id) {
        std::string revision;
        with_open_context([&](AppContext& context) {
            const auto* deck = fernwick_core::library::find_loaded_deck(context.library, local_);
            ASSERT_TRUE(deck);
            for (const auto& c : deck->cards) {
                if (c.id.str() == id) revision = fernwick_core::library::card_revision(c);
            }
        });
        return revision;
    }
    // Changes only the stored view; the deck in the library and its cards stay as they are.
    void set_view(Value view) {
        auto stored = *replica(local_);
        stored.view = std::move(view);
        with_open_context([&](AppContext& context) {
            ASSERT_TRUE(managed::update_replica_metadata(context.sharing_store, stored));
        });
    }
    std::string cards_path() const { return fmt::format("/decks/{}/cards", kSharedDeck); }

    const std::string local_ = fmt::format("shared-{}", kSharedDeck);
};

TEST_F(SharedCardEditTest, RefusalsBeforeAnythingIsSent) {
    // Card c1 exists, so saving it without a revision would overwrite something the caller has not
    // seen.
    EXPECT_EQ(save(card("c1", "new")), "conflict: This card changed. Load the latest version before saving.");
    EXPECT_EQ(outcome(call("delete_card", json::to_text(Value{{"deck", local_}, {"card", "c9"}, {"base", "x"}}))),
              "conflict: This card changed. Load the latest version before saving.");
    // Language settings need the deck's `language_workflow`, which is false here, so the save is
    // refused as a whole and not sent without them.
    EXPECT_EQ(save(card("c2", "two"), {}, parsed(R"({"add":["fr"]})")),
              "update-required: This server does not yet support deck language settings.");
    set_view(Value{{"role", "study"}});
    EXPECT_EQ(save(card("c2", "two")), "permission-denied: You can study this deck, but cannot edit it.");
    // The role is set back to one that may edit, so that the refusal below comes from the pending
    // leave and not from the permission.
    set_view(Value{{"role", "owner"}});
    const auto leaving = *replica(local_);
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, leaving, managed::RetentionAction::Leave, false, 0));
    });
    EXPECT_EQ(save(card("c2", "two")), "leaving-deck: this shared deck is finishing a leave or stop-sharing request");
    EXPECT_TRUE(sent().empty());
}

TEST_F(SharedCardEditTest, NewCardIsSentWithoutBaseAndThePlacedCopyAnswers) {
    Value after = deck_answer(kSharedDeck, 2, 2, "edit");
    answer_route(cards_path(), after);
    // The entry is read from the copy that was placed after the save, so the service's deck must
    // hold the card for the command to answer it.
    const Value entry = parsed(save(card("c2", "w2")));
    EXPECT_EQ(entry["card"]["id"], "c2");
    ASSERT_EQ(sent().size(), 1u);
    const Value body = parsed(sent()[0].body);
    // A null base tells the service that the card is new.
    EXPECT_EQ(body["base_revision"], nullptr);
    EXPECT_EQ(body["card"]["text"], "w2");
    EXPECT_EQ(replica(local_)->revision, 2u);

    // An existing card carries its shared revision, and every call a new operation id.
    answer_route(cards_path(), deck_answer(kSharedDeck, 3, 2, "edit"));
    save(card("c1", "w1"), revision_of("c1"));
    ASSERT_EQ(sent().size(), 2u);
    // The text revision given to the command is only compared locally. The service gets its own
    // number for the card, the 1 from `card_revisions`.
    EXPECT_EQ(parsed(sent()[1].body)["base_revision"], 1);
    EXPECT_NE(parsed(sent()[1].body)["operation_id"], body["operation_id"]);
}

TEST_F(SharedCardEditTest, ConflictRefreshesTheCopyAndAnswersTheServicesData) {
    answer_route(cards_path(), Value{{"error", Value{{"code", "X"}, {"message", "Someone else saved."}}}}, 409);
    Value newer = deck_answer(kSharedDeck, 5, 1, "edit");
    // Another learner's text under the same card id, so the refreshed copy cannot be mistaken for
    // this learner's edit.
    newer["deck"]["cards"][0]["text"] = "theirs";
    answer_route(fmt::format("/decks/{}", kSharedDeck), newer);
    const std::string answer = save(card("c1", "mine"), revision_of("c1"));
    EXPECT_EQ(answer.substr(0, 9), "conflict:");
    // The save fails, yet the newer copy is fetched and placed, so the learner sees the other text
    // at once.
    EXPECT_EQ(replica(local_)->revision, 5u);
    // Saved again to read the raw reply, since the text form leaves out the data. The revision is
    // taken anew, because the refresh changed the card and the old one would be refused before the
    // service is asked.
    const Reply reply = call("save_card", json::to_text(Value{{"deck", local_}, {"card", card("c1", "mine")},
                                                              {"revision", revision_of("c1")}}));
    EXPECT_EQ(parsed(reply.json)["data"]["status"], 409);
}

TEST_F(SharedCardEditTest, RetryOfASaveWhoseAnswerWasLostSucceeds) {
    // The lost answer leaves the local copy as it was, so this revision is still right for the
    // second try.
    const auto before = revision_of("c1");
    close_route(cards_path());
    EXPECT_EQ(save(card("c1", "edited"), before).substr(0, 8), "offline:");

    // The service had applied it: the retry carries the old revision and meets the learner's own edit.
    answer_route(cards_path(), Value{{"error", Value{{"code", "X"}, {"message", "Changed."}}}}, 409);
    Value applied = deck_answer(kSharedDeck, 2, 1, "edit");
    // The service's card equals the one being saved. That match is what turns the conflict of the
    // retry into a success.
    applied["deck"]["cards"][0] = card("c1", "edited");
    answer_route(fmt::format("/decks/{}", kSharedDeck), applied);
    const Value entry = parsed(save(card("c1", "edited"), before));
    EXPECT_EQ(entry["card"]["text"], "edited");
    with_open_context([&](AppContext& context) {
        const auto projection = managed::read_replica_projection(context.sharing_store, root_, local_);
        ASSERT_TRUE(projection && *projection);
        // One card, not two: the edit replaced c1 in the copy.
        EXPECT_EQ(parsed(**projection)["cards"].size(), 1u);
    });
    // The transport may resend the first POST on a reused connection that closed unanswered, so
    // the retry is the last POST, not the second.
    std::vector<RecordedRequest> posts;
    for (const auto& r : sent()) {
        if (r.method == "POST") posts.push_back(r);
    }
    ASSERT_GE(posts.size(), 2u);
    // The second command carries an operation id of its own, so the service cannot recognise it as
    // a repeat and answers with a conflict. The comparison with the service's copy has to settle
    // it.
    EXPECT_NE(parsed(posts.front().body)["operation_id"], parsed(posts.back().body)["operation_id"]);
}

TEST_F(SharedCardEditTest, RetryOfADeleteWhoseAnswerWasLostSucceeds) {
    // The same arguments serve both tries, with the base read while the card was still there.
    const Value args{{"deck", local_}, {"card", "c1"}, {"base", revision_of("c1")}};
    const std::string delete_path = fmt::format("/decks/{}/delete-card", kSharedDeck);
    close_route(delete_path);
    EXPECT_EQ(outcome(call("delete_card", json::to_text(args))).substr(0, 8), "offline:");

    // The service had deleted it: the retry meets a conflict, and the service's copy lacks the card.
    answer_route(delete_path, Value{{"error", Value{{"code", "X"}, {"message", "Changed."}}}}, 409);
    // Revision 2 without any cards shows that the deletion took effect, so the retry counts as
    // done and answers null.
    answer_route(fmt::format("/decks/{}", kSharedDeck), deck_answer(kSharedDeck, 2, 0, "edit"));
    EXPECT_EQ(outcome(call("delete_card", json::to_text(args))), "null");
    EXPECT_EQ(replica(local_)->revision, 2u);
    // An empty text means that the card is gone from the loaded library as well as from the row.
    EXPECT_EQ(revision_of("c1"), "");
}

TEST(ReportLine, IsOneCleanLineOfAtMost512Bytes) {
    // The line feed, the carriage return, the escape and the delete character each become one
    // space. The printable rest of the colour sequence, `[31m`, stays as text.
    EXPECT_EQ(clean_report_line("fernwick: a\nb\rc\x1b[31m\x7f"), "fernwick: a b c [31m ");
    // The bytes c2 85 are a single control character in UTF-8 and give one space, not two. The
    // bytes c3 a9 are a letter and stay.
    EXPECT_EQ(clean_report_line("x\xc2\x85y\xc3\xa9"), "x y\xc3\xa9");
    // 511 letters and a character of two bytes make 513 bytes. A cut at 512 would split that
    // character, so it is dropped whole and 511 bytes remain.
    const std::string long_line = std::string(511, 'a') + "\xc3\xa9";
    EXPECT_EQ(clean_report_line(long_line), std::string(511, 'a'));
    // With one byte per character the cut falls exactly on the limit: 600 become 512.
    EXPECT_EQ(clean_report_line(std::string(600, 'b')).size(), 512u);
}

}  // namespace
}  // namespace fernwick::testing
