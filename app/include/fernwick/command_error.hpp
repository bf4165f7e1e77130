// The error every command answers, and the mappings that turn the core's errors into it.
//
// - `CommandError`: a fixed kebab-case `code`, the `message` shown to the learner, the deck-check
//   `problems` (always sent, often empty) and optional `data`. Its JSON form is a value object,
//   so the text lists "code", "data" (only when set), "message", "problems", and each problem's
//   keys in byte order too.
// - `FixedCommandError`: a code and a fixed message, no problems or data; for a few quick replies.
// - The account and update failure kinds, each named by its code.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {

// The message of every command that finds a lock of the application poisoned.
inline constexpr std::string_view kInternalErrorMessage = "Fernwick hit an internal error earlier. Restart it.";

struct CommandError {
    std::string_view code;  // always a literal: codes are never assembled at run time
    std::string message;
    std::vector<fernwick_core::check::Problem> problems;
    std::optional<fernwick_core::json::Value> data;

    CommandError(std::string_view code, std::string message) : code(code), message(std::move(message)) {}

    // The "internal" error of a poisoned lock.
    static CommandError internal() { return CommandError("internal", std::string(kInternalErrorMessage)); }

    fernwick_core::json::Value to_value() const;
    std::string to_json_text() const { return fernwick_core::json::to_text(to_value()); }

    bool operator==(const CommandError&) const = default;
};

struct FixedCommandError {
    std::string_view code;
    std::string_view message;

    fernwick_core::json::Value to_value() const;
    std::string to_json_text() const { return fernwick_core::json::to_text(to_value()); }

    bool operator==(const FixedCommandError&) const = default;
};

// A language rule broken by a change: its text, with "language-limit", "custom-name" or
// "invalid" by kind.
CommandError lang_error_to_command_error(const fernwick_core::lang::LangError& error);

// A deck-file operation's failure, by its case: "not-found" and "conflict" with the carried
// text; "shared-deck"; "shared-unavailable" naming the host of `service_origin`; "broken-deck"
// and "invalid" carrying the deck's problems (the message of "invalid" is the first error's path
// and text); a language rule's own code; "io" with "The file could not be written: " and the
// system's text.
CommandError library_error_to_command_error(fernwick_core::library::LibraryError error,
                                            std::string_view service_origin);
// The same, naming the host of the configured service origin.
CommandError library_error_to_command_error(fernwick_core::library::LibraryError error);

// A shared-deck store failure: a wrapped library error as library_error_to_command_error maps
// it; the store's own states ("server" for a deck that changed meanwhile, "leaving-deck" and the
// "review-..." codes) by their case; "io" for every other case. The message is the store's text.
CommandError managed_error_to_command_error(fernwick_core::managed::ManagedError error);

// "this card was answered again since, ..." becomes "conflict" with its first letter upper-cased;
// every other case "io" with the store's text.
CommandError progress_error_to_command_error(const fernwick_core::progress::ProgressError& error);

// --- Account and update failure kinds --------------------------------------------------------

enum class AccountErrorKind : std::uint8_t {
    offline,
    server,
    invalid_response,
    unauthorized,
    rate_limited,
    credential_storage,
    browser,
    expired,
    denied,
    busy,
    cancelled,
};

enum class UpdateErrorKind : std::uint8_t {
    cancelled,
    offline,
    server,
    invalid_response,
    update_signature,
    io,
    update_install,
    busy,
    update_disabled,
};

std::string_view account_error_code(AccountErrorKind kind);
std::string_view update_error_code(UpdateErrorKind kind);

// The kind's code with "The account request could not be completed.".
CommandError account_command_error(AccountErrorKind kind);
// The kind's code with "The update request could not be completed.".
CommandError update_command_error(UpdateErrorKind kind);

}  // namespace fernwick
