/*
 * Checks the errors that commands answer with, first as JSON text, then as the result of turning a
 * core error into a code, a message and a list of problems. The mapping tests run source errors
 * through one function at a time and compare the fields. Errors nest: a shared store error can
 * wrap a library error, which can wrap a language error, and the inner one decides the code. Codes
 * are spelled out as literals, while messages are compared either with literals or with the text
 * the source error gives for itself.
 */
#include "fernwick/command_error.hpp"

#include <gtest/gtest.h>

namespace fernwick {
namespace {

namespace check = fernwick_core::check;
namespace progress = fernwick_core::progress;
using fernwick_core::lang::LangError;
using fernwick_core::library::LibraryError;
using fernwick_core::managed::ManagedError;

// The whole text is compared, so key order, escaping and spacing all count. An empty problem list
// is still written as [], whereas unset data leaves no key behind.
TEST(CommandErrorJson, KeysInByteOrderWithProblemsAlwaysAndDataOnlyWhenSet) {
    CommandError plain("not-found", "No deck \"x\".");
    EXPECT_EQ(plain.to_json_text(), R"({"code":"not-found","message":"No deck \"x\".","problems":[]})");

    CommandError with_data("server", "The account request could not be completed.");
    // Status goes in before request_id but comes out after it, so nested keys are ordered by name
    // too and not by insertion.
    with_data.data = fernwick_core::json::Value{{"status", 503}, {"request_id", "r1"}};
    EXPECT_EQ(
        with_data.to_json_text(),
        R"({"code":"server","data":{"request_id":"r1","status":503},"message":"The account request could not be completed.","problems":[]})");
}

// Problem::make leaves code and omitted unset, and neither key is written for the first problem,
// not even as null. The empty path of the second is a value like any other, so it still appears as
// "path":"".
TEST(CommandErrorJson, ProblemsKeepOnlyTheirSetKeysInByteOrder) {
    CommandError error("invalid", "cards[0].front: missing");
    error.problems.push_back(check::Problem::make(check::Severity::error, "cards[0].front", "missing"));
    check::Problem summary = check::Problem::make(check::Severity::hint, "", "more");
    summary.code = check::ProblemCode::truncated;
    summary.omitted = 7;
    error.problems.push_back(summary);
    EXPECT_EQ(error.to_json_text(),
              R"({"code":"invalid","message":"cards[0].front: missing","problems":[)"
              R"({"message":"missing","path":"cards[0].front","severity":"error"},)"
              R"({"code":"truncated","message":"more","omitted":7,"path":"","severity":"hint"}]})");
}

// A reader of the JSON has to accept a missing problems key, as here, as well as the empty list of
// an ordinary CommandError.
TEST(CommandErrorJson, FixedErrorsHaveNoProblemsKey) {
    EXPECT_EQ((FixedCommandError{"storage", "Changes could not be saved on this device."}).to_json_text(),
              R"({"code":"storage","message":"Changes could not be saved on this device."})");
}

// Two pairs of kinds share a code: answers and definitions give language-limit, name and
// duplicate_name give custom-name. The expected message is asked from the error itself, so this
// test fixes that the text passes through unchanged, not how it reads.
TEST(CommandErrorMapping, LanguageErrorsByKind) {
    struct Case {
        LangError error;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {{LangError::Kind::answers, ""}, "language-limit"},
        {{LangError::Kind::name, ""}, "custom-name"},
        {{LangError::Kind::definitions, ""}, "language-limit"},
        {{LangError::Kind::undefined, "x-fw-00000000-00000000-00000000-00000001"}, "invalid"},
        {{LangError::Kind::duplicate_name, ""}, "custom-name"},
    };
    for (const auto& c : cases) {
        const CommandError mapped = lang_error_to_command_error(c.error);
        EXPECT_EQ(mapped.code, c.code) << c.error.message();
        EXPECT_EQ(mapped.message, c.error.message());
        EXPECT_TRUE(mapped.problems.empty());
        EXPECT_FALSE(mapped.data);
    }
}

TEST(CommandErrorMapping, LibraryErrorsByCase) {
    const auto error = [](check::Severity severity, std::string path, std::string message) {
        return check::Problem::make(severity, std::move(path), std::move(message));
    };
    const std::vector<check::Problem> broken = {error(check::Severity::error, "cards[2].id", "duplicate id")};
    // A warning stands before the first error and a second error after it. The message must come
    // from the first problem of severity error, so "cards[0].back: empty" is passed over and
    // "cards[1].front: missing" is expected.
    const std::vector<check::Problem> first_error_later = {
        error(check::Severity::warning, "cards[0].back", "empty"),
        error(check::Severity::error, "cards[1].front", "missing"),
        error(check::Severity::error, "cards[2].front", "missing"),
    };
    // With an empty path the message is the bare text, "too many cards", with no colon in front.
    const std::vector<check::Problem> error_without_path = {error(check::Severity::error, "", "too many cards")};
    // Nothing here has severity error, so no problem supplies the message and a general sentence
    // takes its place, with the list still handed on whole.
    const std::vector<check::Problem> no_errors = {error(check::Severity::warning, "cards[0].back", "empty"),
                                                   error(check::Severity::hint, "title", "short")};
    struct Case {
        LibraryError error;
        std::string_view code;
        std::string message;
        std::vector<check::Problem> problems;
    };
    // The wrapped language errors must get the same codes as when they are mapped directly:
    // undefined is invalid, answers is language-limit. The Io text ends in the system's wording
    // for ENOSPC, which is number 28 on Linux and macOS.
    const std::vector<Case> cases = {
        {{LibraryError::NotFound{"this deck no longer exists"}}, "not-found", "this deck no longer exists", {}},
        {{LibraryError::Conflict{"this card changed"}}, "conflict", "this card changed", {}},
        {{LibraryError::SharedDeck{}}, "shared-deck", "Shared decks can't be changed this way.", {}},
        {{LibraryError::SharedUnavailable{}},
         "shared-unavailable",
         "This shared deck can't be opened without a confirmed copy from fernwick.app.",
         {}},
        {{LibraryError::BrokenDeck{broken}},
         "broken-deck",
         "This deck's file has errors, so it is left as it is. Fix it first; the Agents page lists the problems.",
         broken},
        {{LibraryError::Invalid{first_error_later}}, "invalid", "cards[1].front: missing", first_error_later},
        {{LibraryError::Invalid{error_without_path}}, "invalid", "too many cards", error_without_path},
        {{LibraryError::Invalid{no_errors}}, "invalid", "The result would not be a valid deck.", no_errors},
        {{LibraryError::Lang{{LangError::Kind::undefined, "x-fw-00000000-00000000-00000000-00000001"}}},
         "invalid",
         "custom language x-fw-00000000-00000000-00000000-00000001 needs a definition",
         {}},
        {{LibraryError::Lang{{LangError::Kind::answers, ""}}},
         "language-limit",
         "choose between one and sixteen distinct answer languages",
         {}},
        {{LibraryError::Io{fernwick_core::files::Error::from_errno(ENOSPC)}},
         "io",
         "The file could not be written: No space left on device (os error 28)",
         {}},
    };
    for (const auto& c : cases) {
        const CommandError mapped = library_error_to_command_error(c.error, "https://fernwick.app");
        EXPECT_EQ(mapped.code, c.code) << c.message;
        EXPECT_EQ(mapped.message, c.message);
        EXPECT_EQ(mapped.problems, c.problems) << c.message;
        EXPECT_FALSE(mapped.data);
    }
}

// Scheme, port and path are dropped from the origin. In the IPv6 case the brackets stay and the
// colons inside them belong to the host: cutting at the first colon after the scheme would leave
// "[" instead of "[::1]".
TEST(CommandErrorMapping, TheUnconfirmedSharedDeckNamesTheServiceHostAlone) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"https://fernwick.app", "fernwick.app"},
        {"http://127.0.0.1:8123", "127.0.0.1"},
        {"http://[::1]:8123/", "[::1]"},
        {"https://share.example.org/base", "share.example.org"},
    };
    for (const auto& [origin, host] : cases) {
        EXPECT_EQ(library_error_to_command_error(LibraryError{LibraryError::SharedUnavailable{}}, origin).message,
                  "This shared deck can't be opened without a confirmed copy from " + std::string(host) + ".")
            << origin;
    }
}

// The first six cases each have a code of their own. The other seven, from file and database
// failures to a newer schema, all become io, so the message is what tells them apart.
TEST(CommandErrorMapping, SharedStoreErrors) {
    struct Case {
        ManagedError error;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {{ManagedError::Changed{}}, "server"},
        {{ManagedError::Leaving{}}, "leaving-deck"},
        {{ManagedError::ReviewPending{}}, "review-pending"},
        {{ManagedError::ReviewUnknown{}}, "review-unknown"},
        {{ManagedError::ReviewRefreshing{}}, "review-refreshing"},
        {{ManagedError::ReviewStorageFull{}}, "review-storage-full"},
        {{ManagedError::OldfernFiles{fernwick_core::files::Error::from_errno(EACCES)}}, "io"},
        {{ManagedError::Store{fernwick_core::sqlite::Error{5, 5, "database is locked"}}}, "io"},
        {ManagedError::invalid(fernwick_core::managed::kInvalidReplica), "io"},
        {{ManagedError::RootAmbiguous{"/home/ana/Fernwick"}}, "io"},
        {{ManagedError::IdentityConflict{}}, "io"},
        {{ManagedError::PublicationPending{}}, "io"},
        {{ManagedError::NewerSchema{13}}, "io"},
    };
    for (const auto& c : cases) {
        const CommandError mapped = managed_error_to_command_error(c.error);
        EXPECT_EQ(mapped.code, c.code) << c.error.render();
        EXPECT_EQ(mapped.message, c.error.render());
        EXPECT_TRUE(mapped.problems.empty());
        EXPECT_FALSE(mapped.data);
    }
}

// Neither call passes an origin, so both sides rest on the default argument. The SharedUnavailable
// case would differ if the wrapped path named another host.
TEST(CommandErrorMapping, AWrappedLibraryErrorMapsAsTheLibraryErrorDoes) {
    const std::vector<fernwick_core::check::Problem> problems = {
        check::Problem::make(check::Severity::error, "cards[0].id", "duplicate id")};
    for (const LibraryError& error : {LibraryError{LibraryError::BrokenDeck{problems}},
                                      LibraryError{LibraryError::NotFound{"this deck no longer exists"}},
                                      LibraryError{LibraryError::SharedUnavailable{}}}) {
        EXPECT_EQ(managed_error_to_command_error(ManagedError{ManagedError::Library{error}}),
                  library_error_to_command_error(error));
    }
}

TEST(CommandErrorMapping, ProgressErrors) {
    using PE = progress::ProgressError;
    const CommandError since = progress_error_to_command_error(PE{PE::AnsweredSince{}});
    EXPECT_EQ(since.code, "conflict");
    EXPECT_EQ(since.message, "This card was answered again since, so the earlier answer cannot be taken back");

    // These share the code io, so the rendered text is the one thing that separates a gone answer,
    // a newer store and a corrupt one.
    for (const PE& error : {PE{PE::AnswerGone{}}, PE{PE::Newer{4}}, PE{PE::Corrupt{"bad"}}}) {
        const CommandError mapped = progress_error_to_command_error(error);
        EXPECT_EQ(mapped.code, "io");
        EXPECT_EQ(mapped.message, error.render());
    }
}

TEST(CommandErrorMapping, AccountAndUpdateKinds) {
    const std::vector<std::pair<AccountErrorKind, std::string_view>> account = {
        {AccountErrorKind::offline, "offline"},
        {AccountErrorKind::server, "server"},
        {AccountErrorKind::invalid_response, "invalid-response"},
        {AccountErrorKind::unauthorized, "unauthorized"},
        {AccountErrorKind::rate_limited, "rate-limited"},
        {AccountErrorKind::credential_storage, "credential-storage"},
        {AccountErrorKind::browser, "browser"},
        {AccountErrorKind::expired, "expired"},
        {AccountErrorKind::denied, "denied"},
        {AccountErrorKind::busy, "busy"},
        {AccountErrorKind::cancelled, "cancelled"},
    };
    // Row i must hold the enumerator of value i, so one inserted, removed or moved in the middle
    // of the enum shifts the rest and fails here. One appended at the end shifts nothing, so its
    // row has to be added by hand.
    for (std::size_t i = 0; i < account.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(account[i].first), i);
        EXPECT_EQ(account_error_code(account[i].first), account[i].second);
    }
    // Some codes occur in both families under different enumerator values: cancelled is 0 here and
    // 10 in the account table.
    const std::vector<std::pair<UpdateErrorKind, std::string_view>> update = {
        {UpdateErrorKind::cancelled, "cancelled"},
        {UpdateErrorKind::offline, "offline"},
        {UpdateErrorKind::server, "server"},
        {UpdateErrorKind::invalid_response, "invalid-response"},
        {UpdateErrorKind::update_signature, "update-signature"},
        {UpdateErrorKind::io, "io"},
        {UpdateErrorKind::update_install, "update-install"},
        {UpdateErrorKind::busy, "busy"},
        {UpdateErrorKind::update_disabled, "update-disabled"},
    };
    for (std::size_t i = 0; i < update.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(update[i].first), i);
        EXPECT_EQ(update_error_code(update[i].first), update[i].second);
    }
    // The message does not name the cause, so the code is what says that the request met a busy
    // state.
    EXPECT_EQ(account_command_error(AccountErrorKind::busy).to_json_text(),
              R"({"code":"busy","message":"The account request could not be completed.","problems":[]})");
    EXPECT_EQ(update_command_error(UpdateErrorKind::io).to_json_text(),
              R"({"code":"io","message":"The update request could not be completed.","problems":[]})");
}

}  // namespace
}  // namespace fernwick
