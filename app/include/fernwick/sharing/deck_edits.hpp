// Deck-level edits of a shared deck: a member who may edit it reads and saves its title and
// description ("metadata-*"), its card order ("order-*") and its language settings
// ("languages-*") on the service through `sharing_request`. They run while the sharing permit is
// held, the library folder is captured and the signed-in account is the one that joined the deck.
//
// A read answers the current values with the revision (or language digest) a save must name and
// the dialog's context pair {remote, context}; a save must bring that pair back unchanged
// (cancelled "Open this deck again." otherwise), and its input is checked before anything is sent
// (invalid "Invalid deck edit." or "Invalid operation identity."). Every answer is checked before
// the page sees it (invalid-response "The server returned an incomplete deck response."); a saved
// deck is then written into the library copy, and `refreshing` tells the page whether that local
// refresh still waits for the change feed.
//
// Thread-safety: runs as tasks on the runtime; the account-state and `Shared` locks are taken only
// around the replica checks and the local refresh, never across a request to the service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

enum class DeckEditKind : std::uint8_t { metadata, order, languages };

struct DeckEditAction {
    DeckEditKind kind;
    bool save;
};

// The deck edit of an action name ("metadata-read" ... "languages-save"); none for any other name.
std::optional<DeckEditAction> parse_deck_edit_action(std::string_view name);

// Runs one deck edit on the deck of `replica`; `done` is called once.
void edit_shared_deck(std::shared_ptr<SharingRequest> request, fernwick_core::managed::Replica replica,
                      DeckEditAction action, SharingDone done);

// A read answer, or the reduced answer of a save, checked member by member: the page's result
// with `context` added. invalid-response "The server returned an incomplete deck response."
// otherwise.
Checked<fernwick_core::json::Value> check_deck_edit_answer(DeckEditKind kind, std::string_view remote,
                                                           const fernwick_core::json::Value& answer,
                                                           std::string_view context);

}  // namespace fernwick::sharing
