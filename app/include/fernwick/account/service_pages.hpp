// The service's web pages that belong to the account: the account page ("{origin}/account/") and
// the page where the learner confirms a pending sign-in's code. Both open in the system browser
// through `open_in_browser`, one hand-over at a time; the account-state lock is never held while
// the browser is asked.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "fernwick/account/account.hpp"
#include "fernwick/browser.hpp"

namespace fernwick {
class CommandTable;
}

namespace fernwick::account {

// The account page of the service the account service talks to.
std::string account_page_address(AccountService& service);

// Opens the pending sign-in's verification address. `expired` when no sign-in is pending or the
// calendar clock has reached its `expires_at`; else the opener's `busy` or `browser`, or success.
void open_verification_page(AccountService& service, OpenDone done);

// `open_account_page`.
void register_service_page_commands(CommandTable& table);

}  // namespace fernwick::account
