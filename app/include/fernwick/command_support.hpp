// What the library, deck, card, study and settings commands share: running a body with the
// application context locked, and announcing a change only after the lock is released.
//
// Thread-safety: each call takes the `Shared` lock for the body's whole run and releases it
// before it emits anything.
#pragma once

#include <expected>
#include <functional>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/shared.hpp"

namespace fernwick {

// A body's answer under the lock.
using LockedAnswer = std::expected<Json, CommandError>;

// Runs `body` with the context locked: "internal" for a poisoned lock (or no `Shared` state), "io"
// with the stored text for a context that failed to open.
Answer run_with_context(AppHandle& app, const std::function<LockedAnswer(AppContext&)>& body);

// run_with_context, then, when the body succeeded, emits "library-changed" once the lock is
// released.
Answer change_with_context(AppHandle& app, const std::function<LockedAnswer(AppContext&)>& body);

// Wall-clock milliseconds since 1970 on the runtime's clock.
std::int64_t app_now_ms(AppHandle& app);

}  // namespace fernwick
