/*
 * Wires the application together at start: it registers the managed states and services in a fixed
 * order, opens the library context, starts the background workers and schedules two delayed steps.
 * The environment arrives by value and its parts are moved out one after another, so a statement
 * that still needs a part has to come before the one that moves it. A context that fails to open
 * does not stop the start: the error is reported and then kept in the shared state in the
 * context's place.
 */
#include "fernwick/setup.hpp"

#include "fernwick/account/account.hpp"
#include "fernwick/account/profile_languages.hpp"
#include "fernwick/app_config.hpp"
#include "fernwick/live/live_pages.hpp"
#include "fernwick/live/live_proof.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/memory_fit.hpp"
#include "fernwick/profile/profile_request.hpp"
#include "fernwick/sharing/change_feed.hpp"
#include "fernwick/sharing/files.hpp"
#include "fernwick/sharing/review_apply_worker.hpp"
#include "fernwick/sharing/sync_worker.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick/updates/error_reports.hpp"
#include "fernwick/updates/update_scheduler.hpp"
#include "fernwick_core/known_folders.hpp"

namespace fernwick {

std::int64_t now_unix_ms(const Clock& clock) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    // A wall clock set before the epoch gives 0, so callers never get a negative time. The cast
    // below drops the part under a millisecond: 1.9996 seconds after the epoch gives 1999.
    if (since_epoch.count() < 0) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

void setup_app(AppHandle& app, SetupEnvironment environment) {
    // The first managed state: one import or export at a time.
    app.states().manage(std::make_shared<transfer::Transfers>());
    if (!environment.context.report) {
        // The fallback holds the app handle by reference, so the handle must outlive each copy of
        // this reporter. It is set before the context is opened and handed to the shared state, so
        // both get a reporter that can be called.
        environment.context.report = [&app](std::string_view line) { app.report(line); };
    }
    // After the transfers: the error reporter, the updater, the live store, then the account service.
    updates::register_error_reporter(app, environment.service_origin);
    updates::UpdaterSetup updater;
    updater.local_data_folder =
        fernwick_core::known_folders::local_application_data_folder(environment.context.environment);
    updater.file_system = environment.context.file_system;
    updater.settings.service_origin = environment.service_origin;
    updater.settings.download_origin = std::move(environment.download_origin);
    updater.settings.public_key = std::move(environment.updater_public_key);
    updates::register_update_service(app, std::move(updater));
    if (environment.update_scheduler) {
        updates::start_update_scheduler(app, updates::SchedulerParts{platform::system_connection_cost()});
    }
    app.states().manage(start_live_storage(
        fernwick_core::settings::data_folder(environment.context.environment),
        live_store::live_store_executor(environment.credentials,
                                        live_store::live_proof_key_target(AppConfiguration{}.identifier))));
    // This takes the credentials over, so it has to follow the live store's executor, which is
    // built from them above.
    register_online(app, OnlineSetup{std::string(AppConfiguration{}.identifier), environment.service_origin,
                                     std::move(environment.credentials)});
    // This is the last use of the service origin, so it is moved here.
    register_live_service(app, LiveSetup{std::move(environment.service_origin), {}});
    profile::register_profile_gates(app, environment.timings);
    account::register_profile_languages(app, environment.timings);

    auto opened = open_app_context(environment.context);
    if (!opened) {
        // The error has to be read before the next statement moves the opened context away.
        app.report("fernwick: " + opened.error());
    }
    auto shared = std::make_shared<Shared>(std::move(opened), std::move(environment.make_watcher), environment.context);
    app.states().manage(shared);

    register_sharing_service(app, environment.timings);
    app.states().manage(std::make_shared<JoinPageOrigin>(JoinPageOrigin{std::move(environment.join_page_origin)}));
    // The sharing workers: the sync worker first, then the change feed that feeds it, then the
    // worker that keeps the shared decks' library files in step, and the worker that applies
    // queued reviewed edits and reviews the files in automatic file sharing.
    if (auto sharing = sharing_service(app)) {
        sharing::run_sharing_sync_worker(app, *sharing);
        sharing::run_change_feed_worker(app, *sharing);
        sharing::run_shared_files_worker(app, *sharing);
        sharing::run_review_apply_worker(app, *sharing);
    }

    run_library_watch(app, shared->library_watch);
    // The page's "ready" command also leads to show_main_window, which acts once. Whichever comes
    // first shows the window, so a page that never reports ready does not leave it hidden.
    app.runtime().after(kDelayedShow, [&app] { show_main_window(app); });
    app.runtime().after(kFirstFitDelay, [&app] { start_memory_fit(app); });
}

void register_window_commands(CommandTable& table) {
    table.task<>("ready", {}, [](CommandContext& context) -> Answer {
        show_main_window(context.app);
        return Json::null();
    });
    table.task<>("translucent", {}, [](CommandContext& context) -> Answer {
        // Without the shared state the answer is false, the same as for a window that is not
        // translucent.
        const auto shared = context.app.states().get<Shared>();
        return Json::boolean(shared && shared->window_translucent.load());
    });
}

}  // namespace fernwick
