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

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// How long the oldest relayed text may wait for its acknowledgement.
inline constexpr Duration kLiveAckDeadline = std::chrono::seconds(20);

struct LiveCredits {
    std::deque<PendingText> pending;
    std::uint64_t last_sequence = 0;
    std::uint64_t in_flight = 0;

    // When the oldest pending text runs out of time; none while nothing is pending.
    std::optional<SteadyTime> deadline() const;
    // Acknowledges every text up to `sequence`: refused, changing nothing, unless
    // 1 <= sequence <= last_sequence.
    bool acknowledge(std::uint64_t sequence);
};

// The kinds of live failure, each with its code and message (live_error).
enum class LiveError { closed, too_large, catching_up, invalid_ack };
CommandError live_error(LiveError error);

inline constexpr std::size_t kLiveOutgoingFrames = 64;
inline constexpr std::size_t kLiveSendBudget = 1'048'576;

// Bytes held of a connection's send budget (a counting semaphore of one permit per byte), given
// back when the hold is dropped.
class BudgetHold {
public:
    BudgetHold(std::shared_ptr<std::atomic<std::size_t>> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    BudgetHold(BudgetHold&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {}
    BudgetHold& operator=(BudgetHold&&) = delete;
    ~BudgetHold() {
        if (budget_) *budget_ += bytes_;
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> budget_;
    std::size_t bytes_;
};

// One frame of the page waiting in a connection's outgoing queue: its text, the bytes it holds of
// the send budget and where its result goes (a reply dropped unanswered means Closed).
struct OutgoingFrame {
    std::string text;
    BudgetHold permit;
    OneShot<std::expected<void, LiveError>>::Sender done;
};

// A connection's outgoing queue: at most 64 frames and 1,048,576 bytes of frame text queued and
// not yet written. `live_send` puts frames without ever waiting; the socket loop takes them one at
// a time, waiting on `arrivals` on the runtime. Closing it, when the connection has ended, drops
// the frames still queued and refuses later ones.
class LiveOutgoing {
public:
    enum class Refusal { budget, closed, full };

    // The budget is checked first, then whether the queue is closed, then whether it is full.
    std::expected<void, Refusal> try_put(std::string text, OneShot<std::expected<void, LiveError>>::Sender done);
    std::optional<OutgoingFrame> try_take();
    void close();
    // Signalled after each frame put; look again with try_take.
    WakeSignal& arrivals() { return arrivals_; }
    std::size_t budget_left() const { return *budget_; }

private:
    std::shared_ptr<std::atomic<std::size_t>> budget_ = std::make_shared<std::atomic<std::size_t>>(kLiveSendBudget);
    mutable std::mutex mutex_;
    std::deque<OutgoingFrame> frames_;
    bool closed_ = false;
    WakeSignal arrivals_;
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
    // The outgoing queue with its send budget, shared with the connection's task and socket loop.
    std::shared_ptr<LiveOutgoing> outgoing = std::make_shared<LiveOutgoing>();
    PoisonableMutex<LiveCredits> credits;
    // The close code asked for, none until a close is requested; written under the live page lock.
    Watched<std::optional<std::uint16_t>> close{std::nullopt};
    // Hands one event to the page's channel; true when it was handed over.
    std::function<bool(const LiveEvent&)> events;
};

// What a connection's socket loop waits for; when several are ready at once, the one it looks at
// first wins (live_socket.hpp).
enum class LiveBranch { close, deadline, server, outgoing };
using LiveBranchOrder = std::array<LiveBranch, 4>;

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
    // The order in which socket loops look at their branches; none for a new random order at
    // each wait. Tests fix it.
    std::function<LiveBranchOrder()> branch_order;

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
