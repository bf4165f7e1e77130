// `profile_language_request`: one read ("get") or one save of the signed-in learner's language
// defaults on the profile service, answered with the service's `Reply` or a command error. It
// keeps nothing between calls: no cache, no queue, no retry; the page decides what to send again.
//
// At most four calls run at once (a fifth answers "busy" without waiting). The account the page
// names must be the signed-in one, checked before the request is built and again once the
// outcome is known. A save whose fate cannot be known answers "unknown" with data
// {"resend_safe":true}, so that the page may send the identical change again.
//
// Thread-safety: the state is shared by every call; the command runs as a task on the runtime.
#pragma once

#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/sync.hpp"
#include "fernwick/timings.hpp"

namespace fernwick::account {

inline constexpr std::size_t kLanguageRequestPermits = 4;
inline constexpr std::size_t kLanguageAnswerLimit = 16'384;

// The managed state of the command: its permits and the time-out of one exchange.
struct ProfileLanguages {
    explicit ProfileLanguages(Duration exchange) : exchange(exchange) {}
    Semaphore permits{kLanguageRequestPermits};
    const Duration exchange;
};

void register_profile_languages(AppHandle& app, const Timings& timings = {});

void register_profile_language_commands(CommandTable& table);

}  // namespace fernwick::account
