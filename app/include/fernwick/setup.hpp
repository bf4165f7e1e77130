// The setup hook: runs once on the main thread before the first event and creates the
// application's long-lived managed states in order (the account service, the error reporter, the
// updater with the installation receipts settled, the application context, ...), then starts the background work (the
// library watch, the delayed showing of the window, the first fit of the memory model). Every
// failure is kept inside the state concerned or written to standard error; setup itself always
// succeeds.
//
// Thread-safety: main thread only, before any command can run.
#pragma once

#include <chrono>
#include <cstdint>

#include "fernwick/app_config.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/library_watch.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/service/join_page.hpp"
#include "fernwick/service/origin.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/timings.hpp"
#include "fernwick/updates/updates.hpp"

namespace fernwick {

// The window shows at the latest this long after setup, when the page has not asked sooner.
inline constexpr Duration kDelayedShow = std::chrono::milliseconds(2500);

// What setup needs of the system.
struct SetupEnvironment {
    ContextSystem context;
    WatcherFactory make_watcher = platform::watch_folder_recursively;
    // The waits of the service side; tests shorten them or run them on a ManualClock.
    Timings timings;
    // The maker's service, and the credential store the session is kept in; without a store the
    // account service is unavailable.
    std::string service_origin = default_service_origin();
    std::shared_ptr<platform::CredentialStore> credentials;
    // Where update archives may come from, and the minisign key (Base64 of its file) they must be
    // signed with; without a usable key (none by default) the updater stays disabled.
    std::string download_origin = default_download_origin();
    std::string updater_public_key;
    // The public web site whose join page study links point to.
    std::string join_page_origin{kJoinPageOrigin};
    // Whether the updater's scheduler runs: it restores a kept download and looks at the feed by
    // itself, at start and again on its schedule. Without it the update state changes only through
    // the update commands; the test host runs without it, so that the state a test sends the page
    // is not replaced.
    bool update_scheduler = true;
};

void setup_app(AppHandle& app, SetupEnvironment environment);

// Wall-clock milliseconds since 1970, truncated; 0 for a clock before 1970.
std::int64_t now_unix_ms(const Clock& clock);

// Registers the window commands `ready` (shows the window "main" once, answers null) and
// `translucent` (whether the window material is translucent).
void register_window_commands(CommandTable& table);

}  // namespace fernwick
