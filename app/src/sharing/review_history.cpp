/*
 * Serves the review history actions of a sharing request: reading a page or a summary of the
 * account's reviews, and dismissing or forgetting entries. review_history_action takes a permit,
 * captures the session, paths and optional deck replica into a HistoryJob, and hands it to a
 * blocking job that works from that snapshot and the store. run_job checks the session again
 * before it touches a review, then picks the action. Afterwards still_current decides whether the
 * result still belongs to the session and, for a page, to the library and deck it was read for.
 * Once the permit is taken, each path ends in the callback that gives it back.
 */
#include "fernwick/sharing/review_history.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick/sharing/review_apply_status.hpp"
#include "fernwick_core/managed/review_history.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// Up to this value a double holds each whole number exactly, so a cursor that went through a
// floating-point JSON number keeps its value.
constexpr std::int64_t kLargestCursor = 9'007'199'254'740'991;  // 2^53 - 1

bool named(std::string_view action, std::string_view name) { return action.size() == name.size() && action == name; }

CommandError history_error() { return CommandError("invalid", "Invalid review history request."); }
CommandError review_request_error() { return CommandError("invalid", "Invalid review request."); }
CommandError confirmation_error() {
    return CommandError("confirmation-required", "Confirm removal of the kept source copy.");
}

// Gives null both for a missing key and for input that is not an object, so callers handle the two
// alike. The pointer points into `input` and must not outlive it.
const json::Value* input_key(const json::Value& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

// `before`: absent or null for the first page, else a whole number from 1 to 2^53 - 1.
Checked<std::optional<std::int64_t>> history_cursor(const json::Value& input) {
    const json::Value* before = input_key(input, "before");
    if (!before || before->is_null()) return std::optional<std::int64_t>();
    // The parser stores a number as unsigned, signed or floating point, and each form is
    // range-checked in its own type before the cast. 18446744073709551615 arrives as unsigned and
    // is refused here; cast to a signed type first, it would have become -1.
    if (before->is_number_unsigned()) {
        const auto number = before->get<std::uint64_t>();
        if (number >= 1 && number <= static_cast<std::uint64_t>(kLargestCursor)) {
            return std::optional(static_cast<std::int64_t>(number));
        }
    } else if (before->is_number_integer()) {
        const auto number = before->get<std::int64_t>();
        if (number >= 1 && number <= kLargestCursor) return std::optional(number);
    } else if (before->is_number_float()) {
        // A whole number written as 3.0 is taken as 3, while 3.5 fails the floor test and 0.0 the
        // lower bound. NaN fails the comparisons, so the cast only sees values that fit.
        const double number = before->get<double>();
        if (number >= 1 && number <= static_cast<double>(kLargestCursor) && std::floor(number) == number) {
            return std::optional(static_cast<std::int64_t>(number));
        }
    }
    return std::unexpected(history_error());
}

// `operation_ids`: 1 to 1,024 strings, each a UUID.
Checked<std::vector<std::string>> operation_ids(const json::Value& input) {
    // One bad id refuses the whole list, before anything is deleted. The ids go on as the text
    // that was sent, duplicates included; parsing only tests their form.
    const json::Value* ids = input_key(input, "operation_ids");
    if (!ids || !ids->is_array() || ids->empty() || ids->size() > managed::kMaxForgottenReviews) {
        return std::unexpected(history_error());
    }
    std::vector<std::string> texts;
    texts.reserve(ids->size());
    for (const auto& id : *ids) {
        if (!id.is_string() || !fernwick_core::uuid::Uuid::parse(id.get_ref<const std::string&>())) {
            return std::unexpected(history_error());
        }
        texts.push_back(id.get<std::string>());
    }
    return texts;
}

// Only a JSON `true` counts as consent. A missing key, `false`, the number 1 and the string "true"
// end in the same confirmation error.
Checked<void> require_discard_source(const json::Value& input) {
    const json::Value* discard = input_key(input, "discard_source");
    if (!discard || !discard->is_boolean() || !discard->get<bool>()) return std::unexpected(confirmation_error());
    return {};
}

// What the job works from, captured under the locks before it starts.
struct HistoryJob {
    std::string action;
    json::Value input;
    account::SessionHandle session;
    std::filesystem::path store;
    std::filesystem::path library_root;
    // Empty when the request names no deck; the job then covers the whole account instead of one
    // deck.
    std::optional<managed::Replica> replica;
};

// The account lock is taken first and stays held while the context is read, so the session check
// and the captured replica belong together. still_current takes them in the same order; keep to it
// in new code.
Checked<HistoryJob> capture_job(SharingRequest& request) {
    const auto& session = *request.session;
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    const auto shared = request.app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto captured = with_context(*shared, [&](AppContext& context) -> Checked<HistoryJob> {
        HistoryJob job{request.action, request.input, session, context.data_folder / "sharing.sqlite",
                       context.library.root, std::nullopt};
        if (!request.deck) return job;
        // An error means the read failed; an empty optional means the deck has no replica, which
        // is reported as not shared.
        auto replica = read_replica(context, *request.deck);
        if (!replica) return std::unexpected(std::move(replica.error()));
        if (!*replica) return std::unexpected(not_shared_error());
        if (auto joined = require_joined_account(session.account_id, (*replica)->account); !joined) {
            return std::unexpected(std::move(joined.error()));
        }
        job.replica = std::move(*replica);
        return job;
    });
    // The outer result is with_context's own failure, the inner one is what the lambda returned.
    // The return below passes the inner one on, error or job.
    if (!captured) return std::unexpected(std::move(captured.error()));
    return std::move(*captured);
}

Checked<json::Value> history_page(const HistoryJob& job, fernwick_core::sqlite::Connection& store) {
    auto cursor = history_cursor(job.input);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    const auto& account = job.session.account_id;
    auto page = job.replica ? managed::review_history_page_for_deck(store, job.library_root, job.replica->local,
                                                                    account, *cursor)
                            : managed::review_history_page(store, account, *cursor);
    if (!page) return std::unexpected(managed_error_to_command_error(std::move(page.error())));
    json::Value next = nullptr;
    // A full read means that more entries follow, so its last row is only a probe and is left for
    // the next page. If the row limit were 51, reading 51 rows would show 50 and set `next` to the
    // sequence of the 50th, while reading 50 rows would show them all and leave `next` null.
    if (page->size() == managed::kReviewHistoryPageRows) {
        page->pop_back();
        next = page->back().sequence;
    }
    json::Value items = json::Value::array();
    for (const auto& entry : *page) {
        json::Value item = review_apply_status_value(entry.id, entry.review);
        item["sequence"] = entry.sequence;
        // An account-wide page is not limited to one library root, so each item says whether it
        // belongs to the one the job was captured under.
        item["current_library"] = managed::same_path(entry.review.identity.root, job.library_root);
        items.push_back(std::move(item));
    }
    // Stays null for a deck page and is an array, possibly empty, for an account page, so "not
    // looked up" differs from "none settled".
    json::Value settled = nullptr;
    if (!job.replica) {
        auto ids = managed::settled_review_ids(store, account);
        if (!ids) return std::unexpected(managed_error_to_command_error(std::move(ids.error())));
        settled = json::Value::array();
        for (auto& id : *ids) settled.push_back(std::move(id));
    }
    return json::Value{{"items", std::move(items)}, {"next", std::move(next)}, {"settled_ids", std::move(settled)}};
}

// "review-forget" and "review-dismiss" of one entry.
Checked<json::Value> change_one(const HistoryJob& job, fernwick_core::sqlite::Connection& store) {
    auto id = review::require_review_text(job.input, "operation_id");
    if (!id) return std::unexpected(std::move(id.error()));
    const auto& account = job.session.account_id;
    // With a deck given, the entry must carry the library root, local and remote values and path
    // of the captured replica, or the request counts as expired. Without a deck, the account is
    // the only limit.
    if (job.replica) {
        auto entry = managed::load_review(store, *id, account);
        if (!entry) return std::unexpected(managed_error_to_command_error(std::move(entry.error())));
        const auto& identity = entry->identity;
        if (!managed::same_path(identity.root, job.library_root) || identity.local != job.replica->local ||
            identity.remote != job.replica->remote || !managed::same_path(identity.path, job.replica->path)) {
            return std::unexpected(review_expired());
        }
    }
    // A dismissal returns before the confirmation check, because only forgetting needs
    // `discard_source`.
    if (named(job.action, "review-dismiss")) {
        if (auto seen = managed::mark_review_seen(store, *id, account); !seen) {
            return std::unexpected(managed_error_to_command_error(std::move(seen.error())));
        }
        return nullptr;
    }
    if (auto confirmed = require_discard_source(job.input); !confirmed) return std::unexpected(confirmed.error());
    if (auto deleted = managed::delete_review(store, *id, account); !deleted) {
        return std::unexpected(managed_error_to_command_error(std::move(deleted.error())));
    }
    // The store keeps a completed automatic review, and its proof, and still reports success; the
    // page must not take it as forgotten.
    auto kept = managed::load_review(store, *id, account);
    if (kept) return std::unexpected(review_request_error());
    // Here an error is the good outcome: `Changed` is how the load reports that the entry is no
    // longer there. Another error leaves open whether it is gone, so it is passed on.
    if (!kept.error().is<managed::ManagedError::Changed>())
        return std::unexpected(managed_error_to_command_error(std::move(kept.error())));
    return nullptr;
}

Checked<json::Value> run_job(const HistoryJob& job) {
    auto store = managed::open_shared_store(job.store);
    if (!store) return std::unexpected(managed_error_to_command_error(std::move(store.error())));
    auto signed_in = account::current_session(job.session.service);
    if (!signed_in) return std::unexpected(std::move(signed_in.error()));
    // The generation is compared as well as the account, so a session of the same account with
    // another generation is refused too.
    if (signed_in->account_id != job.session.account_id || signed_in->generation != job.session.generation) {
        return std::unexpected(review_expired());
    }
    {
        // Checked once and let go: the store may wait for another writer below, and sign-in and
        // every other sharing request need this lock meanwhile.
        auto account = job.session.service->lock();
        if (auto same = account::require_same_account(job.session, *account); !same) {
            return std::unexpected(std::move(same.error()));
        }
    }
    const auto& account = job.session.account_id;
    if (named(job.action, "review-summary")) {
        auto counts = managed::count_pending_reviews(*store, account);
        if (!counts) return std::unexpected(managed_error_to_command_error(std::move(counts.error())));
        return json::Value{{"account", account}, {"pending", counts->active}, {"stopped", counts->paused}};
    }
    if (named(job.action, "review-history")) return history_page(job, *store);
    if (named(job.action, "review-forget-settled")) {
        // This action works on a list for the whole account, so a deck makes the request invalid.
        // The list is checked before the confirmation: a malformed list gives the history error
        // even when the consent is missing as well.
        if (job.replica) return std::unexpected(history_error());
        auto ids = operation_ids(job.input);
        if (!ids) return std::unexpected(std::move(ids.error()));
        if (auto confirmed = require_discard_source(job.input); !confirmed) return std::unexpected(confirmed.error());
        if (auto deleted = managed::delete_review_history(*store, *ids, account); !deleted) {
            return std::unexpected(managed_error_to_command_error(std::move(deleted.error())));
        }
        return nullptr;
    }
    // An action not matched above ends here, and change_one takes everything but "review-dismiss"
    // as a forget. A new action therefore needs its own branch before this line.
    return change_one(job, *store);
}

// After the job: the session is still the request's and, for a page, the folder and the deck's
// replica are still the ones it was read under.
Checked<void> still_current(SharingRequest& request, const HistoryJob& job) {
    auto account = job.session.service->lock();
    if (auto same = account::require_same_account(job.session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    if (!named(job.action, "review-history")) return {};
    const auto shared = request.app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto current = with_context(*shared, [&](AppContext& context) -> Checked<void> {
        if (auto same = require_same_library(job.library_root, context.library.root); !same) return same;
        if (!job.replica) return {};
        // The replica is looked up by its local value and compared on the rest. A deck that is no
        // longer shared, or now has another account, remote or path, makes the page expired
        // instead of showing it under the wrong deck.
        auto replica = read_replica(context, job.replica->local);
        if (!replica) return std::unexpected(std::move(replica.error()));
        if (!*replica || (*replica)->account != job.replica->account || (*replica)->remote != job.replica->remote ||
            !managed::same_path((*replica)->path, job.replica->path)) {
            return std::unexpected(review_expired());
        }
        return {};
    });
    if (!current) return std::unexpected(std::move(current.error()));
    return *current;
}

}  // namespace

void review_history_action(std::shared_ptr<SharingRequest> request, SharingDone done) {
    // The summary counts over the whole account, so a deck does not fit it. This is refused before
    // a permit is taken, which is why `done` can be called directly.
    if (named(request->action, "review-summary") && request->deck) return done(std::unexpected(history_error()));
    // This does not wait: when no permit is free the caller gets "busy" at once, and a closed
    // semaphore gives its own error.
    auto permit = request->service->review_history_semaphore.try_acquire();
    if (!permit) {
        if (permit.error() == SemaphoreError::closed) return done(std::unexpected(semaphore_closed_error()));
        return done(std::unexpected(CommandError("busy", "Review history is being updated.")));
    }
    request->permit.emplace(std::move(*permit));
    // From here on use `answer`, not `done`. It frees the permit first, so a history request
    // started from inside `done` does not run into the permit of this one.
    SharingDone answer = [request, done = std::move(done)](SharingOutcome outcome) {
        request->permit.reset();
        done(std::move(outcome));
    };
    auto job = capture_job(*request);
    if (!job) return answer(std::unexpected(std::move(job.error())));
    // Shared because the worker reads the job and the completion callback needs it again for
    // still_current.
    auto held = std::make_shared<HistoryJob>(std::move(*job));
    run_blocking(
        request->app.runtime(), [held] { return run_job(*held); },
        [request, held, answer = std::move(answer)](std::expected<Checked<json::Value>, JobFailure> finished) {
            // Failures are unpacked from the outside in: the job itself failed, then the action
            // returned an error. Only a successful action goes on to the check against the current
            // state.
            if (!finished) return answer(std::unexpected(CommandError("io", finished.error().message)));
            if (!*finished) return answer(std::unexpected(std::move(finished->error())));
            if (auto current = still_current(*request, *held); !current) {
                return answer(std::unexpected(std::move(current.error())));
            }
            // Reading a page or a summary changes nothing, so only the other actions send the
            // event.
            if (!named(held->action, "review-history") && !named(held->action, "review-summary")) {
                request->app.emit("sharing-changed");
            }
            answer(std::move(**finished));
        });
}

}  // namespace fernwick::sharing
