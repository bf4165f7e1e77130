// The signed-in session as the credential store keeps it: one entry, named by the application
// identifier and the service's host (`session_target`), holding a `StoredSession` as compact JSON
// of at most 2,300 bytes: {"version":1,"session":{"token":...,"account":{"id","email","name"}}}.
//
// Reading is lenient about keys it does not know (skipped at every level) and strict about the
// rest: a repeated or missing key, a wrong type, a version other than 1, a token that fails
// is_session_token, anything but white space after the value, or more than 2,300 bytes make the
// stored value broken. Loading deletes a broken value, so it costs a sign-in, never more.
// Every failure of the store becomes `credential-storage`; none of its text reaches the caller.
//
// Thread-safety: pure functions and calls of a thread-safe store. Loading may ask the learner to
// unlock the store: run it on the pool for blocking work, never under a lock.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/account/account_records.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/platform/credential_store.hpp"

namespace fernwick::account {

// The most bytes the stored text may hold.
inline constexpr std::size_t kStoredSessionLimit = 2300;

// Service `application_id`, user "account", target "{application_id}/account/{host}".
platform::CredentialTarget session_target(std::string_view application_id, std::string_view host);
// The host of a service origin "scheme://host[:port]", without its port.
std::string origin_host(std::string_view origin);

// The written form, version 1.
std::string stored_session_text(const SavedSession& session);
// The session in a stored text, or none when the text is broken.
std::optional<SavedSession> read_stored_session(std::string_view text);

struct LoadedSession {
    std::shared_ptr<platform::CredentialEntry> entry;
    std::optional<SavedSession> session;  // none when nothing usable was stored
};

std::expected<LoadedSession, AccountErrorKind> load_stored_session(std::shared_ptr<platform::CredentialStore> store,
                                                                   platform::CredentialTarget target);
std::expected<void, AccountErrorKind> save_stored_session(const platform::CredentialEntry& entry,
                                                          const SavedSession& session);
// Nothing stored counts as success.
std::expected<void, AccountErrorKind> delete_stored_session(const platform::CredentialEntry& entry);

}  // namespace fernwick::account
