// Runs one decoded live store request on the live connection, inside the transaction the storage
// thread opened for it: the method's argument checks first, then the method. The answer is a
// JSON value, or one of the fixed failures ("storage", "generation-mismatch", "drafts-full");
// no database or JSON text ever leaves it.
//
// The methods' own statements arrive method by method; until a method has them, it answers the
// storage failure after its checks, and writes nothing.
//
// Thread-safety: the storage thread only.
#pragma once

#include <expected>
#include <functional>

#include "fernwick/live/live_request.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick::live_store {

using LiveAnswer = std::expected<fernwick_core::json::Value, FixedCommandError>;

LiveAnswer execute_live_store_request(fernwick_core::sqlite::Connection& connection, Request request);

// What the storage thread calls for each decoded live request; tests put their own in its place.
using LiveExecutor = std::function<LiveAnswer(fernwick_core::sqlite::Connection&, Request)>;

}  // namespace fernwick::live_store
