// The values the account tests share: the learner "u1" (Ann), the credential entry of a service on
// loopback with its stored token, and the error reply of a failed account command.
#pragma once

#include <string>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::account {

inline constexpr std::string_view kTarget = "dev.fernwick/account/127.0.0.1";
inline const std::string kToken = "tok_0123456789abcdef";
inline const AccountView kAnn{"u1", "ann@example.com", "Ann"};

inline Reply error(std::string_view code, std::string_view message = "The account request could not be completed.") {
    return {false, CommandError(code, std::string(message)).to_json_text()};
}

}  // namespace fernwick::account
