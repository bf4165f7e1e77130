// Card saves and deletions on shared decks. The edit goes to the sharing service; the library copy
// changes only when the service's answer, the whole shared deck after the edit, is placed back.
// The file in the library is never edited directly.
//
// Thread-safety: asynchronous; holds one sharing permit for the whole edit; `done` runs once, as
// a task on the runtime or before the call returns.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

// The card edit the page asked for: a save carries the card, a delete does not.
struct SharedCardEdit {
    std::string deck;
    std::string card_id;
    std::optional<std::string> expected;  // the card revision the page last saw
    std::optional<fernwick_core::model::Card> card;
    std::optional<fernwick_core::library::LanguageAddition> languages;
};

// Whether the page's revision still fits the card in the file: a card there needs its revision
// given and equal; a card not there is new only for a save without a revision.
bool card_revision_matches(const fernwick_core::model::Card* current, const std::optional<std::string>& expected,
                           bool deleting);

// Sends the edit and places the service's answer. After a "conflict" the service's copy is placed
// and, when it already holds exactly the card sent (or, for a delete, no longer holds it), the
// earlier attempt whose answer was lost is taken as done; otherwise the conflict is answered.
void edit_shared_card(AppHandle& app, SharedCardEdit edit,
                      std::function<void(std::expected<void, CommandError>)> done);

}  // namespace fernwick::sharing
