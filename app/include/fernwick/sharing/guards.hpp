// The checks every sharing action runs before it trusts its context, and the fixed errors of the
// sharing actions.
//
// - Sign-in: the account service must be available and the signed-in account must be the one that
//   joined the deck.
// - The library folder: read under the `Shared` lock and compared, component by component, with
//   the folder a request started under.
// - The shared-deck store: the deck's replica and its open leave or stop-sharing request, read
//   under the `Shared` lock; the view state that the sharing view shows, read in one visit.
// - Input checks of `sharing_request`: foreign keys, member selections and the action families.
//
// Every lock error is the pair of `with_context`: internal for a poisoned `Shared` lock, io with the
// stored text for a context that failed to open.
//
// Thread-safety: any thread. Each function takes at most one lock and releases it before returning;
// the functions taking an `AppContext&` expect the caller to hold the `Shared` lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing {

template <class T>
using Checked = std::expected<T, CommandError>;

// --- Fixed errors ----------------------------------------------------------------------------------

// invalid-response "The server returned an incomplete deck response.": a service answer that does
// not read as the record expected of it.
CommandError answer_parse_error();
// invalid-response "Incomplete shared deck response.": an answer without what placing needs, or a
// replica that vanished.
CommandError incomplete_share_error();
CommandError reopen_deck_error();           // cancelled "Open this deck again."
CommandError access_request_error();        // invalid "Invalid access request."
CommandError deck_edit_error();             // invalid "Invalid deck edit."
CommandError history_request_error();       // invalid "Invalid shared history request."
CommandError deleted_card_request_error();  // invalid "Invalid deleted-card request."
CommandError kept_source_error();           // invalid "The kept source is not a valid deck."
CommandError local_destination_error();     // invalid "Choose a local destination."
// io "poisoned lock: another task failed inside": a poisoned slot of the sharing service.
CommandError poisoned_task_error();
// io with a JSON error's text, and io with a file operation's text.
CommandError access_response_error(std::string_view text);
CommandError text_io_error(std::string_view text);
// not-found "This deck is not shared.".
CommandError not_shared_error();
// unauthorized "Sign in to use shared decks.".
CommandError signed_out_error();

// --- Guards ----------------------------------------------------------------------------------------

// The account service, unless `Online` marks it unavailable (unauthorized "Sign in to use shared
// decks.").
Checked<std::shared_ptr<account::AccountService>> require_online_account(AppHandle& app);
// unauthorized "Sign in with the account that joined this deck." unless the two ids are equal.
Checked<void> require_joined_account(std::string_view signed_in, std::string_view joined);
// The signed-in session of the service, which must be the account `joined`.
Checked<void> require_joined_session(const std::shared_ptr<account::AccountService>& service,
                                     std::string_view joined);
// A copy of the current library folder.
Checked<std::filesystem::path> shared_library_root(AppHandle& app);
// not-found "The library folder changed before this request finished." unless the folders have the
// same components.
Checked<void> require_same_library(const std::filesystem::path& captured, const std::filesystem::path& current);
// Whether a sync pass for `context` is still wanted: the account service is available, someone is
// signed in with the context's session generation, and the library folder has the context's
// folder as its exact text. Takes the account lock, then the `Shared` lock, one after the other.
bool sync_context_current(AppHandle& app, const SyncContext& context);
// The path of "sharing.sqlite" in the data folder.
Checked<std::filesystem::path> sharing_store_path(Shared& shared);

// The deck's replica under the context's library folder, or none.
Checked<std::optional<fernwick_core::managed::Replica>> read_replica(AppContext& context, std::string_view deck);
// read_replica under the `Shared` lock.
Checked<std::optional<fernwick_core::managed::Replica>> shared_replica(AppHandle& app, std::string_view deck);
// The deck's unfinished leave or stop-sharing request, or none.
Checked<std::optional<fernwick_core::managed::Retention>> read_open_retention(AppContext& context,
                                                                              std::string_view deck);
// Whether the service's stored view of a deck offers automatic file sharing: its `file_sync` is a
// positive integer.
bool offers_file_sync(const fernwick_core::json::Value& view);
// review-expired "Open this file review again." for the store's identity and changed errors; every
// other store error as `managed_error_to_command_error` gives it.
CommandError review_expired_error(fernwick_core::managed::ManagedError error);

// What the sharing view shows of the store, read in one visit under the `Shared` lock.
struct SharingViewState {
    fernwick_core::managed::Replica replica;
    bool has_projection = false;
    std::optional<fernwick_core::managed::Retention> retention;
    std::optional<std::string> file_sync_token;
};
// Checks that the library folder is still `captured` and reads the deck's view state; a deck
// without a replica answers incomplete_share_error().
Checked<SharingViewState> load_sharing_view_state(Shared& shared, std::string_view deck,
                                                  const std::filesystem::path& captured);

// --- Input checks ----------------------------------------------------------------------------------

// True when `input` is an object holding a key other than "account", "remote", "context" and `extra`.
bool has_foreign_context_key(const fernwick_core::json::Value& input, const std::vector<std::string_view>& extra);
// True at the first user id of `first`, then `second`, that is empty or longer than 128 UTF-16 code
// units, repeats an earlier one, or is not the `user` text of an object of `members`.
bool has_bad_user_selection(const std::vector<std::string>& first, const std::vector<std::string>& second,
                            const fernwick_core::json::Value& members);

// The kinds of the action families; none for any other name.
std::optional<std::uint8_t> parse_access_action(std::string_view name);
std::optional<std::uint8_t> parse_study_link_action(std::string_view name);
std::optional<std::uint8_t> parse_history_action(std::string_view name);
std::optional<std::uint8_t> parse_trash_action(std::string_view name);

}  // namespace fernwick::sharing
