// The shared history and trash actions of `sharing_request`: members who may edit a shared deck
// browse its history (sessions of edits, the cards each changed, a card's earlier content) and
// restore cards from it, and browse, restore and purge the deck's trash. They run while the sharing
// permit is held, the library folder is captured and the signed-in account is the one that joined
// the deck.
//
// Each action turns the page's input into one request to the service, checked strictly before
// anything is sent (invalid "Invalid shared history request." or "Invalid deleted-card request."),
// tied to the dialog's context pair {remote, context} except on the first page (cancelled "Open
// this deck again."), and with the replica checked before and after the request. A restore or
// purge of the trash refreshes the local copy from the deck the service answers with.
//
// Thread-safety: runs as tasks on the runtime; the account-state and `Shared` locks are taken only
// around the replica checks, never across a request to the service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

// The history action of `kind` (parse_history_action) on the deck of `replica`.
void history_request(std::shared_ptr<SharingRequest> request, fernwick_core::managed::Replica replica,
                     std::uint8_t kind, SharingDone done);
// The trash action of `kind` (parse_trash_action) on the deck of `replica`.
void trash_request(std::shared_ptr<SharingRequest> request, fernwick_core::managed::Replica replica,
                   std::uint8_t kind, SharingDone done);

// The kinds of parse_history_action and parse_trash_action.
enum HistoryKind : std::uint8_t {
    history_read,
    history_cards,
    history_preview,
    history_restore,
    history_selection,
    history_restore_selection
};
enum TrashKind : std::uint8_t { trash_read, trash_preview, trash_selection, trash_restore, trash_purge };

// The readers of the service's answers. Each checks the answer of the action `kind` to the key,
// reduces every object to the keys the page uses (other members are dropped) and adds `remote`
// and `context`; any failed rule is invalid-response "The server returned an incomplete deck
// response.". `input` is the page's checked input, which the answer must agree with.
Checked<fernwick_core::json::Value> parse_history_page(std::uint8_t kind, std::string_view remote,
                                                       std::string_view context, const fernwick_core::json::Value& input,
                                                       const fernwick_core::json::Value& answer);

struct RecoveryAnswer {
    fernwick_core::json::Value answer;  // what the page gets
    // The whole shared deck the service answered a restore or purge with.
    std::optional<fernwick_core::json::Value> deck;
};
Checked<RecoveryAnswer> read_recovery_answer(std::uint8_t kind, std::string_view remote, std::string_view context,
                                             fernwick_core::json::Value answer);

// A trash cursor: none for null, else the text "<number>:<card id>" unchanged, the number 1 to 16
// digits and at most 2^53-1.
Checked<std::optional<std::string>> parse_revision_and_id(const fernwick_core::json::Value& value);
// A list of at most 10,000 {id, revision} objects (exactly those two keys, no id twice), empty only
// when `empty_allowed`; answered rebuilt in the same order.
Checked<fernwick_core::json::Value> parse_recovered_cards(const fernwick_core::json::Value& value,
                                                          bool empty_allowed);

}  // namespace fernwick::sharing
