/*
 * Reads, stops and cancels a file review kept in the sharing store, and answers with the same JSON
 * status in each case. A change takes two guarded steps: the first proves that the entry loads for
 * the deck and belongs to the account, the second compares the deck's replica again and then
 * writes. The second step does not reuse the first one's copy of the entry, because the folder,
 * the account or the link may change in between. After a change the status is read afresh, so the
 * reply shows what the store then holds.
 */
#include "fernwick/sharing/review_apply_status.hpp"

#include <optional>
#include <string>
#include <utility>

#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// The phase decides the text, except that Sent is split by the pause flag: a paused Sent entry
// reads "unconfirmed", a running one "confirming". Pausing does not show in the other phases.
std::string_view state_text(const managed::ReviewApply& entry) {
    switch (entry.phase) {
        case managed::ReviewPhase::Ready: return "ready";
        case managed::ReviewPhase::Sent: return entry.paused ? "unconfirmed" : "confirming";
        case managed::ReviewPhase::Applied: return "refreshing";
        case managed::ReviewPhase::Complete: return "complete";
        case managed::ReviewPhase::Refused: return "refused";
        case managed::ReviewPhase::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the listed phases, which then reads as "ready".
    return "ready";
}

// A pause always ends pending, even where the state text stays the same: a paused Ready entry is
// still "ready" but has pending false.
bool is_pending(const managed::ReviewApply& entry) {
    return !entry.paused && (entry.phase == managed::ReviewPhase::Ready || entry.phase == managed::ReviewPhase::Sent ||
                             entry.phase == managed::ReviewPhase::Applied);
}

// The last component of the file's path, ignoring "." components; none when that is ".." or the
// path is only a root.
json::Value file_name(const std::filesystem::path& path) {
    // Each usable component overwrites the one before. "/decks/./a.json" gives "a.json", "/decks/"
    // gives "decks" because the empty part after the slash is skipped, and "/" gives null.
    std::optional<std::string> last;
    for (const auto& part : path.relative_path()) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        last = text;
    }
    if (!last || *last == "..") return nullptr;
    // A path may hold bytes that are not UTF-8, while JSON text must be valid.
    return fernwick_core::text::to_valid_utf8(*last);
}

template <class T>
json::Value optional_number(const std::optional<T>& number) {
    return number ? json::Value(*number) : json::Value(nullptr);
}

// The second pass of a stop or cancel: under both locks again, the folder, the deck's replica and
// its identity are checked anew before `change` runs on the store.
template <class Change>
Checked<void> change_entry(AppHandle& app, const account::SessionHandle& session, const managed::Replica& replica,
                           Change&& change) {
    // The checks and the change share one step, so the store is not written on the strength of a
    // comparison made in an earlier step.
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<void> {
        if (!managed::same_path(context.library.root, replica.root)) return std::unexpected(review_expired());
        auto stored = read_replica(context, replica.local);
        if (!stored) return std::unexpected(std::move(stored.error()));
        // A deck that is no longer linked counts as expired, just like one linked to another
        // account, remote or path.
        if (!*stored || (*stored)->account != session.account_id || (*stored)->remote != replica.remote ||
            !managed::same_path((*stored)->path, replica.path)) {
            return std::unexpected(review_expired());
        }
        if (auto changed = change(context.sharing_store); !changed) {
            return std::unexpected(review_expired_error(std::move(changed.error())));
        }
        return {};
    });
}

// The first pass: the entry must load for the deck and belong to the request's account.
Checked<void> check_entry(AppHandle& app, const account::SessionHandle& session, const managed::Replica& replica,
                          std::string_view id, bool check_folder) {
    // The loaded entry leaves the step as a copy and serves only for the account comparison below;
    // callers learn just whether it passed.
    auto entry = run_guarded_step(app, session, [&](AppContext& context) -> Checked<managed::ReviewApply> {
        if (check_folder && !managed::same_path(context.library.root, replica.root)) {
            return std::unexpected(review_expired());
        }
        return load_review_apply(context, replica.local, id);
    });
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (entry->identity.account != session.account_id) return std::unexpected(review_expired());
    return {};
}

}  // namespace

json::Value review_apply_status_value(std::string_view id, const managed::ReviewApply& entry) {
    json::Value receipt = nullptr;
    if (entry.receipt) {
        receipt = json::Value{{"operation_id", entry.receipt->operation_id},
                              {"revision", entry.receipt->revision},
                              {"applied", entry.receipt->applied}};
    }
    json::Value status = json::Value::object();
    status["operation_id"] = std::string(id);
    status["state"] = std::string(state_text(entry));
    status["attempts"] = entry.attempts;
    status["operations"] = entry.operations;
    status["receipt"] = std::move(receipt);
    // Both arms are spelled as json::Value so that an absent refusal becomes an explicit null and
    // the key is still present.
    status["refusal"] = entry.refusal ? json::Value(*entry.refusal) : json::Value(nullptr);
    status["pending"] = is_pending(entry);
    status["seen"] = entry.seen;
    status["details"] = entry.details ? *entry.details : json::Value(nullptr);
    status["local"] = entry.identity.local;
    status["file"] = file_name(entry.identity.path);
    status["created_at"] = optional_number(entry.created_at);
    status["settled_at"] = optional_number(entry.settled_at);
    status["automatic"] = entry.automatic_policy.has_value();
    status["source_kept"] = entry.source_kept;
    return status;
}

Checked<json::Value> review_apply_status(AppHandle& app, const account::SessionHandle& session,
                                         const managed::Replica& replica, std::string_view id) {
    // The account is compared before the step, so a request from an account that did not join the
    // deck never reaches the store.
    if (auto joined = require_joined_account(session.account_id, replica.account); !joined) {
        return std::unexpected(std::move(joined.error()));
    }
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<json::Value> {
        if (!managed::same_path(context.library.root, replica.root)) return std::unexpected(review_expired());
        auto entry = load_review_apply(context, replica.local, id);
        if (!entry) return std::unexpected(std::move(entry.error()));
        return review_apply_status_value(id, *entry);
    });
}

Checked<json::Value> stop_review_apply(SharingService& service, AppHandle& app, const account::SessionHandle& session,
                                       const managed::Replica& replica, std::string_view id) {
    if (auto checked = check_entry(app, session, replica, id, true); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto paused = change_entry(app, session, replica, [&](fernwick_core::sqlite::Connection& store) {
        return managed::pause_review(store, id, session.account_id);
    });
    if (!paused) return std::unexpected(std::move(paused.error()));
    // Signalled only after the pause is stored. The worker waits on this signal and answers it
    // with an immediate apply pass, which must already find the entry paused.
    service.review_signal->signal();
    app.emit("sharing-changed");
    // An error from this read does not undo the pause, which is stored by now.
    return review_apply_status(app, session, replica, id);
}

Checked<json::Value> cancel_review_apply(AppHandle& app, const account::SessionHandle& session,
                                         const managed::Replica& replica, std::string_view id) {
    // This result is thrown away; the call is made for its checks of the joined account and the
    // folder, which is why check_entry below is told to skip the folder.
    if (auto status = review_apply_status(app, session, replica, id); !status) {
        return std::unexpected(std::move(status.error()));
    }
    if (auto checked = check_entry(app, session, replica, id, false); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    Clock& clock = app.runtime().clock();
    // The clock is handed over as a function, so the time is taken when the cancel asks for it,
    // inside the second step.
    const managed::WallClock wall = [&clock] { return clock.wall_now(); };
    auto cancelled = change_entry(app, session, replica, [&](fernwick_core::sqlite::Connection& store) {
        return managed::cancel_review(store, id, session.account_id, wall);
    });
    if (!cancelled) return std::unexpected(std::move(cancelled.error()));
    app.emit("sharing-changed");
    return review_apply_status(app, session, replica, id);
}

}  // namespace fernwick::sharing
