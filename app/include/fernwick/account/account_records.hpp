// The small records the account subsystem shares: the signed-in user (`AccountView`), the session
// kept in memory and in the credential store (`SavedSession`) and the shape rule of a bearer
// session token (`is_session_token`). The failure kinds (`AccountErrorKind`) live with the
// command errors.
//
// An `AccountView` reads from a JSON object (keys `id`, `email`, `name`, each a required string;
// other keys skipped; a repeated key refused) or from an array of exactly three strings in that
// order. The field bounds of an account received from the service are checked by the session
// calls, not here.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "fernwick_core/json.hpp"

namespace fernwick::account {

struct AccountView {
    std::string id;
    std::string email;
    std::string name;

    // All three fields equal byte for byte.
    friend bool operator==(const AccountView&, const AccountView&) = default;
};

// The signed-in session: a bearer token that passes is_session_token, and its account.
struct SavedSession {
    std::string token;
    AccountView account;

    friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

// 16 to 512 bytes, each an ASCII letter, an ASCII digit, "-", "." or "_".
bool is_session_token(std::string_view text);

// Reads the value at the reader's position.
fernwick_core::json::Result<AccountView> read_account_view(fernwick_core::json::Reader& reader);
// One whole text holding an account.
fernwick_core::json::Result<AccountView> account_view_from_text(std::string_view text);
void write_account_view(fernwick_core::json::Writer& writer, const AccountView& account);

}  // namespace fernwick::account
