// A file review held in memory: the service's snapshot of a shared deck (`Wire`) checked against
// the review's two files and kept, with a fresh token, as a `FileReview`; the pages of its
// changes that the interface shows; the texts of statuses and reasons; and two small helpers of
// the review actions (the text fields of an action's input, the custom languages a card uses).
//
// A `FileReview` is never changed once built: page, card and selection jobs share it read-only
// (hold it by `std::shared_ptr<const FileReview>`), and no list of changes is kept; every page
// works the comparison out again.
//
// Thread-safety: pure functions; building a review and a page belong on the pool for blocking
// work.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing/review/review_decks.hpp"
#include "fernwick_core/check.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_diff.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing::review {

// Changes on one page.
inline constexpr std::size_t kReviewPageSize = 100;

struct FileReview {
    std::string token;  // a random UUID, lower-case hyphenated
    ReviewDecks decks;
    fernwick_core::model::Deck current;  // the service's deck under the replica's local id
    std::uint64_t session_generation = 0;
    fernwick_core::managed::CardStates states;
    std::uint64_t revision = 0;
    account::MemberRole role = account::MemberRole::study;
};

// The service's answer checked against the decks; every inconsistency (a revision outside 1 to
// 2^53-1, a deck that does not load or has `reverse` set, `active` not covering the deck's cards
// one to one, a live part with the nil generation or another revision, a `deleted` id outside
// the reviewed files or also active, a comparison that fails) is "invalid-response"
// "Incomplete shared deck response." and keeps nothing.
std::expected<FileReview, CommandError> parse_review_answer(ReviewDecks decks, account::Wire answer,
                                                            std::uint64_t session_generation);

// The comparison of the review's files with the service's deck (its error as a command error).
std::expected<fernwick_core::managed::ReviewDiff, CommandError> diff_review_cards(const FileReview& review);

// The page of at most 100 changes from `offset`, with the counts by status and the deck flags,
// as a value (keys sorted). "invalid" "Invalid review page." for an offset past the last change;
// the library file's place outside the library root fails as strip_library_root does.
std::expected<fernwick_core::json::Value, CommandError> review_page(const FileReview& review, std::uint64_t offset);

// "add", "edit" or "remove".
std::string_view change_kind_name(fernwick_core::managed::ChangeKind kind);

// The status text and, for a blocked status, the reason text.
std::pair<std::string_view, std::optional<std::string_view>> candidate_status_name(
    fernwick_core::managed::CandidateStatus status);

// The text under `key` of an object input: a string of 1 to 128 bytes, else "invalid" "Invalid
// review request.".
std::expected<std::string, CommandError> require_review_text(const fernwick_core::json::Value& input,
                                                             std::string_view key);

// The language-text entries of custom languages (tags beginning with "x-fw-") that some cards use:
// card after card, every Localized text of the card in the order of card_localized_fields, every
// entry of it in order. The cards must outlive the walk.
class CustomLanguageUses {
public:
    explicit CustomLanguageUses(std::vector<const fernwick_core::model::Card*> cards);
    // The cards with the id `id` in each of the decks given (a missing deck or card is passed).
    CustomLanguageUses(std::string_view id, std::initializer_list<const fernwick_core::model::Deck*> decks);

    // The next such entry, or none once all are used up.
    const fernwick_core::lang::LocalizedEntry* next_custom_language_use();

private:
    std::vector<const fernwick_core::model::Card*> cards_;
    std::size_t card_ = 0;
    std::vector<fernwick_core::check::LocalizedField> fields_;
    std::size_t field_ = 0;
    std::size_t entry_ = 0;
};

// The first card of the deck whose id is `id`; none for a missing deck or card.
const fernwick_core::model::Card* find_review_card(const fernwick_core::model::Deck* deck, std::string_view id);

}  // namespace fernwick::sharing::review
