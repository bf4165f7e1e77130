// The page's live commands and the events of its channel.
//
// `live_context` gives the page of "main" its token; `live_open` registers a connection bound to
// the signed-in session and starts its task (live_socket.hpp), answering the connection id;
// `live_send` queues one frame and answers once the socket loop has written it; `live_ack`
// acknowledges the texts relayed up to a sequence; `live_close` asks for the close with the page's
// code and reason. The events reach the page's channel as compact JSON (`live_event_json`).
//
// Thread-safety: `live_send` runs on the runtime, the other four on the main thread; locks are
// taken in the order account state, live pages, live credits, and none is held across a wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fernwick/dispatcher.hpp"
#include "fernwick/live/live_pages.hpp"

namespace fernwick {

inline constexpr std::size_t kLiveFrameLimit = 262'144;
inline constexpr std::size_t kLiveCloseReasonLimit = 123;
inline constexpr std::size_t kLiveConnectionLimit = 2;

// The event as one JSON object without spaces: connection, kind, then protocol, or sequence and
// data, or code and reason.
std::string live_event_json(const LiveEvent& event);

// A close the page may ask for: code 1000-1003, 1007-1014 or 3000-4999, reason at most 123 bytes.
bool is_valid_live_close(std::uint16_t code, std::string_view reason);

void register_live_commands(CommandTable& table);

}  // namespace fernwick
