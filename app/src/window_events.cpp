/*
 * Passes window events and page loads on to the services that depend on them. A destroyed window
 * and a page load run the same two page steps in the same order, while gaining focus wakes
 * background work.
 */
#include "fernwick/window_events.hpp"

#include "fernwick/account/account.hpp"
#include "fernwick/live/live_pages.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick/updates/update_scheduler.hpp"

namespace fernwick {

void handle_window_event(AppHandle& app, std::string_view window, WindowEvent event) {
    const auto shared = app.states().get<Shared>();
    switch (event) {
        case WindowEvent::destroyed:
            // Only the main window ends the library watch. The page steps below run for whichever
            // window was destroyed.
            if (window == "main" && shared) {
                end_library_watch(shared->library_watch);
            }
            renew_live_storage_page(app, window);
            reset_live_page(app, window);
            break;
        case WindowEvent::focused:
            // Each state is looked up and tested on its own, so one that is absent is passed over
            // and the remaining services are still woken.
            if (shared) {
                shared->library_watch.wake.signal();
            }
            if (auto service = sharing_service(app)) {
                (*service)->profile_wake.signal();
            }
            if (const auto online = app.states().get<Online>(); online && online->service) {
                account::refresh_account_if_due(online->service);
            }
            updates::wake_update_scheduler(app);
            break;
        default:
            break;
    }
}

void handle_page_load(AppHandle& app, std::string_view webview) {
    renew_live_storage_page(app, webview);
    reset_live_page(app, webview);
}

}  // namespace fernwick
