// Running one live connection: the task that connects, serves and ends it, and the socket loop
// that tunnels its text frames between the service and the page.
//
// - `serve_live_socket`: tells the page the connection is open, relays every text of the service
//   to the page with its sequence number and writes the page's queued frames one at a time. Texts
//   relayed and not yet acknowledged are the page's credits: 128 texts, 4 MiB, and 20 s for the
//   oldest; a page that goes beyond them is cut off with 1013. The loop ends with a close code and
//   never writes a close frame: the socket is dropped. Beast answers pings itself; every write to
//   the connection (a frame, a pong) is bounded by 10 s.
// - `run_live_connection`: the task of one registered connection: a start check, the connect, the
//   loop, then one end step that removes the record and sends the page one closed event while the
//   page is still the record's. An account change ends it with 4401 at any point.
// - `relay_live_event`: the one way the open and text events reach the page, only while the
//   account session, the page and the registration hold and no close was asked for.
//
// Thread-safety: a loop and a task each run on a strand of the runtime; the commands run beside
// them. Locks are taken in the order account state, live pages, live credits, never across a wait.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick/live/live_pages.hpp"
#include "fernwick/live/live_transport.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {

// The credit window of the page.
inline constexpr std::size_t kLivePendingTexts = 128;
inline constexpr std::uint64_t kLivePendingBytes = 4'194'304;
// How long one write to the connection may take.
inline constexpr Duration kLiveWriteDeadline = std::chrono::seconds(10);

// A new random order at each wait, so that no branch starves.
LiveBranchOrder random_live_branch_order();

// The code an ending of the service's close frame gives the page: its own code when in 1000-1003,
// 1007-1013 or 3000-4999, 1002 for any other, 1000 without one (0).
std::uint16_t received_close_code(std::uint16_t code);

// Hands one event of `connection` to the page (see above); "closed" when the record is gone, of
// another page or closing, or the page's channel did not take it; "stale-page" or "cancelled" when
// the page or the session moved on.
std::expected<void, CommandError> relay_live_event(LiveShared& service, std::string_view page,
                                                   std::string_view connection, const AccountBinding& binding,
                                                   decltype(LiveEvent::kind) event);

struct LiveLoopInputs {
    std::shared_ptr<LiveShared> service;
    std::string page;
    std::string connection;
    std::shared_ptr<AccountBinding> binding;
    // The registered record: its credits, its close signal and its outgoing queue.
    std::shared_ptr<LiveConnection> record;
    std::function<bool()> still_current;
    std::function<LiveBranchOrder()> order = random_live_branch_order;
};

// Runs the loop on the socket's strand and calls `done` with the close code, once. Dropping the
// handle ends the loop without calling `done`: the socket closes and a frame being written is
// dropped unanswered.
[[nodiscard]] WaitHandle serve_live_socket(std::unique_ptr<LiveSocket> socket, LiveLoopInputs inputs,
                                           std::function<void(std::uint16_t code)> done);

// What `live_open` hands the task of the connection it registered.
struct LiveTaskInputs {
    std::shared_ptr<LiveShared> service;
    std::string page;
    std::string connection;
    std::string bearer;
    std::shared_ptr<AccountBinding> binding;
    std::shared_ptr<LiveConnection> record;
    std::function<bool()> still_current;
    std::function<LiveBranchOrder()> order = random_live_branch_order;
};

// Starts the task on the runtime and returns at once; nobody waits for it. When it ends, the
// frames still queued are dropped unanswered.
void run_live_connection(LiveTaskInputs inputs);

}  // namespace fernwick
