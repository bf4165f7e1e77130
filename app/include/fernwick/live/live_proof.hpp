// Sealing an editing instance's proof before it is stored: AES-256-GCM under one random 32-byte
// key that the credential store keeps, with the instance's account and id as associated data, so
// the proof never lies in `live.sqlite` in the clear and a sealed proof cannot be moved to another
// instance.
//
// The key is fetched from the credential store the first time it is needed and kept for the
// life of the storage thread; sealing makes and stores a key when the store holds none. Without a
// credential store nothing can be sealed; there is no clear fallback.
//
// Thread-safety: one thread (the storage thread) at a time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/live/live_records.hpp"
#include "fernwick/platform/credential_store.hpp"

namespace fernwick::live_store {

// Where the sealing key is kept, for the application with this identifier.
platform::CredentialTarget live_proof_key_target(std::string_view application_id);

class ProofSeal {
public:
    // No credential store: sealing fails, and nothing unseals.
    ProofSeal() = default;
    ProofSeal(std::shared_ptr<platform::CredentialStore> store, platform::CredentialTarget target)
        : store_(std::move(store)), target_(std::move(target)) {}

    // The sealed proof as Base64 text; "storage" when there is no store or it fails.
    std::expected<std::string, FixedCommandError> seal(std::string_view account, std::string_view id,
                                                       std::string_view proof);
    // The clear proof; none when it no longer unseals (no key, another key, altered text);
    // "storage" when the credential store fails.
    std::expected<std::optional<std::string>, FixedCommandError> unseal(std::string_view account,
                                                                         std::string_view id,
                                                                         std::string_view sealed);

private:
    // The key held in the store, made and stored first when `create` and the store has none.
    std::expected<std::optional<std::string>, FixedCommandError> key(bool create);

    std::shared_ptr<platform::CredentialStore> store_;
    platform::CredentialTarget target_;
    std::optional<std::string> key_;
};

}  // namespace fernwick::live_store
