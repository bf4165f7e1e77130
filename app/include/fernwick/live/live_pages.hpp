// The live-editing client's shared state, registered as the managed state `fernwick::LiveService`,
// and inside it the registry of the live page.
//
// - `LiveService`: either the shared live service (`LiveShared`) or the `CommandError` that kept
//   live editing from starting, which every live command answers.
// - `LiveShared`: the service origin, the transport that opens live sockets (live_transport.hpp),
//   the account service, and `LivePages` behind the live page lock.
// - `LivePages`: the page token that proves a request comes from the page now loaded in "main",
//   and the connections registered for it, by connection id. A reset (a page starting to load, a
//   window destroyed) gives "main" a new token and asks every registered connection to close with
//   1001; records leave the map only when their own task ends.
// - `still_current`: what a connection's task calls to learn whether its connection may go on: the
//   same account session, the same page, still registered, no close asked for.
//
// Thread-safety: every function may be called from any thread. Locks are taken in this order and
// never across a wait: the account state, then the live page lock, then a record's credits lock.
// A record's close signal is written only with the live page lock held. A poisoned live page lock
// is ignored by the reset (it only renews the token and asks for closes, which is always safe);
// every other user treats it as the page being gone.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {

class LiveHttp;

// Who a connection was opened for: the signed-in account and session generation at open, and a
// subscription to the account service's change signal that has seen the state current then.
struct AccountBinding {
    std::string account_id;
    std::shared_ptr<account::AccountService> account;
    Watched<std::uint64_t>::Subscriber changes;
    std::uint64_t generation = 0;
};

// One text frame delivered to the page and not yet acknowledged.
struct PendingText {
    std::uint64_t sequence = 0;
    std::uint64_t bytes = 0;
    SteadyTime received_at{};
};

struct LiveCredits {
    std::deque<PendingText> pending;
    std::uint64_t last_sequence = 0;
    std::uint64_t in_flight = 0;
};

// One event of one connection for the page's channel.
struct LiveEvent {
    struct Open {
        std::string protocol;
    };
    struct Text {
        std::uint64_t sequence = 0;
        std::string data;
    };
    struct Closed {
        std::uint16_t code = 0;
        std::string reason;
    };
    std::string connection;
    std::variant<Open, Text, Closed> kind;
};

// The record of one registered connection.
struct LiveConnection {
    std::string page;
    std::string close_reason;
    std::shared_ptr<AccountBinding> account;
    PoisonableMutex<LiveCredits> credits;
    // The close code asked for, none until a close is requested; written under the live page lock.
    Watched<std::optional<std::uint16_t>> close{std::nullopt};
    // Hands one event to the page's channel; true when it was handed over.
    std::function<bool(const LiveEvent&)> events;
};

struct LivePages {
    std::string token;
    std::map<std::string, std::shared_ptr<LiveConnection>> connections;
};

// The shared live service.
struct LiveShared {
    std::string origin;
    std::shared_ptr<LiveHttp> http;
    std::shared_ptr<account::AccountService> online;
    PoisonableMutex<LivePages> pages;

    LiveShared(std::string origin, std::shared_ptr<LiveHttp> http, std::shared_ptr<account::AccountService> online);
};

// The managed state.
struct LiveService {
    std::shared_ptr<LiveShared> shared;
    std::optional<CommandError> error;  // set exactly when `shared` is not
};

// Failures of the registry.
CommandError stale_page_error();    // "stale-page" "This page is no longer connected."
CommandError live_closed_error();   // "closed" "The live connection has ended."

// The shared live service (a new strong handle), or a copy of the error stored in its place.
std::expected<std::shared_ptr<LiveShared>, CommandError> get_live_service(AppHandle& app);

using LivePagesGuard = PoisonableMutex<LivePages>::Guard;
std::expected<LivePagesGuard, Poisoned> lock_live_pages(LiveShared& service);

// Accepts the window "main" carrying the current token, byte for byte; else "stale-page".
std::expected<void, CommandError> check_live_page(const LivePages& pages, std::string_view window,
                                                  std::string_view page);
// The record `connection` of `page`; "closed" when there is none or it belongs to another page.
std::expected<std::shared_ptr<LiveConnection>, CommandError> find_live_connection(const LivePages& pages,
                                                                                  std::string_view page,
                                                                                  std::string_view connection);
bool close_requested(const LiveConnection& record);
// Stores `code` unless a close was asked for already (the first request counts). Call with the
// live page lock held.
void request_live_close(LiveConnection& record, std::uint16_t code);
// For "main" only: a new page token, and a close with 1001 asked of every registered connection.
void reset_live_page(LiveShared& service, std::string_view window);
// The page-load and window-destroyed hooks' part: resets the page when live editing started.
void reset_live_page(AppHandle& app, std::string_view window);

// Same session, same page, still registered, no close requested; false on any failure.
bool live_connection_is_current(LiveShared& service, std::string_view page, std::string_view connection,
                                const AccountBinding& binding);
// The check a connection's task calls, any number of times; false once the service is gone.
std::function<bool()> make_still_current(const std::shared_ptr<LiveShared>& service, std::string page,
                                         std::string connection, std::shared_ptr<AccountBinding> binding);

struct LiveSetup {
    std::string service_origin;
    // PEM of the certificate authorities to trust instead of the system's; empty for the system's.
    std::string ca_pem;
};
// Registers `LiveService`: the error of the account service when `Online` is unavailable,
// "offline" "Live editing could not start." when the transport cannot be built, else the shared
// live service with no connection and a fresh page token. Call right after `Online` exists.
void register_live_service(AppHandle& app, LiveSetup setup);

}  // namespace fernwick
