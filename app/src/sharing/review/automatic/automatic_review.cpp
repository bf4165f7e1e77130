#include "fernwick/sharing/review/automatic_review.hpp"

#include <string>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing::review {

namespace managed = fernwick_core::managed;

void maintain_automatic_proofs(AppHandle& app, std::shared_ptr<SharingService> sharing, std::filesystem::path store,
                               std::function<void()> done) {
    run_blocking(
        app.runtime(),
        [store = std::move(store)]() -> managed::Result<bool> {
            auto connection = managed::open_shared_store(store);
            if (!connection) return std::unexpected(std::move(connection.error()));
            return managed::prove_completed_automatic_reviews(*connection);
        },
        [&app, sharing = std::move(sharing), done = std::move(done)](
            std::expected<managed::Result<bool>, JobFailure> finished) {
            std::optional<CommandError> failure;
            if (!finished) {
                failure = CommandError("io", finished.error().message);
            } else if (!*finished) {
                failure = review_expired_error(std::move(finished->error()));
            } else if (**finished) {
                sharing->apply_wake.signal();
            }
            // The message can quote stored text; the report cleans the line.
            if (failure) app.report("fernwick: automatic file proof maintenance failed: " + failure->message);
            done();
        });
}

void run_automatic_file_review(AppHandle& app, std::shared_ptr<SharingService> sharing, AutomaticPassDone done) {
    const auto answer = [&app, done](std::expected<bool, CommandError> outcome) {
        app.runtime().spawn([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    };
    auto online = require_online_account(app);
    if (!online) return answer(std::unexpected(std::move(online.error())));
    auto session = account::current_session(*online);
    if (!session) {
        if (session.error().code != "unauthorized") return answer(std::unexpected(std::move(session.error())));
        // Nobody is signed in: nothing of the watch list stays.
        auto watch = sharing->review_watch.lock();
        if (!watch) return answer(std::unexpected(poisoned_task_error()));
        (*watch)->entries.clear();
        (*watch)->cursor.reset();
        return answer(false);
    }
    auto store = run_guarded_step(app, *session, [&](AppContext& context) -> Checked<std::filesystem::path> {
        return context.data_folder / "sharing.sqlite";
    });
    if (!store) return answer(std::unexpected(std::move(store.error())));
    maintain_automatic_proofs(app, sharing, std::move(*store), [answer] { answer(false); });
}

}  // namespace fernwick::sharing::review
