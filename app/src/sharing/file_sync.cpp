// `file-sync`: the learner's switch for sharing the changes of a shared deck's library file
// automatically. The page sends the token it last saw; the store only switches while that token is
// still the stored one, so a page working from an old view never undoes a newer choice.

#include <optional>
#include <string>
#include <utility>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// The store step: the switch in one immediate transaction under both locks; the token now stored.
Checked<std::optional<std::string>> set_file_sync(const account::SessionHandle& session, AppHandle& app,
                                                  const managed::Replica& replica, bool enabled,
                                                  const std::optional<std::string>& expected_token) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<std::optional<std::string>> {
        if (auto same = require_same_library(context.library.root, replica.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        if (enabled) {
            auto token = managed::switch_file_sync_on(context.sharing_store, replica, expected_token);
            if (!token) return std::unexpected(review_expired_error(std::move(token.error())));
            return std::optional<std::string>(std::move(*token));
        }
        if (auto off = managed::switch_file_sync_off(context.sharing_store, replica, expected_token); !off) {
            return std::unexpected(review_expired_error(std::move(off.error())));
        }
        return std::optional<std::string>();
    });
}

}  // namespace

void switch_file_sync(std::shared_ptr<SharingRequest> request, SharingDone done) {
    if (!request->deck) return done(std::unexpected(not_shared_error()));
    const auto& input = request->input;
    const auto enabled = input.is_object() ? input.find("enabled") : input.end();
    if (!input.is_object() || enabled == input.end() || !enabled->is_boolean()) {
        return done(std::unexpected(CommandError("invalid", "Choose whether to share changes from this file.")));
    }
    const auto token = input.find("token");
    std::optional<std::string> expected;
    if (token == input.end() || !(token->is_null() || token->is_string()) ||
        (token->is_string() && !fernwick_core::uuid::Uuid::parse(token->get_ref<const std::string&>()))) {
        return done(std::unexpected(
            CommandError("invalid", "The file sharing preference changed. Open the deck again.")));
    }
    if (token->is_string()) expected = token->get<std::string>();

    auto replica = shared_replica(request->app, *request->deck);
    if (!replica) return done(std::unexpected(std::move(replica.error())));
    if (!*replica) return done(std::unexpected(not_shared_error()));
    if (auto joined = require_joined_account(request->session->account_id, (*replica)->account); !joined) {
        return done(std::unexpected(std::move(joined.error())));
    }
    const bool on = enabled->get<bool>();
    if (on && !offers_file_sync((*replica)->view)) {
        return done(std::unexpected(CommandError("server", "Automatic file sharing is not available on this server yet.")));
    }
    auto stored = set_file_sync(*request->session, request->app, **replica, on, expected);
    if (!stored) return done(std::unexpected(std::move(stored.error())));
    // The automatic review's state of the deck under the token now stored, in this session.
    std::string state = "off";
    if (*stored) {
        auto watch = request->service->review_watch.lock();
        if (!watch) return done(std::unexpected(poisoned_task_error()));
        state = review::automatic_review_state((*watch)->entries, **replica, **stored, request->session->generation);
    }
    request->service->apply_wake.signal();
    request->app.emit("sharing-changed");
    done(json::Value{{"token", *stored ? json::Value(**stored) : json::Value()}, {"state", state}});
}

}  // namespace fernwick::sharing
