/*
 * Turns the card ids picked in a deck review into a checked request to apply them.
 * check_review_selection compares the decks, resolves the ids to additions, edits and removals,
 * and builds the deck that they would give from the current one. That deck has to stay within the
 * language, card and size limits and be read back from its own file bytes before the request is
 * encoded. The first check that fails ends the work with its error, so the order of the checks
 * decides what the caller sees.
 */
#include "fernwick/sharing/review/review_selection.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing::review {

namespace check = fernwick_core::check;
namespace json = fernwick_core::json;
namespace lang = fernwick_core::lang;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;

namespace {

// The selection errors built on this share one code and message; the data tells them apart by its
// reason.
CommandError selection_failure(json::Value data) {
    CommandError error("review-selection", "Review the selected changes before applying them.");
    error.data = std::move(data);
    return error;
}

CommandError selection_error(std::string_view reason) {
    return selection_failure({{"reason", std::string(reason)}});
}

CommandError id_error(std::string_view reason, std::string_view id) {
    return selection_failure({{"reason", std::string(reason)}, {"id", std::string(id)}});
}

CommandError count_error(std::string_view reason, std::size_t count) {
    return selection_failure({{"reason", std::string(reason)}, {"count", static_cast<std::uint64_t>(count)}});
}

// Carries the problems beside the reason, so a deck that cannot be read back reports what was
// found in it.
CommandError invalid_result(std::vector<check::Problem> problems) {
    CommandError error = selection_error("invalid-result");
    error.problems = std::move(problems);
    return error;
}

CommandError custom_languages_problem(const lang::LangError& error) {
    return invalid_result({check::Problem::make(check::Severity::error, "custom_languages", error.message())});
}

// AlreadyPresent is tested apart from the blocked reasons, so an entry has to pass both tests
// before checked_selection accepts its id.
bool selectable(managed::CandidateStatus status) {
    return !managed::blocked_reason(status) && status != managed::CandidateStatus::AlreadyPresent;
}

// A removal carries its own id, while additions and edits take it from the candidate card they
// point to, so that pointer must not be null. The result is a view and must not outlive the
// selection or the card.
std::string_view selected_id(const managed::SelectedReviewCard& selected) {
    return std::visit(
        [](const auto& card) -> std::string_view {
            if constexpr (std::is_same_v<std::decay_t<decltype(card)>, managed::SelectedRemoval>) {
                return card.id;
            } else {
                return card.card->id.view();
            }
        },
        selected);
}

// The candidate card of a selected addition or edit; none for a removal.
const model::Card* selected_card(const managed::SelectedReviewCard& selected) {
    if (const auto* addition = std::get_if<managed::SelectedAddition>(&selected)) return addition->card;
    if (const auto* change = std::get_if<managed::SelectedChange>(&selected)) return change->card;
    return nullptr;
}

// The selected ids as a set; the first id that is no change, cannot be sent or comes again fails.
std::expected<std::set<std::string>, CommandError> checked_selection(const managed::ReviewDiff& diff,
                                                                     std::span<const std::string> selected) {
    if (selected.empty()) return std::unexpected(selection_error("empty"));
    std::map<std::string_view, managed::CandidateStatus> statuses;
    // The keys are views into the entries of the diff, so the diff has to outlive this map.
    for (const auto& entry : diff.entries) statuses.emplace(entry.id, entry.status);
    std::set<std::string> taken;
    for (const std::string& id : selected) {
        // The tests run per id in the order given, so the first bad id decides the error. With a
        // valid id "a", the list a, a fails as duplicate at the second one; an unknown id given
        // twice fails as unknown at the first.
        auto found = statuses.find(id);
        if (found == statuses.end()) return std::unexpected(id_error("unknown", id));
        if (!selectable(found->second)) return std::unexpected(id_error("unavailable", id));
        if (!taken.insert(id).second) return std::unexpected(id_error("duplicate", id));
    }
    return taken;
}

// Adds the candidate's definition of every custom language that a selected card uses and the
// resulting deck lacks; a language that the candidate does not define either fails.
std::expected<void, CommandError> define_used_languages(model::Deck& result, const model::Deck& candidate,
                                                        const std::vector<managed::SelectedReviewCard>& picked) {
    // Removals bring no card along, so they ask for no language definitions.
    std::vector<const model::Card*> cards;
    for (const auto& selected : picked) {
        if (const model::Card* card = selected_card(selected)) cards.push_back(card);
    }
    CustomLanguageUses uses(std::move(cards));
    while (const lang::LocalizedEntry* entry = uses.next_custom_language_use()) {
        // The current deck's own definition wins: if both decks define a language, the candidate's
        // version is not taken into the result.
        if (result.custom_languages.contains(entry->lang)) continue;
        auto defined = candidate.custom_languages.find(entry->lang);
        if (defined == candidate.custom_languages.end()) {
            return std::unexpected(
                custom_languages_problem(lang::LangError{lang::LangError::Kind::undefined, entry->lang.str()}));
        }
        result.custom_languages.insert(*defined);
    }
    return {};
}

// Counts distinct languages over the whole deck, not per card: one card with meanings in en and de
// and another in en give 2.
std::size_t meaning_language_count(const model::Deck& deck) {
    std::set<std::string_view> languages;
    for (const model::Card& card : deck.cards) {
        for (const auto& entry : card.meaning) languages.insert(entry.lang.view());
    }
    return languages.size();
}

// The review request of the selection against the deck it results in.
std::string review_request_bytes(const model::Deck& result, const model::Deck& candidate,
                                 const std::vector<managed::SelectedReviewCard>& picked) {
    managed::Request request;
    // A fresh random id for each request, so checking the same selection twice gives two different
    // operations.
    request.operation_id = fernwick_core::uuid::Uuid::random().hyphenated();
    request.format = result.format;
    request.language = result.language;
    // The candidate's definitions, of exactly the languages the resulting deck defines.
    for (const auto& [id, definition] : result.custom_languages) {
        // A language that only the current deck defines is skipped, so the request can hold fewer
        // definitions than the result.
        if (auto held = candidate.custom_languages.find(id); held != candidate.custom_languages.end()) {
            request.custom_languages.insert(*held);
        }
    }
    request.changes.reserve(picked.size());
    for (const auto& selected : picked) {
        managed::Change change;
        std::visit(
            [&](const auto& card) {
                using Kind = std::decay_t<decltype(card)>;
                if constexpr (std::is_same_v<Kind, managed::SelectedRemoval>) {
                    // A removal holds its id as text, so it is validated again here; value()
                    // throws if that fails, which makes a valid id a precondition.
                    change.id = model::validate_id(card.id).value();
                    // Removals and edits name the revision they were picked against. An addition
                    // leaves this unset, having no earlier state to name.
                    change.expected = managed::Expected{card.state.active.revision};
                } else {
                    change.id = card.card->id;
                    // The request holds a copy of the whole card, for an edit as well as for an
                    // addition, not just the fields that differ.
                    change.card = *card.card;
                    if constexpr (std::is_same_v<Kind, managed::SelectedChange>) {
                        change.expected = managed::Expected{card.state.active.revision};
                    }
                }
            },
            selected);
        request.changes.push_back(std::move(change));
    }
    return managed::encode_review_request(request);
}

}  // namespace

// Walks the current cards first and appends the additions after them, so existing cards keep their
// order. If the current cards are a, b, c, the lookup gives nothing for b, and d is an addition,
// the result is a, c, d.
model::Deck resulting_deck(const model::Deck& current, std::span<const managed::SelectedReviewCard> picked) {
    std::map<std::string, managed::SelectedReviewCard> by_id;
    for (const auto& selected : picked) by_id.emplace(std::string(selected_id(selected)), selected);

    // The fields are copied one by one. A field added to the deck type has to be copied here too,
    // or the result silently gets its default.
    model::Deck result;
    result.schema = current.schema;
    result.format = current.format;
    result.id = current.id;
    result.title = current.title;
    result.language = current.language;
    result.answer_languages = current.answer_languages;
    result.purpose = current.purpose;
    result.custom_languages = current.custom_languages;
    result.description = current.description;
    // Set to false whatever the current deck holds, so this value is not carried over.
    result.reverse = false;
    result.cards.reserve(current.cards.size() + picked.size());
    for (const model::Card& card : current.cards) {
        // An empty answer leaves the card out of the result.
        if (auto kept = managed::current_card_for_entry(by_id, card)) result.cards.push_back(std::move(*kept));
    }
    for (const auto& selected : picked) {
        if (const auto* addition = std::get_if<managed::SelectedAddition>(&selected)) {
            result.cards.push_back(*addition->card);
        }
    }
    return result;
}

std::expected<managed::ReviewPacket, CommandError> check_review_selection(const FileReview& review,
                                                                          std::span<const std::string> selected) {
    // The role is tested before any comparison work, so a study member gets this error whatever
    // was selected.
    if (review.role == account::MemberRole::study) {
        return std::unexpected(CommandError("permission-denied", "You can study this deck, but cannot edit it."));
    }
    auto diff = diff_review_cards(review);
    if (!diff) return std::unexpected(std::move(diff.error()));
    auto taken = checked_selection(*diff, selected);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // The picked items point to cards instead of holding them, so the decks and the diff have to
    // stay alive until the request is encoded.
    const auto picked = managed::selected_review_cards(*diff, *taken);

    const model::Deck& candidate = review.decks.candidate.deck;
    model::Deck result = resulting_deck(review.current, picked);
    // Has to come before the language check and the format choice below, which both look at the
    // completed result.
    if (auto defined = define_used_languages(result, candidate, picked); !defined) {
        return std::unexpected(std::move(defined.error()));
    }
    if (auto checked = lang::check_custom_languages(result.custom_languages); !checked) {
        return std::unexpected(custom_languages_problem(checked.error()));
    }
    // The format can rise but never falls below the current one: current 2 with 3 required gives
    // 3, and current 3 with 2 required stays 3.
    result.format = std::max(review.current.format, fernwick_core::library::required_deck_format(result));
    // Both limits are inclusive, so a deck of exactly kMaxResultCards passes. They are tested
    // before the deck is written out.
    if (result.cards.size() > kMaxResultCards)
        return std::unexpected(count_error("too-many-cards", result.cards.size()));
    if (const std::size_t count = meaning_language_count(result); count > kMaxResultMeaningLanguages) {
        return std::unexpected(count_error("too-many-languages", count));
    }

    // Room for the largest file that passes, so that writing a large deck never moves its text.
    std::string bytes;
    bytes.reserve(fernwick_core::deck_file::max_deck_file_bytes + 1);
    json::Writer writer(bytes);
    fernwick_core::deck_json::write_deck(writer, result);
    if (bytes.size() > fernwick_core::deck_file::max_deck_file_bytes) {
        return std::unexpected(selection_error("too-large"));
    }
    // The request takes its format, language and custom languages from the deck read back here,
    // not from the one built in memory, so it describes what a reader of the file would get.
    auto loaded = fernwick_core::deck_file::read_deck_file(bytes);
    if (!loaded) return std::unexpected(invalid_result(std::move(loaded.error())));

    const auto& source = review.decks.review_source;
    const auto& replica = source.replica;
    managed::ReviewIdentity identity{replica.root,   replica.local, replica.account,
                                     replica.remote, replica.path,  source.source};
    // The candidate and base were read from these bytes when the review was opened.
    const auto& base = review.decks.base;
    // A review without a base passes null for it.
    auto packet =
        managed::validate_review_payload(std::move(identity), review_request_bytes(loaded->deck, candidate, picked),
                                         source.bytes, source.base, candidate, base ? &base->deck : nullptr);
    if (!packet) return std::unexpected(managed_error_to_command_error(std::move(packet.error())));
    // The move is needed because *packet is an lvalue, which would otherwise be copied into the
    // result.
    return std::move(*packet);
}

}  // namespace fernwick::sharing::review
