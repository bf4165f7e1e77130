#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing {

namespace {

constexpr std::array<std::string_view, 9> kFileReviewActions = {
    "review-file",   "review-page",   "review-card",   "review-stop",  "review-close",
    "review-apply",  "review-retry",  "review-status", "review-cancel"};
constexpr std::array<std::string_view, 5> kReviewHistoryActions = {
    "review-history", "review-summary", "review-forget", "review-forget-settled", "review-dismiss"};

bool listed(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::any_of(names, [&](std::string_view known) { return known.size() == name.size() && known == name; });
}

// What the review-history job reads, taken while the session is still the request's.
struct HistoryContext {
    std::filesystem::path store;
    std::filesystem::path library_root;
    std::optional<fernwick_core::managed::Replica> replica;
};

Checked<HistoryContext> history_context(SharingRequest& request) {
    const auto& session = *request.session;
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    const auto shared = request.app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto read = with_context(*shared, [&](AppContext& context) -> Checked<HistoryContext> {
        HistoryContext taken{context.data_folder / "sharing.sqlite", context.library.root, std::nullopt};
        if (!request.deck) return taken;
        auto replica = read_replica(context, *request.deck);
        if (!replica) return std::unexpected(std::move(replica.error()));
        if (!*replica) return std::unexpected(not_shared_error());
        if (auto joined = require_joined_account(session.account_id, (*replica)->account); !joined) {
            return std::unexpected(std::move(joined.error()));
        }
        taken.replica = std::move(*replica);
        return taken;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(*read);
}

void review_history_job(const std::shared_ptr<SharingRequest>& request, const SharingDone& done) {
    if (request->action == "review-summary" && request->deck) {
        return done(std::unexpected(CommandError("invalid", "Invalid review history request.")));
    }
    auto permit = request->service->review_history_semaphore.try_acquire();
    if (!permit) {
        if (permit.error() == SemaphoreError::closed) return done(std::unexpected(semaphore_closed_error()));
        return done(std::unexpected(CommandError("busy", "Review history is being updated.")));
    }
    request->permit.emplace(std::move(*permit));
    auto context = history_context(*request);
    if (!context) {
        request->permit.reset();
        return done(std::unexpected(std::move(context.error())));
    }
    if (auto online = require_online_account(request->app); !online) {
        request->permit.reset();
        return done(std::unexpected(std::move(online.error())));
    }
    // The job itself answers through its own handler once that is in place.
    request->permit.reset();
    done(std::unexpected(unknown_action_error()));
}

}  // namespace

bool is_review_action(std::string_view name) {
    return listed(name, kFileReviewActions) || listed(name, kReviewHistoryActions) || name == "review-export";
}

void route_review_action(std::shared_ptr<SharingRequest> request, SharingDone done) {
    if (listed(request->action, kFileReviewActions)) {
        if (!request->deck) return done(std::unexpected(not_shared_error()));
        // The file-review task answers through its own handler once that is in place.
        return done(std::unexpected(unknown_action_error()));
    }
    if (listed(request->action, kReviewHistoryActions)) return review_history_job(request, done);
    // The review export answers through its own handler once that is in place.
    done(std::unexpected(unknown_action_error()));
}

}  // namespace fernwick::sharing
