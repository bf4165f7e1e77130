// The file review actions through `sharing_request`, against the loopback double of the service, the
// context's real "sharing.sqlite" and library folder, reached through the fault-injecting file
// system: the review request, the inputs of each action, the two permits, the held review and the
// context checks around each wait.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../apply_fixture.hpp"
#include "review_fixture.hpp"
#include "fernwick/sharing/review/held_review.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/retention.hpp"

namespace fernwick::testing::apply_test {
namespace {

namespace files = fernwick_core::files;

// Shared by second_deck() and the leave test, which must name the same remote. It differs from
// kRemote, so the second deck's review request goes to its own address on the double.
constexpr std::string_view kOtherRemote = "9c8b7a6f-5e4d-4c3b-8a29-181716151413";
// Written the way outcome() renders an error, the code and then the message, so it can be compared
// directly with what said() returns.
constexpr std::string_view kBusy = "busy: Another file review is being processed.";

using Outcome = std::expected<Value, CommandError>;

// Made before the application, whose context reaches the files through it.
class FileReviewRequestTest : protected FaultyFiles, public ApplyTest {
protected:
    // The first base, FaultyFiles, is constructed before ApplyTest, so faults_ already exists when
    // its address is passed on.
    FileReviewRequestTest() : ApplyTest(&faults_) {
        // The cards are written as b, a, 0z on purpose: the review request has to send their ids
        // sorted, whatever order the file uses.
        write_deck_file(replica_.path, deck_file({card("b", "pear"), card("a"), card("0z", "new")}));
        script_review(kRemote, current_deck());
    }

    static void write_deck_file(const std::filesystem::path& path, const std::string& bytes) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next step reads it. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The service's deck: card a at revision 3.
    static std::string current_deck() { return deck_file({card("a")}); }
    // The active list is fixed to card a at revision 3. The deck passed in must therefore hold a
    // and no other card, or the whole answer is refused as inconsistent.
    static std::string wire_body(const std::string& deck) {
        return fmt::format(R"({{"revision":4,"role":"edit","active":{{"a":{{"revision":3,"live":null}}}},)"
                           R"("deleted":{{}},"deck":{}}})",
                           deck);
    }
    static std::string review_target(std::string_view remote) {
        return fmt::format("/api/v1/sharing/decks/{}/review", remote);
    }
    // With Stall::before_head the double keeps its answer back until release(), which leaves a
    // review waiting on the service while a test does something else.
    void script_review(std::string_view remote, const std::string& deck,
                       ScriptedAnswer::Stall stall = ScriptedAnswer::Stall::none) {
        ScriptedAnswer scripted = answer(200, wire_body(deck));
        scripted.stall = stall;
        double_.script(review_target(remote), std::move(scripted));
    }

    // A second shared deck of the same account, "deck-2", with its own library file.
    managed::Replica second_deck() {
        // Starts as a copy of the first replica, so the account and the library root stay the same
        // and just the remote, the local id and the path differ.
        managed::Replica replica = replica_;
        replica.remote = std::string(kOtherRemote);
        replica.local = "deck-2";
        replica.path = root_ / "deck-2.json";
        // The id in the file has to equal the replica's local id, otherwise a review of this deck
        // would be refused for having a different deck ID.
        const std::string bytes = fmt::format(R"({{"format":3,"id":"deck-2","title":"Deck","language":"ko","cards":[{}]}})",
                                              card("a"));
        with_open_context([&](AppContext& context) {
            auto stored = managed::upsert_replica(context.sharing_store, replica, bytes);
            // A failed ASSERT returns from this lambda only. The failure is recorded, but the
            // helper goes on and still returns the replica.
            ASSERT_TRUE(stored) << stored.error().render();
        });
        write_deck_file(replica.path, bytes);
        script_review(kOtherRemote, current_deck());
        return replica;
    }

    // Returns without waiting for the outcome, which arrives later through `done`. Tests that need
    // a review to stay in progress call this directly; the others go through ask().
    void start(std::string action, std::optional<std::string> deck, Value input,
               std::function<void(Outcome)> done) {
        sharing::sharing_request(app_, std::move(action), std::move(deck), std::move(input), std::move(done));
    }
    Outcome ask(std::string action, Value input, std::string deck = std::string(kLocal)) {
        // The values are captured by reference, and start() receives copies of action, deck and
        // input, so the request does not depend on this call's variables.
        return await([&](sharing::SharingDone done) { start(action, deck, input, std::move(done)); });
    }
    // Gives the outcome as one line of text: a result as JSON, for example "null" after a close,
    // and an error as its code and message.
    std::string said(std::string action, Value input, std::string deck = std::string(kLocal)) {
        return outcome(ask(std::move(action), std::move(input), std::move(deck)));
    }
    // The token of a new review of the deck.
    std::string review_token(std::string deck = std::string(kLocal)) {
        auto page = ask("review-file", Value{{"source", "mirror"}}, std::move(deck));
        EXPECT_TRUE(page) << (page ? "" : page.error().to_json_text());
        // On failure an empty string is returned after the expectation has been recorded, so the
        // test carries on with a token that matches no review.
        return page ? (*page)["token"].get<std::string>() : std::string();
    }
    std::size_t review_requests() const {
        std::size_t n = 0;
        // Counts by the end of the target, so it covers the review requests of both decks and
        // leaves out requests of other kinds.
        for (const auto& request : sent()) n += request.target.ends_with("/review") ? 1 : 0;
        return n;
    }

    // Every row of every table of the store, as text.
    std::string store_rows() {
        std::string rows;
        with_open_context([&](AppContext& context) {
            // Sorting the table names gives two snapshots the same layout, so they can be compared
            // as plain strings.
            auto tables = context.sharing_store.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
            ASSERT_TRUE(tables);
            while (true) {
                // Two separate answers are in here: the outer one tells whether the step failed,
                // the inner one whether there was a row. A false inner value ends the loop without
                // being an error.
                auto step = tables->step();
                ASSERT_TRUE(step);
                if (!*step) break;
                const std::string table = tables->column_text(0);
                // A table name cannot be bound as a parameter, so it is put into the statement as
                // a quoted identifier.
                auto select = context.sharing_store.prepare(fmt::format("SELECT * FROM \"{}\"", table));
                ASSERT_TRUE(select);
                rows += table + ":";
                while (true) {
                    auto row = select->step();
                    ASSERT_TRUE(row);
                    if (!*row) break;
                    for (int column = 0; column < select->column_count(); ++column) {
                        // A null column is written as a word, which keeps it apart from an empty
                        // text. The bar keeps neighbouring columns from running together.
                        rows += (select->column_is_null(column) ? "NULL" : select->column_text(column)) + "|";
                    }
                    rows += "\n";
                }
            }
        });
        return rows;
    }
    std::string file_bytes(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Each semaphore has a single permit, so one available means that nothing still holds it.
    // Tests call this last to show that refused requests give their permit back as well.
    void expect_permits_free() const {
        EXPECT_EQ(service_->file_review_semaphore.available(), 1u);
        EXPECT_EQ(service_->apply_semaphore.available(), 1u);
    }
};

TEST_F(FileReviewRequestTest, ReviewFileAsksTheServiceAndKeepsNothingOnDisk) {
    // Taken before the review so that the store and the library file can be compared with their
    // state afterwards.
    const std::string rows = store_rows();
    const std::string bytes = file_bytes(replica_.path);

    auto page = ask("review-file", Value{{"source", "mirror"}});
    ASSERT_TRUE(page) << outcome(page);

    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, review_target(kRemote));
    // The ids of the library file b, a, 0z in byte order, where the digit comes before the
    // letters. They are sent even for a, which the service has too.
    EXPECT_EQ(requests[0].body, R"({"ids":["0z","a","b"]})");

    const std::string token = (*page)["token"].get<std::string>();
    // A hyphenated UUID has 32 digits and 4 hyphens. Lower case matters because a held review is
    // looked up by the exact text of its token.
    EXPECT_EQ(token.size(), 36u);
    EXPECT_TRUE(std::ranges::none_of(token, [](char c) { return c >= 'A' && c <= 'Z'; })) << token;
    EXPECT_EQ((*page)["offset"], 0);
    EXPECT_EQ((*page)["total"], 2);
    EXPECT_EQ((*page)["file"], "deck-1.json");

    // The page and the card of the held review come from the same review.
    auto again = ask("review-page", Value{{"token", token}, {"offset", 0u}});
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_EQ(*again, *page);
    auto shown = ask("review-card", Value{{"token", token}, {"id", "b"}});
    ASSERT_TRUE(shown) << outcome(shown);
    EXPECT_EQ((*shown)["candidate"]["meaning"]["en"], "pear");

    // Neither the review nor the two reads after it may write to the store or to the file. The
    // count of one request shows that the page and the card were answered from the held review.
    EXPECT_EQ(store_rows(), rows);
    EXPECT_EQ(file_bytes(replica_.path), bytes);
    EXPECT_EQ(review_requests(), 1u);
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, InputsAreReadBeforeAnythingIsSent) {
    struct Case {
        std::string action;
        Value input;
        std::string expected;
    };
    const std::string source = "invalid: Invalid review source.";
    const std::string request = "invalid: Invalid review request.";
    const std::string confirm = "confirmation-required: A request already sent may still finish.";
    // A "previous" source also needs a publication: an empty one fails the text check, while
    // "not-a-uuid" is short enough to pass it and fails as an identifier. For review-stop,
    // accept_unknown has to be the boolean true; the string "true" does not count as confirmation.
    const std::vector<Case> cases = {
        {"review-file", Value{{"source", "Mirror"}}, source},
        {"review-file", Value{{"source", ""}}, source},
        {"review-file", Value::object(), source},
        {"review-file", Value{{"source", 1}}, source},
        {"review-file", Value::array({"mirror"}), source},
        {"review-file", Value{{"source", "previous"}}, request},
        {"review-file", Value{{"source", "previous"}, {"publication", ""}}, request},
        {"review-file", Value{{"source", "previous"}, {"publication", "not-a-uuid"}}, "invalid: Invalid invitation."},
        {"review-page", Value{{"offset", 0u}}, request},
        {"review-close", Value{{"token", std::string(129, 't')}}, request},
        {"review-stop", Value{{"operation_id", operation_id(1)}}, confirm},
        {"review-stop", Value{{"operation_id", operation_id(1)}, {"accept_unknown", false}}, confirm},
        {"review-stop", Value{{"operation_id", operation_id(1)}, {"accept_unknown", "true"}}, confirm},
        {"review-stop", Value{{"accept_unknown", true}}, request},
        {"review-status", Value::object(), request},
        {"review-retry", Value{{"operation_id", 5}}, request},
        {"review-cancel", Value::object(), request},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(said(c.action, c.input), c.expected) << c.action << " " << json::to_text(c.input);
    }
    EXPECT_EQ(review_requests(), 0u);
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, SelectionIsReadBeforeItIsChecked) {
    // One token serves all the cases, so a refused apply must leave the review held. Otherwise the
    // later cases would report an expired review and not their own error.
    const std::string token = review_token();
    // Repeats the same id, which is enough to test the length limit. The list of 20,000 passes the
    // input check and is turned down only by the later check of the selection.
    auto ids = [](std::size_t count) {
        Value list = Value::array();
        for (std::size_t i = 0; i < count; ++i) list.push_back("b");
        return list;
    };
    struct Case {
        std::string label;
        std::optional<Value> selected;
        std::string expected;  // the answer, or the error code alone after the input passed
    };
    const std::string selection = "invalid: Invalid reviewed selection.";
    const std::vector<Case> cases = {
        {"missing", std::nullopt, selection},
        {"not an array", Value("b"), selection},
        {"20,001 entries", ids(20'001), selection},
        {"a number", Value::array({"b", 7}), "invalid: Invalid reviewed card ID."},
        {"not an id", Value::array({"b c"}), "invalid: Invalid reviewed card ID."},
        {"20,000 entries", ids(20'000), "review-selection"},
        {"empty", Value::array(), "review-selection"},
    };
    for (const auto& c : cases) {
        Value input{{"token", token}};
        if (c.selected) input["selected"] = *c.selected;
        auto result = ask("review-apply", input);
        // For errors of the later check only the code is compared, since reaching that check
        // already proves that the input was accepted. All other outcomes are compared in full.
        const std::string got = !result && result.error().code == "review-selection" ? "review-selection" : outcome(result);
        EXPECT_EQ(got, c.expected) << c.label;
    }
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, ARunningReviewTurnsTheOtherFileReviewActionsAway) {
    script_review(kRemote, current_deck(), ScriptedAnswer::Stall::before_head);
    // std::function needs a callable that can be copied, and a promise can only be moved. Sharing
    // it through a pointer lets the callback be copied.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto first = promise->get_future();
    start("review-file", std::string(kLocal), Value{{"source", "mirror"}},
          [promise](Outcome result) { promise->set_value(std::move(result)); });
    // Once the service has seen the request, the first review surely holds its permit. Asking
    // earlier could let one of the actions below take it first.
    ASSERT_TRUE(double_.wait_for_requests(first_request_ + 1));

    // The source is misspelled and would normally be refused as invalid. Getting the busy error
    // shows that the permit is asked for before the input is read; the close without a token shows
    // the same.
    EXPECT_EQ(said("review-file", Value{{"source", "Mirror"}}), kBusy);
    EXPECT_EQ(said("review-page", Value{{"token", "t"}, {"offset", 0u}}), kBusy);
    EXPECT_EQ(said("review-close", Value::object()), kBusy);
    // These take no file-review permit.
    EXPECT_EQ(said("review-status", Value{{"operation_id", operation_id(9)}}).find("busy"), std::string::npos);
    // Only the busy error is ruled out here. What these actions answer for an unknown operation is
    // left open.
    EXPECT_EQ(said("review-stop", Value{{"operation_id", operation_id(9)}, {"accept_unknown", true}}).find("busy"),
              std::string::npos);
    EXPECT_EQ(said("review-cancel", Value{{"operation_id", operation_id(9)}}).find("busy"), std::string::npos);

    double_.release();
    // Bounded to 2000 rounds of at most 5 ms waiting on the future, so about ten seconds, with the
    // runtime allowed to go idle in between. A lost callback then fails the test instead of
    // hanging it.
    for (int i = 0; i < 2000 && first.wait_for(5ms) != std::future_status::ready; ++i) app_.runtime().wait_idle();
    // Has to come before get(), which would block for good if the result never arrived.
    ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
    auto page = first.get();
    EXPECT_TRUE(page) << outcome(page);
    // Lets work that is still queued after the callback finish before the permits are counted.
    app_.runtime().wait_idle();
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, TheHeldReviewAnswersOnlyItsOwnRequests) {
    const std::string first = review_token();
    auto upper = first;
    // Raises only the letters a to f, so the token still spells the same UUID. It must not be
    // found, because tokens are compared as text and not as identifiers.
    std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    const auto other = second_deck();

    EXPECT_EQ(said("review-page", Value{{"token", upper}, {"offset", 0u}}), kExpired);
    // The token is right but the request is for the other deck, so knowing a token is not enough
    // to reach the review.
    EXPECT_EQ(said("review-page", Value{{"token", first}, {"offset", 0u}}, other.local), kExpired);

    // A review of another deck replaces it.
    const std::string second = review_token(other.local);
    EXPECT_NE(second, first);
    EXPECT_EQ(said("review-page", Value{{"token", first}, {"offset", 0u}}), kExpired);

    // Closed once, it is gone.
    EXPECT_EQ(said("review-close", Value{{"token", second}}, other.local), "null");
    EXPECT_EQ(said("review-close", Value{{"token", second}}, other.local), kExpired);

    // A review made before the learner signed in again is not found.
    const std::string third = review_token();
    // Signing in again starts a new session. The held review remembers the generation of the
    // session it was made in, so it no longer matches even though its token and deck do.
    set_signed_in(false);
    set_signed_in(true);
    EXPECT_EQ(said("review-page", Value{{"token", third}, {"offset", 0u}}), kExpired);
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, AChangedContextEndsTheReview) {
    // A library folder switched while the service holds the answer.
    script_review(kRemote, current_deck(), ScriptedAnswer::Stall::before_head);
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto waiting = promise->get_future();
    start("review-file", std::string(kLocal), Value{{"source", "mirror"}},
          [promise](Outcome result) { promise->set_value(std::move(result)); });
    ASSERT_TRUE(double_.wait_for_requests(first_request_ + 1));
    const auto root = root_;
    // Changes the root after the request was sent and before its answer is released. The context
    // has to be checked again after the wait, and the answer is dropped as expired.
    with_open_context([&](AppContext& context) { context.library.root = root_.parent_path() / "Elsewhere"; });
    double_.release();
    for (int i = 0; i < 2000 && waiting.wait_for(5ms) != std::future_status::ready; ++i) app_.runtime().wait_idle();
    ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(outcome(waiting.get()), kExpired);
    // The original root is put back, and an answer without a stall is scripted next, so that the
    // following steps start from a working context.
    with_open_context([&](AppContext& context) { context.library.root = root; });
    app_.runtime().wait_idle();
    script_review(kRemote, current_deck());

    // A file another program holds open: nothing is sent.
    const std::size_t before = review_requests();
    // The hold lasts far longer than the test, so waiting for the file cannot succeed. The refusal
    // comes while reading it, before any request, which is why the count must stay as it was.
    faults_.hold(replica_.path, std::chrono::hours(1));
    EXPECT_EQ(said("review-file", Value{{"source", "mirror"}}),
              "busy: This file is open elsewhere. Try again when it is saved.");
    EXPECT_EQ(review_requests(), before);

    // A leave started: every review action of the deck is refused.
    const std::string token = review_token(second_deck().local);
    // Rebuilds the identity that second_deck() stored, since the leave has to be recorded for that
    // same remote, local id and path.
    with_open_context([&](AppContext& context) {
        auto other = replica_;
        other.remote = std::string(kOtherRemote);
        other.local = "deck-2";
        other.path = root_ / "deck-2.json";
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, other, managed::RetentionAction::Leave, false, 0));
    });
    const std::string leaving = "leaving-deck: this shared deck is finishing a leave or stop-sharing request";
    // The token belongs to a review that is still held for this deck, yet the leave takes
    // precedence over it. A new review of the deck is refused in the same way.
    EXPECT_EQ(said("review-page", Value{{"token", token}, {"offset", 0u}}, "deck-2"), leaving);
    EXPECT_EQ(said("review-file", Value{{"source", "mirror"}}, "deck-2"), leaving);
    expect_permits_free();
}

TEST_F(FileReviewRequestTest, AFileThatIsNoDeckOfThisIdIsRefusedBeforeSending) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The first text is not JSON at all; the second is a well-formed deck whose id "deck-9" is not
    // the local id of the replica. Both are reported against the candidate, the file being
    // reviewed.
    const std::vector<Case> cases = {
        {"{not json", R"("code":"invalid-file","data":{"source":"candidate"},"message":"This file could not be reviewed.")"},
        {fmt::format(R"({{"format":3,"id":"deck-9","title":"Deck","language":"ko","cards":[{}]}})", card("a")),
         R"("code":"invalid-file","data":{"source":"candidate"},"message":"This file has a different deck ID.")"},
    };
    for (const auto& c : cases) {
        write_deck_file(replica_.path, c.bytes);
        auto result = ask("review-file", Value{{"source", "mirror"}});
        ASSERT_FALSE(result);
        // Looks for a part of the error text, because an unreadable file also carries the findings
        // of the failed read.
        EXPECT_NE(result.error().to_json_text().find(c.expected), std::string::npos) << result.error().to_json_text();
    }
    // The files have to be read as decks first, as the ids to send come from them. A file that
    // fails there leaves nothing to ask the service.
    EXPECT_EQ(review_requests(), 0u);
    expect_permits_free();
}

// The slot's own steps: an empty slot finds nothing, paths match by their components, and a review
// taken out stays whole for whoever still holds it.
TEST(HeldReviewSlot, TakingTheReviewLeavesItsHoldersAlone) {
    using namespace sharing::review;
    HeldReviewSlot slot;
    const auto review = std::make_shared<const FileReview>(fixture::mixed_review());
    // Takes the generation from the review itself, so the session matches throughout and the
    // lookups below depend on the slot and the replica.
    const account::SessionHandle session{"acc", nullptr, review->session_generation};
    managed::Replica replica = review->decks.review_source.replica;
    EXPECT_EQ(find_held_review(slot, review->token, session, replica).error().code, "review-expired");

    ASSERT_TRUE(replace_held_review(slot, review));
    // Both paths are spelled differently from the held ones, with a trailing slash, a doubled
    // slash and a "." step, but lead to the same places. The lookup must still succeed.
    replica.root = "/lib/";
    replica.path = "/lib//sub/./deck.json";
    auto held = find_held_review(slot, review->token, session, replica);
    ASSERT_TRUE(held) << held.error().message;
    // The only field changed since the successful lookup, so the refusal is due to the deck id
    // alone.
    replica.local = "deck-2";
    EXPECT_EQ(find_held_review(slot, review->token, session, replica).error().code, "review-expired");

    ASSERT_TRUE(take_held_review(slot));
    // The lookup handed out a shared pointer of its own. Emptying the slot drops just the slot's
    // share, so the token can still be read and a page can still be made from the review.
    EXPECT_EQ((*held)->token, review->token);
    auto page = review_page(**held, 0);
    EXPECT_TRUE(page);
    EXPECT_EQ(find_held_review(slot, review->token, session, replica).error().code, "review-expired");
}

}  // namespace
}  // namespace fernwick::testing::apply_test
