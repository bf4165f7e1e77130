/*
 * Answers read requests on an open file review as JSON and reads the card ids that a user
 * selected. read_review_view picks the page or card view by the action name, and each view
 * validates the input it needs before using it. The card view shows one card as the base,
 * candidate and current decks hold it, with the language definitions needed to display it.
 */
#include "fernwick/sharing/review/review_view.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

#include "fernwick_core/deck_json.hpp"

namespace fernwick::sharing::review {

namespace json = fernwick_core::json;
namespace model = fernwick_core::model;

namespace {

// Wrong input of any kind falls through to the one error at the end: no object, no offset, a
// signed or fractional number, or a value above kMaxReviewPageOffset. The limit itself is
// accepted.
std::expected<json::Value, CommandError> page_view(const json::Value& input, const FileReview& review) {
    if (input.is_object()) {
        auto offset = input.find("offset");
        if (offset != input.end() && offset->is_number_unsigned()) {
            const auto value = offset->get<std::uint64_t>();
            if (value <= kMaxReviewPageOffset) return review_page(review, value);
        }
    }
    return std::unexpected(CommandError("invalid", "Invalid review page."));
}

// A deck without the card gives JSON null, so the view keeps its key and shows the card as absent.
json::Value card_value(const model::Deck* deck, std::string_view id) {
    const model::Card* card = find_review_card(deck, id);
    return card ? fernwick_core::deck_json::card_to_value(*card) : json::Value(nullptr);
}

std::expected<json::Value, CommandError> card_view(const json::Value& input, const FileReview& review) {
    auto id = require_review_text(input, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    {
        auto diff = diff_review_cards(review);
        if (!diff) return std::unexpected(std::move(diff.error()));
        // Only ids that the diff lists can be viewed. Any other id is answered as an expired
        // review, even if a deck holds such a card.
        if (std::ranges::none_of(diff->entries, [&](const auto& entry) { return entry.id == *id; })) {
            return std::unexpected(CommandError("review-expired", "Open this file review again."));
        }
    }

    const model::Deck* base = review.decks.base ? &review.decks.base->deck : nullptr;
    // The order sets precedence for the definitions below: current, then candidate, then base.
    const std::initializer_list<const model::Deck*> decks{&review.current, &review.decks.candidate.deck, base};
    // The tags in byte order, each once; each defined by the first deck of the list that does.
    std::set<fernwick_core::lang::Lang> tags;
    CustomLanguageUses uses(*id, decks);
    while (const auto* entry = uses.next_custom_language_use()) tags.insert(entry->lang);
    json::Value languages = json::Value::object();
    // If current and candidate both define a tag, the current definition is shown. A tag that none
    // of the decks defines gets no key.
    for (const auto& tag : tags) {
        for (const model::Deck* deck : decks) {
            // The base is null when the review has none.
            if (!deck) continue;
            if (auto defined = deck->custom_languages.find(tag); defined != deck->custom_languages.end()) {
                languages[tag.str()] = fernwick_core::deck_json::definition_to_value(defined->second);
                break;
            }
        }
    }

    return json::Value{
        {"token", review.token},
        {"id", *id},
        {"base", card_value(base, *id)},
        {"candidate", card_value(&review.decks.candidate.deck, *id)},
        {"current", card_value(&review.current, *id)},
        {"custom_languages", std::move(languages)},
    };
}

}  // namespace

// Taking the review as a shared pointer keeps it alive for the whole call, while the views only
// borrow it.
std::expected<json::Value, CommandError> read_review_view(std::string action, json::Value input,
                                                          std::shared_ptr<const FileReview> review) {
    if (action == "review-page") return page_view(input, *review);
    if (action == "review-card") return card_view(input, *review);
    return std::unexpected(CommandError("invalid", "Unknown sharing action."));
}

// Checks the form of each id and stops at the first bad one. An empty list and repeated ids pass
// here; check_review_selection refuses those.
std::expected<std::vector<std::string>, CommandError> read_selected_card_ids(std::span<const json::Value> elements) {
    std::vector<std::string> ids;
    ids.reserve(elements.size());
    for (const json::Value& element : elements) {
        if (!element.is_string() || !model::validate_id(element.get_ref<const std::string&>())) {
            return std::unexpected(CommandError("invalid", "Invalid reviewed card ID."));
        }
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

}  // namespace fernwick::sharing::review
