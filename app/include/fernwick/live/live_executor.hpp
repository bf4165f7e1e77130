// Runs one decoded live store request on the live connection, inside the transaction the storage
// thread opened for it: the method's argument checks first, then the method. The answer is a
// JSON value, or one of the fixed failures ("storage", "generation-mismatch", "drafts-full");
// no database or JSON text ever leaves it.
//
// The executor of the application seals instance proofs with a key its credential store keeps;
// `execute_live_store_request` has no credential store, so it stores no instance and lists none.
//
// Thread-safety: the storage thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "fernwick/live/live_request.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick::live_store {

using LiveAnswer = std::expected<fernwick_core::json::Value, FixedCommandError>;

LiveAnswer execute_live_store_request(fernwick_core::sqlite::Connection& connection, Request request);

// What the storage thread calls for each decoded live request; tests put their own in its place.
using LiveExecutor = std::function<LiveAnswer(fernwick_core::sqlite::Connection&, Request)>;

// The executor whose proofs are sealed under the key kept at `proof_key` in `credentials`
// (fetched at its first use); a null store seals nothing.
LiveExecutor live_store_executor(std::shared_ptr<platform::CredentialStore> credentials,
                                 platform::CredentialTarget proof_key);

}  // namespace fernwick::live_store
