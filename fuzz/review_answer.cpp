// Feeds arbitrary bytes to the reader of a file review answer and, when they read as one, to the
// check that turns it into a held review against fixed library and base files. Checks that it
// never crashes and that a review it accepts holds together: its first page and the view of each
// listed card can be built, and a selection of every change that may be chosen is either refused
// as a selection or gives a packet that the review journal accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick/sharing/review/review_selection.hpp"
#include "fernwick/sharing/review/review_view.hpp"

namespace review = fernwick::sharing::review;

namespace {

review::ReviewDecks fixed_decks() {
    fernwick_core::managed::ReviewSource source;
    source.replica.account = "acc";
    source.replica.remote = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    source.replica.local = "deck-1";
    source.replica.root = "/lib";
    source.replica.path = source.source = "/lib/deck.json";
    source.bytes =
        R"({"format":3,"id":"deck-1","title":"Deck","language":"ko","cards":[)"
        R"({"id":"a","kind":"word","text":"사과","meaning":{"en":"pear"}},)"
        R"({"id":"b","kind":"basic","text":"b","meaning":{"en":"b"}},)"
        R"({"id":"n","kind":"word","text":"새","meaning":{"en":"new"}}]})";
    source.base =
        R"({"format":3,"id":"deck-1","title":"Deck","language":"ko","cards":[)"
        R"({"id":"a","kind":"word","text":"사과","meaning":{"en":"apple"}},)"
        R"({"id":"c","kind":"word","text":"다","meaning":{"en":"c"}}]})";
    auto decks = review::load_review_decks(std::move(source));
    if (!decks) std::abort();
    return std::move(*decks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto answer = fernwick::account::read_wire(bytes);
    if (!answer) return 0;
    auto built = review::parse_review_answer(fixed_decks(), std::move(*answer), 1);
    if (!built) {
        if (built.error().code != "invalid-response") std::abort();
        return 0;
    }
    auto held = std::make_shared<const review::FileReview>(std::move(*built));
    if (!review::review_page(*held, 0)) std::abort();
    auto diff = review::diff_review_cards(*held);
    if (!diff) std::abort();
    std::vector<std::string> chosen;
    for (const auto& entry : diff->entries) {
        if (!review::read_review_view("review-card", fernwick_core::json::Value{{"id", entry.id}}, held)) std::abort();
        const auto [status, reason] = review::candidate_status_name(entry.status);
        if (!reason && status != "already-present") chosen.push_back(entry.id);
    }
    if (chosen.empty()) return 0;
    auto packet = review::check_review_selection(*held, chosen);
    if (!packet && packet.error().code != "review-selection" && packet.error().code != "permission-denied") {
        std::abort();
    }
    return 0;
}
