/*
 * Maps the errors of the core libraries, the account and the updater to the code and message pairs
 * that a command sends back as JSON. Each core error is reduced to a short code and a sentence;
 * library errors found inside managed errors, and language errors found inside library errors, are
 * passed on to the mapping of their own kind. Account and update errors instead pick their code
 * from a table by enum value.
 */
#include "fernwick/command_error.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstddef>
#include <variant>

#include "fernwick/browser.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace check = fernwick_core::check;

namespace {

json::Value problem_value(const check::Problem& problem) {
    json::Value object = json::Value::object();
    object["severity"] = std::string(check::severity_name(problem.severity));
    object["path"] = problem.path;
    object["message"] = problem.message;
    // The optional members are left out when unset rather than written as null, so a reader has to
    // test for their presence.
    if (problem.code) {
        object["code"] = std::string(check::problem_code_name(*problem.code));
    }
    if (problem.omitted) {
        object["omitted"] = static_cast<std::uint64_t>(*problem.omitted);
    }
    return object;
}

// The text with its first character replaced by its full upper-case mapping.
std::string upper_case_first(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::int32_t end = 0;
    UChar32 first = 0;
    U8_NEXT(text.data(), end, static_cast<std::int32_t>(text.size()), first);
    std::string upper;
    // The root locale keeps the result the same under any user language; a Turkish locale, for
    // one, would turn i into a dotted capital. A full mapping can also grow the text: ß becomes
    // SS.
    icu::UnicodeString(first).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    // U8_NEXT has moved end past the first character, which may be several bytes long. For "été"
    // end is 2, so the rest is taken from the t onwards.
    upper.append(text.substr(static_cast<std::size_t>(end)));
    return upper;
}

// The host of an origin: "https://fernwick.app" gives fernwick.app, "http://127.0.0.1:8080"
// gives 127.0.0.1, "http://[::1]:8080" gives [::1].
std::string_view origin_host(std::string_view origin) {
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
    }
    // The path, query and fragment go first, so that an @ in one of them is not mistaken for the
    // end of the user part below.
    origin = origin.substr(0, origin.find_first_of("/?#"));
    if (const auto user = origin.rfind('@'); user != std::string_view::npos) {
        origin.remove_prefix(user + 1);
    }
    // A bracketed IPv6 host holds colons of its own, so it must be handled before the cut at the
    // port's colon. Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty.
    if (origin.starts_with('[')) {
        return origin.substr(0, origin.find(']') + 1);
    }
    return origin.substr(0, origin.find(':'));
}

// Gives the first problem of error severity, skipping milder ones before it, as "title: message",
// or as the message alone when it has no path. The fixed sentence serves a list without errors.
std::string invalid_deck_message(const std::vector<check::Problem>& problems) {
    for (const auto& problem : problems) {
        if (problem.severity == check::Severity::error) {
            return problem.path.empty() ? problem.message : problem.path + ": " + problem.message;
        }
    }
    return "The result would not be a valid deck.";
}

// The position of a code is the numeric value of its AccountErrorKind, so a reordered or inserted
// enum value needs the same change here.
constexpr std::array<std::string_view, 11> kAccountCodes = {
    "offline", "server",  "invalid-response", "unauthorized", "rate-limited", "credential-storage",
    "browser", "expired", "denied",           "busy",         "cancelled",
};

// Indexed by UpdateErrorKind in the same way. The two tables share words but not positions:
// "cancelled" is 0 here and 10 in the account table, so a kind must be looked up in its own table.
constexpr std::array<std::string_view, 9> kUpdateCodes = {
    "cancelled", "offline",        "server", "invalid-response", "update-signature",
    "io",        "update-install", "busy",   "update-disabled",
};

}  // namespace

json::Value CommandError::to_value() const {
    json::Value object = json::Value::object();
    object["code"] = std::string(code);
    object["message"] = message;
    json::Value list = json::Value::array();
    for (const auto& problem : problems) {
        list.push_back(problem_value(problem));
    }
    // The list is written even when it is empty, unlike data, which appears only when set.
    object["problems"] = std::move(list);
    if (data) {
        object["data"] = *data;
    }
    return object;
}

json::Value FixedCommandError::to_value() const {
    json::Value object = json::Value::object();
    object["code"] = std::string(code);
    object["message"] = std::string(message);
    return object;
}

CommandError lang_error_to_command_error(const fernwick_core::lang::LangError& error) {
    using Kind = fernwick_core::lang::LangError::Kind;
    // This start value also covers a kind that none of the cases names, so the code is never
    // empty.
    std::string_view code = "invalid";
    switch (error.kind) {
        case Kind::answers:
        case Kind::definitions:
            code = "language-limit";
            break;
        case Kind::name:
        case Kind::duplicate_name:
            code = "custom-name";
            break;
        case Kind::undefined:
            code = "invalid";
            break;
    }
    return CommandError(code, error.message());
}

CommandError library_error_to_command_error(fernwick_core::library::LibraryError error,
                                            std::string_view service_origin) {
    using LibraryError = fernwick_core::library::LibraryError;
    // The visitor for the alternatives of a library error. The overloads take non-const references
    // so that texts and problem lists can be moved out, which is fine because the error was passed
    // by value and ends here. An alternative without an overload does not compile.
    struct Mapping {
        std::string_view service_origin;
        CommandError operator()(LibraryError::NotFound& e) const { return {"not-found", std::move(e.text)}; }
        CommandError operator()(LibraryError::Conflict& e) const { return {"conflict", std::move(e.text)}; }
        CommandError operator()(LibraryError::SharedDeck&) const {
            return {"shared-deck", "Shared decks can't be changed this way."};
        }
        CommandError operator()(LibraryError::SharedUnavailable&) const {
            return {"shared-unavailable", "This shared deck can't be opened without a confirmed copy from " +
                                              std::string(origin_host(service_origin)) + "."};
        }
        CommandError operator()(LibraryError::BrokenDeck& e) const {
            CommandError mapped("broken-deck",
                                "This deck's file has errors, so it is left as it is. Fix it first; the Agents "
                                "page lists the problems.");
            // The problems travel beside the fixed sentence, so the page can list them without
            // taking the message apart.
            mapped.problems = std::move(e.problems);
            return mapped;
        }
        CommandError operator()(LibraryError::Invalid& e) const {
            CommandError mapped("invalid", invalid_deck_message(e.problems));
            mapped.problems = std::move(e.problems);
            return mapped;
        }
        CommandError operator()(LibraryError::Lang& e) const { return lang_error_to_command_error(e.error); }
        CommandError operator()(LibraryError::Io& e) const {
            return {"io", "The file could not be written: " + e.error.render()};
        }
    };
    return std::visit(Mapping{service_origin}, error.cause);
}

CommandError library_error_to_command_error(fernwick_core::library::LibraryError error) {
    return library_error_to_command_error(std::move(error), default_service_origin());
}

CommandError managed_error_to_command_error(fernwick_core::managed::ManagedError error) {
    using ManagedError = fernwick_core::managed::ManagedError;
    // A wrapped library error is unpacked first so that it keeps its own code, such as
    // "not-found", instead of falling to the "io" below.
    if (auto* library = std::get_if<ManagedError::Library>(&error.cause)) {
        return library_error_to_command_error(std::move(library->error));
    }
    // The code for each cause that the chain below does not name.
    std::string_view code = "io";
    if (error.is<ManagedError::Changed>()) {
        code = "server";
    } else if (error.is<ManagedError::Leaving>()) {
        code = "leaving-deck";
    } else if (error.is<ManagedError::ReviewPending>()) {
        code = "review-pending";
    } else if (error.is<ManagedError::ReviewUnknown>()) {
        code = "review-unknown";
    } else if (error.is<ManagedError::ReviewRefreshing>()) {
        code = "review-refreshing";
    } else if (error.is<ManagedError::ReviewStorageFull>()) {
        code = "review-storage-full";
    }
    return CommandError(code, error.render());
}

CommandError progress_error_to_command_error(const fernwick_core::progress::ProgressError& error) {
    using ProgressError = fernwick_core::progress::ProgressError;
    // Progress that was answered in the meantime is a conflict, not a failed write, and its text
    // is capitalised to stand as a sentence.
    if (std::holds_alternative<ProgressError::AnsweredSince>(error.cause)) {
        return CommandError("conflict", upper_case_first(error.render()));
    }
    return CommandError("io", error.render());
}

std::string_view account_error_code(AccountErrorKind kind) {
    return kAccountCodes[static_cast<std::size_t>(kind)];
}

std::string_view update_error_code(UpdateErrorKind kind) {
    return kUpdateCodes[static_cast<std::size_t>(kind)];
}

CommandError account_command_error(AccountErrorKind kind) {
    // The sentence is the same for every kind; only the code tells them apart.
    return CommandError(account_error_code(kind), "The account request could not be completed.");
}

CommandError update_command_error(UpdateErrorKind kind) {
    return CommandError(update_error_code(kind), "The update request could not be completed.");
}

}  // namespace fernwick
