/*
 * Assembles the JSON view of one deck's sharing and hands it, or an error, to the `done` callback.
 * A deck without a replica gets the local view at once. For a shared deck, `sharing_view` fills a
 * `ViewDraft` from the stored replica, the file sync state and any leaving request, and an
 * unconfirmed request adds an asynchronous count of unsent work. `finish_view` must come last,
 * because it overrides members written earlier when a sync problem is recorded or the session is
 * not the replica's account.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "fernwick/sharing/edit_role.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/views.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// A copy of one slot's entry for the deck, or none; a poisoned slot answers the task error.
Checked<std::optional<json::Value>> slot_entry(PoisonableMutex<std::map<std::string, json::Value>>& slot,
                                               const std::string& deck) {
    // The lock ends with this function, so callers can keep and move the result without holding
    // it.
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    const auto found = (*guard)->find(deck);
    if (found == (*guard)->end()) return std::optional<json::Value>();
    return std::optional<json::Value>(found->second);
}

// The state set here is a first answer from the stored request: `sharing_view` may replace it with
// a recorded result, or with "unsent" once the counts are known.
json::Value leaving_value(const managed::Retention& retention) {
    return json::Value{{"action", retention.stop ? "stop" : "leave"},
                       {"state", retention.confirmed ? "retaining" : "confirming"},
                       {"keep_copy", retention.keep}};
}

// Reads a count leniently: a missing member, a non-integer such as 2.5 and a negative number such
// as -3 each give 0. Unsigned values take their own branch, so large ones never pass through a
// signed type.
std::uint64_t count_of(const json::Value& counts, std::string_view key) {
    const auto member = counts.is_object() ? counts.find(key) : counts.end();
    if (!counts.is_object() || member == counts.end() || !member->is_number_integer()) return 0;
    return member->is_number_unsigned() ? member->get<std::uint64_t>()
                                        : static_cast<std::uint64_t>(std::max<std::int64_t>(0, member->get<std::int64_t>()));
}

// Everything the view needs after the unsent work is known.
struct ViewDraft {
    std::shared_ptr<SharingRequest> request;
    SharingViewState state;
    json::Value view;
    // Stays false when no online account or session is found, so `finish_view` treats that like
    // another account's session.
    bool same_account = false;
};

// Steps after the leaving request: the recorded sync problems, then the account.
void finish_view(ViewDraft draft, const SharingDone& done) {
    auto& view = draft.view;
    {
        // `recorded` points into the guarded data, so it is used only inside this block, and the
        // lock is gone before the final `done` runs.
        auto problems = draft.request->service->connection_problems.lock();
        if (!problems) return done(std::unexpected(poisoned_task_error()));
        // A feed problem hides a sync problem when both are recorded.
        const auto& recorded = (*problems)->feed ? (*problems)->feed : (*problems)->sync;
        const auto sync = view.find("sync");
        // Only "saved" gives way to the problem, so any other sync state already in the view stays
        // visible.
        const bool saved = sync != view.end() && sync->is_object() && sync->contains("state") && (*sync)["state"] == "saved";
        if (recorded && saved) {
            view["sync"] = json::Value{{"state", "error"}, {"pending", 0u}, {"message", "Sync is paused. " + *recorded}};
        }
    }
    // Runs after the problem step on purpose: "signed_out" replaces an error that was written just
    // above.
    if (!draft.same_account) {
        view["sync"] = json::Value{{"state", "signed_out"}, {"pending", 0u}, {"message", "Sign in to sync this shared deck."}};
        view["live"] = false;
        auto& file_sync = view["file_sync"];
        // A disabled file sync keeps its "off" state.
        if (file_sync["enabled"] == true) file_sync["state"] = "unavailable";
        file_sync["last_shared"] = nullptr;
        clear_member_photos(view);
    }
    done(std::move(view));
}

}  // namespace

void sharing_view(std::shared_ptr<SharingRequest> request, SharingDone done) {
    if (!request->deck) return done(std::unexpected(not_shared_error()));
    const std::string deck = *request->deck;
    auto root = shared_library_root(request->app);
    if (!root) return done(std::unexpected(std::move(root.error())));
    auto replica = shared_replica(request->app, deck);
    if (!replica) return done(std::unexpected(std::move(replica.error())));
    if (!*replica) return done(local_sharing_view());
    const auto shared = request->app.states().get<Shared>();
    if (!shared) return done(std::unexpected(CommandError::internal()));
    auto state = load_sharing_view_state(*shared, deck, *root);
    if (!state) return done(std::unexpected(std::move(state.error())));

    ViewDraft draft{request, std::move(*state), json::Value(), false};
    // `stored`, like `view` below, refers into `draft`, so neither may be used once `draft` has
    // been moved.
    const auto& stored = draft.state.replica;
    draft.view = replica_sharing_view(stored);
    std::uint64_t generation = 0;
    // A missing online account is no error here; the view is still built, with generation 0 and
    // `same_account` false.
    if (auto online = require_online_account(request->app)) {
        const auto session = account::current_session(*online);
        draft.same_account = session && session->account_id == stored.account;
        if (session) generation = session->generation;
    }
    auto& view = draft.view;

    // Automatic file sharing.
    const bool available = offers_file_sync(stored.view) && view_allows_editing(stored.view);
    const bool enabled = draft.state.file_sync_token.has_value();
    std::string file_state = "off";
    if (enabled) {
        // A token alone is not enough. With a token, a deck that cannot be edited, is being left
        // or belongs to another account shows "unavailable"; without one it shows "off".
        const bool usable = available && !draft.state.retention && draft.same_account;
        file_state = "unavailable";
        if (usable) {
            auto watch = request->service->review_watch.lock();
            if (!watch) return done(std::unexpected(poisoned_task_error()));
            file_state =
                review::automatic_review_state((*watch)->entries, stored, *draft.state.file_sync_token, generation);
        }
    }
    view["file_sync"] = json::Value{{"available", available},
                                    {"enabled", enabled},
                                    {"token", enabled ? json::Value(*draft.state.file_sync_token) : json::Value()},
                                    {"state", file_state},
                                    {"last_shared", nullptr}};
    view["review"] = nullptr;

    if (draft.state.has_projection) {
        auto file = slot_entry(request->service->file_states, deck);
        if (!file) return done(std::unexpected(std::move(file.error())));
        // A projected deck with no recorded file state yet shows "updating".
        view["file"] = *file ? std::move(**file) : json::Value{{"state", "updating"}};
    }

    if (!draft.state.retention) {
        view["leaving"] = nullptr;
        return finish_view(std::move(draft), done);
    }
    const auto& retention = *draft.state.retention;
    view["live"] = false;
    json::Value leaving = leaving_value(retention);
    auto result = slot_entry(request->service->retention_results, deck);
    if (!result) return done(std::unexpected(std::move(result.error())));
    if (*result && (*result)->is_object()) {
        // Only these two members come from the recorded result; "action" and "keep_copy" keep the
        // values of the stored request.
        for (const auto* key : {"state", "kept"}) {
            if ((*result)->contains(key)) leaving[key] = (**result)[key];
        }
    }
    leaving["accepted_drafts"] = retention.accepted_drafts;
    // Tested after the merge, so a recorded "retaining" skips the count even if the stored request
    // is unconfirmed.
    const bool confirmed = leaving["state"] == "retaining";
    view["leaving"] = std::move(leaving);
    if (confirmed) return finish_view(std::move(draft), done);
    // Copied because the call below moves `draft`, which owns both strings, into its callback.
    const std::string account = stored.account;
    const std::string remote = stored.remote;
    deck_unsent_work(request->app, account, remote,
                     [draft = std::move(draft), done](SharingOutcome counts) mutable {
                         if (!counts) return done(std::move(counts));
                         auto& leaving = draft.view["leaving"];
                         // Accepted drafts do not block leaving, but their number must match
                         // exactly. With 2 accepted, 0 changes and 2 drafts pass, while 3 drafts,
                         // or just 1, give "unsent" together with the counts.
                         const bool unsent = count_of(*counts, "changes") > 0 ||
                                             count_of(*counts, "drafts") != leaving["accepted_drafts"].get<std::uint64_t>();
                         if (unsent) {
                             leaving["state"] = "unsent";
                             leaving["counts"] = std::move(*counts);
                         }
                         finish_view(std::move(draft), done);
                     });
}

}  // namespace fernwick::sharing
