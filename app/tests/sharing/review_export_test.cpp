// `review-export`: a file review's candidate saved through the save dialog as one of the
// application's transfers, through the dispatcher with the fake's file dialog.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apply_fixture.hpp"
#include "fernwick/transfer/transfers.hpp"

namespace fernwick::testing::apply_test {
namespace {


// Exports the candidate of a journalled review and checks the file written, the dialog shown and
// the answer given. journal_candidate puts a review straight into the store and keeps the
// candidate's text; export_review then sends the request, during which the chooser set by the test
// runs in place of the user. That chooser is also where tests make something happen while the
// dialog is open, such as an import or a change of account. Requests that fail before the dialog
// must leave app_.dialogs() empty.
class ReviewExportTest : public ApplyTest {
protected:
    ReviewExportTest() {
        // The transfer state has to be registered before the first request, since exports and
        // imports share its permit.
        app_.states().manage(std::make_shared<transfer::Transfers>());
        std::filesystem::create_directories(out());
    }

    std::filesystem::path out() const { return root() / "out"; }

    // Journals a review of the deck whose candidate holds `count` cards (card `a` changed).
    std::string journal_candidate(std::size_t count) {
        // The base and the candidate differ in card `a` alone; the other count - 1 cards are the
        // same in both. The request therefore has one change whatever the count, while the export
        // covers the whole deck.
        std::vector<std::string> base{card("a")};
        std::vector<std::string> changed{card("a", "pear")};
        for (std::size_t i = 1; i < count; ++i) {
            base.push_back(card(fmt::format("c{}", i)));
            changed.push_back(card(fmt::format("c{}", i)));
        }
        candidate_ = deck_file(changed);
        // The candidate is read back so that the request carries the language and the card in
        // their parsed form. Card `a` was pushed first, so it is the front card.
        auto deck = fernwick_core::deck_file::read_deck_file(candidate_).value().deck;
        managed::Request request;
        request.operation_id = operation_id(7);
        request.format = 3;
        request.language = deck.language;
        managed::Change change;
        change.id = fernwick_core::model::validate_id("a").value();
        change.expected = managed::Expected{1};
        change.card = deck.cards.front();
        request.changes.push_back(std::move(change));
        managed::ReviewIdentity identity{root_, std::string(kLocal), "u1", std::string(kRemote), replica_.path,
                                         replica_.path};
        // The review goes through the same validation as a real one, which takes the encoded
        // request together with the candidate and base texts. The result is what enqueue_review
        // stores.
        auto validated =
            managed::validate_review_payload(identity, managed::encode_review_request(request), candidate_,
                                             deck_file(base));
        EXPECT_TRUE(validated) << validated.error().render();
        with_open_context([&](AppContext& context) {
            auto queued = managed::enqueue_review(context.sharing_store, *validated);
            ASSERT_TRUE(queued) << queued.error().render();
        });
        // The id is fixed, so a test can journal one such review; operation_id(8) is then free to
        // serve as an unknown one.
        return operation_id(7);
    }

    // Returns the answer's JSON text on success and "code: message" on failure, so that one string
    // comparison covers both. Without `deck` the key is left out of the request entirely.
    std::string export_review(const Value& input, std::optional<std::string> deck = std::nullopt) {
        Value args{{"action", "review-export"}, {"input", input}};
        if (deck) args["deck"] = *deck;
        const Reply reply = call("sharing_request", json::to_text(args));
        if (reply.ok) return reply.json;
        auto value = json::parse_value(reply.json);
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }

    std::vector<std::string> names_in_out() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out())) names.push_back(entry.path().filename());
        // directory_iterator gives entries in no specified order, so the names are sorted before
        // they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read_file(const std::filesystem::path& path) {
        // Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison
        // needs.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string candidate_;
};

TEST_F(ReviewExportTest, TheCandidateReplacesTheChosenFileByteForByte) {
    const auto id = journal_candidate(300);
    const auto destination = out() / "x-review.json";
    // The temporary stream closes at the end of this statement, so the older file is complete
    // before the export replaces it.
    std::ofstream(destination) << "an older file";
    app_.set_file_chooser([&](const ShownDialog&) { return FileChoice::local(destination); });

    EXPECT_EQ(export_review(Value{{"operation_id", id}}, std::string(kLocal)),
              R"({"cards":300,"file_name":"x-review.json"})");
    EXPECT_EQ(read_file(destination), candidate_);
    // The listing also shows that no temporary file is left beside the destination.
    EXPECT_EQ(names_in_out(), std::vector<std::string>{"x-review.json"});
    ASSERT_EQ(app_.dialogs().size(), 1U);
    // The suggested name comes from the deck, while the answer above reports the name that was
    // actually chosen.
    EXPECT_EQ(app_.dialogs()[0], (ShownDialog{"save", "Export cards", "Cards", {"json"}, "deck-1-review.json"}));
    EXPECT_EQ(*transfer::last_export(app_), destination);
}

TEST_F(ReviewExportTest, RequestsThatNameNoExportableReviewOpenNoDialog) {
    const auto id = journal_candidate(1);
    const auto unknown = operation_id(8);
    struct Case {
        Value input;
        std::optional<std::string> deck;
        std::string_view outcome;
    };
    // The reason depends on what is known. An id of the wrong form is answered as an unshared
    // deck, as is a real id given with the wrong deck. A well-formed but unknown id is expired
    // when the deck is named, and a changed deck when it is not.
    const std::vector<Case> cases = {
        {Value{{"operation_id", "not-a-uuid"}}, std::nullopt, "not-found: This deck is not shared."},
        {Value{{"operation_id", 7}}, std::nullopt, "not-found: This deck is not shared."},
        {Value::object(), std::nullopt, "not-found: This deck is not shared."},
        {Value{{"operation_id", unknown}}, std::string(kLocal), kExpired},
        {Value{{"operation_id", id}}, std::string("other-deck"), "not-found: This deck is not shared."},
        {Value{{"operation_id", unknown}}, std::nullopt,
         "server: the shared deck changed before this operation completed"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_review(c.input, c.deck), c.outcome) << c.input;
    EXPECT_TRUE(app_.dialogs().empty());
}

TEST_F(ReviewExportTest, CancellingTheDialogAnswersNullAndWritesNothing) {
    const auto id = journal_candidate(1);
    app_.set_file_chooser([](const ShownDialog&) { return FileChoice::nothing(); });
    EXPECT_EQ(export_review(Value{{"operation_id", id}}), "null");
    EXPECT_TRUE(names_in_out().empty());
    // The permit went back with the job.
    EXPECT_TRUE(transfer::take_transfer_permit(app_));
}

TEST_F(ReviewExportTest, AnImportWhileTheDialogIsOpenIsBusy) {
    const auto id = journal_candidate(1);
    std::string during;
    app_.set_file_chooser([&](const ShownDialog&) {
        // This request is made from inside the chooser, while the export still holds the transfer
        // permit. It is answered at once and does not wait, since waiting here would block the
        // export it waits for.
        const Reply reply = call("begin_import", R"({"text": "a,b"})");
        during = reply.json;
        return FileChoice::nothing();
    });
    EXPECT_EQ(export_review(Value{{"operation_id", id}}), "null");
    EXPECT_NE(during.find("An import or export is already running."), std::string::npos) << during;
}

TEST_F(ReviewExportTest, AnotherAccountSigningInWhileTheDialogIsOpenCancelsTheExport) {
    const auto id = journal_candidate(1);
    const auto destination = out() / "x-review.json";
    app_.set_file_chooser([&](const ShownDialog&) {
        // The session and the generation change under one lock, so no other holder of it can see
        // the new account with the old generation. The guard is released when the chooser returns,
        // before the export goes on.
        auto data = account_->lock();
        data->session = account::SavedSession{"tok_other", {"u2", "bo@example.com", "Bo"}};
        account_->advance_generation(*data);
        return FileChoice::local(destination);
    });
    EXPECT_EQ(export_review(Value{{"operation_id", id}}), "cancelled: The signed-in account changed.");
    // A destination had been chosen, yet nothing is written: the account is checked again after
    // the dialog.
    EXPECT_TRUE(names_in_out().empty());
}

}  // namespace
}  // namespace fernwick::testing::apply_test
