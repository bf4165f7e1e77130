/*
 * Decodes the study commands' arguments and runs them on the open sessions. A handler reads the
 * time, enters the app context, and turns the outcome of the session operation into view JSON or a
 * command error while still inside it. Answering and undoing go through `change_with_context` and
 * also let the library overview's cache follow what they write. Ending a session answers null
 * instead of a view, and does its follow-up work once the context has been left.
 */
#include "fernwick/study_commands.hpp"

#include <array>
#include <chrono>
#include <variant>

#include "fernwick/command_support.hpp"
#include "fernwick/library_watch.hpp"
#include "fernwick/memory_fit.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace model = fernwick_core::model;
namespace progress = fernwick_core::progress;
namespace session = fernwick_core::session;

namespace {

// The order matters: the scope decoder compares against positions 0 and 1. The list also goes into
// the error for an unknown kind.
constexpr std::array<std::string_view, 2> kScopeKinds{"all", "deck"};

// Taken by value so that the visitor can move the library error out of it. A cause without an
// overload here does not compile, so a new kind of session error needs its own line.
CommandError session_error_to_command_error(session::SessionError error) {
    struct Mapping {
        CommandError operator()(progress::ProgressError& e) const { return progress_error_to_command_error(e); }
        CommandError operator()(fernwick_core::library::LibraryError& e) const {
            return library_error_to_command_error(std::move(e));
        }
        CommandError operator()(session::SessionError::DeckMissing&) const {
            return CommandError("not-found", "This deck no longer exists.");
        }
        CommandError operator()(session::SessionError::NothingToUndo&) const {
            return CommandError("not-found", "There is no answer to undo.");
        }
        CommandError operator()(session::SessionError::Ended&) const {
            return CommandError("not-found", "This session has ended.");
        }
    };
    return std::visit(Mapping{}, error.cause);
}

// Runs a session operation on the locked context with this command's study clock, and answers
// its view as JSON. The answers it writes or takes back are told to the library overview's cache
// when `observer` is given.
template <class Operation>
LockedAnswer study_view(AppContext& context, Operation&& operation, session::AnswerObserver* observer = nullptr) {
    // `decks`, `clock` and `study` end with this call, so an operation must not keep hold of the
    // study context it is given.
    const session::LibraryDecks decks(context.library);
    const auto clock = study_clock(context);
    const session::StudyContext study{context.progress_store, decks, clock, observer};
    auto view = operation(context.study_sessions, study);
    if (!view) {
        return std::unexpected(session_error_to_command_error(std::move(view.error())));
    }
    return Json{session::write_session_view(*view)};
}

// A study view whose answers written or taken back the library overview's cache follows.
template <class Operation>
LockedAnswer followed_study_view(AppContext& context, Operation&& operation) {
    // Has to outlive the call below, which passes its address on as the observer.
    fernwick_core::library::OverviewCache::Writes writes(context.overview_cache, context.progress_store);
    return study_view(context, std::forward<Operation>(operation), &writes);
}

// The lambdas capture locals by reference, so they have to be finished when `run_with_context`
// returns. The daily limit is read from the settings inside the context, so a session starts with
// the value in force at that moment.
Answer start_session(AppHandle& app, session::Scope scope, std::uint32_t extra_new) {
    const std::int64_t now = app_now_ms(app);
    return run_with_context(app, [&](AppContext& context) {
        return study_view(context, [&](session::OpenSessions& sessions, const session::StudyContext& study) {
            return session::start_study_session(sessions, study, scope, context.settings.new_per_day, extra_new, now);
        });
    });
}

// No observer is passed, unlike in answering and undoing, because looking at a session gives and
// takes back no answer.
Answer session_view(AppHandle& app, std::uint32_t id) {
    const std::int64_t now = app_now_ms(app);
    return run_with_context(app, [&](AppContext& context) {
        return study_view(context, [&](session::OpenSessions& sessions, const session::StudyContext& study) {
            return session::study_session_view(sessions, study, id, now);
        });
    });
}

// A repeated answer (its key is no longer the current card's) changes nothing but is still
// answered with the view and announced.
Answer answer_card(AppHandle& app, std::uint32_t id, const std::string& key, Rating rating, std::int64_t elapsed_ms) {
    const std::int64_t now = app_now_ms(app);
    return change_with_context(app, [&](AppContext& context) {
        return followed_study_view(context, [&](session::OpenSessions& sessions, const session::StudyContext& study) {
            // The cast carries the rating over by its number, so both `Rating` types must number
            // their values alike.
            return session::answer_in_session(sessions, study, id, key, static_cast<progress::Rating>(rating),
                                              elapsed_ms, now);
        });
    });
}

// With nothing to take back, the session error comes out as "not-found", the same code as for a
// missing deck or an ended session; only the message tells them apart.
Answer undo_answer(AppHandle& app, std::uint32_t id) {
    const std::int64_t now = app_now_ms(app);
    return change_with_context(app, [&](AppContext& context) {
        return followed_study_view(context, [&](session::OpenSessions& sessions, const session::StudyContext& study) {
            return session::undo_in_session(sessions, study, id, now);
        });
    });
}

// Ending an unknown session is no error. A model that waited for the last session is applied
// now; the new fit starts in any case, after the lock is released.
Answer end_session(AppHandle& app, std::uint32_t id) {
    const std::int64_t now = app_now_ms(app);
    // Set inside the context and read after it, because the answer itself is null and cannot carry
    // this result out.
    bool model_applied = false;
    auto answer = run_with_context(app, [&](AppContext& context) -> LockedAnswer {
        model_applied = session::end_study_session(context.study_sessions, id, context.fit_slot, context.memory_model,
                                                   context.progress_store, study_clock(context), now,
                                                   [&app](std::string_view line) { app.report(line); });
        return Json::null();
    });
    // If the context could not be entered, no session was ended, so neither the event nor a new
    // fit follows.
    if (!answer) {
        return answer;
    }
    if (model_applied) {
        emit_library_changed(app);
    }
    start_memory_fit(app);
    return answer;
}

}  // namespace

// Reads a scope tagged by `kind`. {"kind": "all"} is complete by itself, and an `id` beside it is
// ignored because that case returns before looking for one. {"kind": "deck"} fails for its missing
// `id`. The checks run from the outside in, so the first fault found is the one reported.
std::expected<session::Scope, std::string> ArgDecoder<session::Scope>::decode(const json::Value& value) {
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), "internally tagged enum StudyScope").message);
    }
    const auto kind = value.find("kind");
    if (kind == value.end()) {
        return std::unexpected(json::missing_field("kind").message);
    }
    if (!kind->is_string()) {
        return std::unexpected(json::invalid_type(describe_json_value(*kind), "variant identifier").message);
    }
    const auto& name = kind->get_ref<const std::string&>();
    if (name == kScopeKinds[0]) {
        return session::Scope{session::Scope::All{}};
    }
    if (name != kScopeKinds[1]) {
        return std::unexpected(json::unknown_variant(name, kScopeKinds).message);
    }
    const auto id = value.find("id");
    if (id == value.end()) {
        return std::unexpected(json::missing_field("id").message);
    }
    if (!id->is_string()) {
        return std::unexpected(json::invalid_type(describe_json_value(*id), "a string").message);
    }
    // Checked while decoding, so a malformed id is turned down before a session operation sees it,
    // and the scope is built from the validated form.
    auto valid = model::validate_id(id->get_ref<const std::string&>());
    if (!valid) {
        return std::unexpected(valid.error().message());
    }
    return session::Scope{session::Scope::Deck{valid->str()}};
}

// Only the message of a failed conversion is passed on, as a decoder's error is plain text.
std::expected<Rating, std::string> ArgDecoder<Rating>::decode(const json::Value& value) {
    auto rating = rating_from_argument(value);
    if (!rating) {
        return std::unexpected(std::move(rating.error().message));
    }
    return *rating;
}

// The argument names pair by position with the template types and with the handler's parameters:
// in "answer", "elapsedMs" is the fourth name and fills the `std::int64_t`. Changing one of the
// three orders means changing the others.
void register_study_commands(CommandTable& table) {
    table.task<session::Scope, std::uint32_t>(
        "start_session", {"scope", "extraNew"},
        [](CommandContext& command, session::Scope scope, std::uint32_t extra_new) -> Answer {
            return start_session(command.app, std::move(scope), extra_new);
        });
    table.task<std::uint32_t>("session", {"session"}, [](CommandContext& command, std::uint32_t id) -> Answer {
        return session_view(command.app, id);
    });
    table.task<std::uint32_t, std::string, Rating, std::int64_t>(
        "answer", {"session", "key", "rating", "elapsedMs"},
        [](CommandContext& command, std::uint32_t id, std::string key, Rating rating, std::int64_t elapsed_ms) -> Answer {
            return answer_card(command.app, id, key, rating, elapsed_ms);
        });
    table.task<std::uint32_t>("undo", {"session"}, [](CommandContext& command, std::uint32_t id) -> Answer {
        return undo_answer(command.app, id);
    });
    table.task<std::uint32_t>("end_session", {"session"}, [](CommandContext& command, std::uint32_t id) -> Answer {
        return end_session(command.app, id);
    });
}

}  // namespace fernwick
