// The command `sharing_request` {action, deck, input}: the one way the page reads and changes
// shared decks. It checks the envelope, runs the guards the action needs (sign-in, one of the
// sharing service's semaphores, the library folder), dispatches on the action name and answers one
// JSON value or a `CommandError`.
//
// The order of the guards: `view` runs first and needs nothing; every other action needs an
// available account service and a signed-in session; `incoming`, `retired`, `file-sync` and the
// review actions take no sharing permit; the access and study-link actions wait up to the permit
// wait for one of the four controls permits; every other name waits for the one sharing permit,
// captures the library folder and, past `sync`, `join`, `decline` and `start`, needs a shared deck
// joined by the signed-in account. A permit is held until the answer is ready.
//
// Thread-safety: runs as a task on the runtime; the handlers take the account-state lock and then
// the `Shared` lock only around local work, never across a request to the service or a wait.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick {
class CommandTable;
}

namespace fernwick::sharing {

// What a handler gets of one request once its guards have run.
struct SharingRequest {
    SharingRequest(AppHandle& app, std::shared_ptr<SharingService> service) : app(app), service(std::move(service)) {}

    AppHandle& app;
    std::shared_ptr<SharingService> service;
    std::string action;
    std::optional<std::string> deck;
    fernwick_core::json::Value input = fernwick_core::json::Value::object();  // never null
    std::optional<account::SessionHandle> session;                            // none only for `view`
    std::optional<std::filesystem::path> library_root;                        // captured after a permit
    std::optional<Semaphore::Permit> permit;
};

using SharingOutcome = std::expected<fernwick_core::json::Value, CommandError>;
using SharingDone = std::function<void(SharingOutcome)>;

// Runs one request; `done` is called once, on the runtime or before this returns.
void sharing_request(AppHandle& app, std::string action, std::optional<std::string> deck,
                     std::optional<fernwick_core::json::Value> input, SharingDone done);

// invalid "Unknown sharing action.".
CommandError unknown_action_error();

// The deck's sharing view for `view`: never waits for the network, a permit or a sign-in.
void sharing_view(std::shared_ptr<SharingRequest> request, SharingDone done);

// The review actions: the file-review task (a deck is required), the review-history job (behind the
// review-history permit, only ever tried) and the review export.
void route_review_action(std::shared_ptr<SharingRequest> request, SharingDone done);
bool is_review_action(std::string_view name);

// The deck's live work that is not yet sent, {changes, drafts, documents}, from the live storage
// thread; the storage error when it does not answer.
void deck_unsent_work(AppHandle& app, const std::string& account, const std::string& remote, SharingDone done);
// False only for a status {changes: 0, drafts: accepted}: anything else counts as unsent work.
bool has_unsent_changes(const fernwick_core::json::Value& status, std::uint32_t accepted);

// `retirement-check`, `stop` and `leave` of the deck whose joined replica is `replica`, run while
// the request holds the sharing permit and its library folder: the unsent live work of the deck,
// or the leave or stop-sharing request recorded, sent and brought into the library, answered with
// its completion {"kept", "private_written", "retention", "state"}.
void end_share(std::shared_ptr<SharingRequest> request, fernwick_core::managed::Replica replica, SharingDone done);
bool is_end_share_action(std::string_view name);

// `file-sync`: switches the automatic sharing of the deck file's changes on or off when the page's
// `token` is still the stored one; answers {"token": the stored token or null}.
void switch_file_sync(std::shared_ptr<SharingRequest> request, SharingDone done);

// `retired`: the account's completed leave and stop-sharing requests in the current library
// folder, newest first, 100 a page before the cursor `before` (none: the first page);
// {"items": [...], "next": the cursor of the next page or null}.
void retained_decks_page(std::shared_ptr<SharingRequest> request, std::optional<std::int64_t> before,
                         SharingDone done);

// `review-export`: saves a file review's candidate deck where the learner chooses; null when the
// dialog is cancelled, else {"file_name", "cards"}.
void export_review(std::shared_ptr<SharingRequest> request, SharingDone done);

// Registers `sharing_request`.
void register_sharing_request(CommandTable& table);

}  // namespace fernwick::sharing
