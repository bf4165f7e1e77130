/*
 * Builds the JSON summary text of one deck, and checks that an answer still belongs to the
 * session's account before it is handed back. The two functions do not call each other: the first
 * works inside a guarded step, the second only under the account lock.
 */
#include "fernwick/sharing/shared_overview.hpp"

#include "fernwick/command_support.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/view_commands.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/library_view.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

Checked<std::string> shared_deck_overview(const account::SessionHandle& session, AppHandle& app,
                                          const std::filesystem::path& library_root, std::string_view local) {
    // Read once, before the step, so the whole view is computed for a single moment.
    const std::int64_t now = app_now_ms(app);
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<std::string> {
        // The open library may differ from the folder the caller captured, and local would then be
        // looked up in the wrong one.
        if (auto same = require_same_library(library_root, context.library.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        auto view = fernwick_core::library::load_deck_view(context.library, context.progress_store, local, now);
        if (!view) return std::unexpected(deck_view_error(std::move(view.error())));
        std::string text;
        json::Writer writer(text);
        write_deck_summary(writer, view->summary);
        return text;
    });
}

Checked<json::Value> answer_if_same_account(const account::SessionHandle& session, json::Value answer) {
    // The lock is held during the comparison, so the account is compared in one settled state. On
    // a mismatch the answer is dropped and only the error returned.
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    return answer;
}

}  // namespace fernwick::sharing
