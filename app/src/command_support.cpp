/*
 * Runs command bodies against the shared app context and flattens the two layers of failure, that
 * of reaching the context and that of the body itself, into one answer. Commands that alter the
 * library use the variant that also announces the change.
 */
#include "fernwick/command_support.hpp"

#include "fernwick/library_watch.hpp"
#include "fernwick/setup.hpp"

namespace fernwick {

Answer run_with_context(AppHandle& app, const std::function<LockedAnswer(AppContext&)>& body) {
    const auto shared = app.states().get<Shared>();
    if (!shared) {
        return std::unexpected(CommandError::internal());
    }
    auto answered = with_context(*shared, body);
    if (!answered) {
        return std::unexpected(std::move(answered.error()));
    }
    if (!*answered) {
        return std::unexpected(std::move(answered->error()));
    }
    return std::move(**answered);
}

Answer change_with_context(AppHandle& app, const std::function<LockedAnswer(AppContext&)>& body) {
    auto answer = run_with_context(app, body);
    // The announcement follows only a successful answer, and comes after with_context has
    // returned, so it is not sent from inside the body.
    if (answer) {
        emit_library_changed(app);
    }
    return answer;
}

std::int64_t app_now_ms(AppHandle& app) {
    return now_unix_ms(app.runtime().clock());
}

}  // namespace fernwick
