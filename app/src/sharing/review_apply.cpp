/*
 * Sends a checked review to the sharing service and brings the local copy into line with the
 * answer. A run records the attempt in the store, posts the request, stores the receipt, reads the
 * deck back, places it and completes the entry; a review whose receipt is already stored skips
 * straight to reading the deck back. The entry is loaded again after each wait, before anything is
 * changed. A failed send goes through settle_failed_apply, which decides from the server's answer
 * whether the review was refused, paused or is still open.
 */
#include "fernwick/sharing/review_apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/review_apply_status.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// Doubles represent every integer up to this bound exactly. Values have to lie below it to be
// kept.
constexpr std::uint64_t kServiceIntegerBound = 9'007'199'254'740'992;  // 2^53
constexpr std::size_t kCardsKept = 100;
// Exclusive, so a total of 20,000 is still accepted and 20,001 is not.
constexpr std::uint64_t kCardsTotalBound = 20'001;
constexpr std::size_t kReasonBytes = 64;

// The error's data member `key`, or none.
const json::Value* data_member(const CommandError& error, std::string_view key) {
    // The result points into the error, so it is valid only while the error is neither changed nor
    // moved from.
    if (!error.data || !error.data->is_object()) return nullptr;
    const auto found = error.data->find(std::string(key));
    return found == error.data->end() ? nullptr : &*found;
}

const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// Accepts both integer forms that JSON values can hold: a signed 7 gives 7, while -1, 7.5, a text
// or a null pointer gives none.
std::optional<std::uint64_t> non_negative(const json::Value* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

bool is_text(const json::Value* value) {
    return value && value->is_string();
}

// Lets through short codes of lowercase letters and hyphens only: "too-long" passes, while "Too
// long", "e404" and an empty text do not.
bool is_reason(const std::string& reason) {
    return !reason.empty() && reason.size() <= kReasonBytes &&
           std::ranges::all_of(reason, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

CommandError channel_closed_error() {
    return CommandError("io", "channel closed");
}

// One run of apply_review; it keeps itself alive through the callbacks of its waits.
class ApplyRun : public std::enable_shared_from_this<ApplyRun> {
public:
    ApplyRun(std::shared_ptr<SharingService> sharing, AppHandle& app, account::SessionHandle session,
             managed::Replica replica, std::shared_ptr<const managed::ReviewPacket> review, ReviewStatusDone done)
        : sharing_(std::move(sharing)),
          app_(app),
          session_(std::move(session)),
          replica_(std::move(replica)),
          review_(std::move(review)),
          done_(std::move(done)) {}

    // The stored phase decides where the run begins, so starting again after the receipt was
    // stored does not send the request a second time.
    void start() {
        auto loaded = load();
        if (!loaded) return fail(std::move(loaded.error()));
        if (loaded->phase == managed::ReviewPhase::Applied || loaded->phase == managed::ReviewPhase::Complete) {
            return finish();
        }
        // The attempt is recorded before the request goes out. An interruption during the send
        // therefore leaves a trace in the store, and settle_failed_apply can tell a first attempt
        // from a later one.
        auto attempt =
            run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                return managed::mark_review_sent(store, review_->id, review_->identity.account);
            });
        if (!attempt) return fail(std::move(attempt.error()));
        app_.emit("sharing-changed");
        send(std::move(*attempt));
    }

private:
    // The other steps call this again after a wait and mostly use only its failure: if the entry
    // cannot be loaded any more, the run ends with that error.
    Checked<managed::ReviewApply> load() {
        return run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
            return managed::load_review(store, review_->id, review_->identity.account);
        });
    }
    // A run ends either here or in complete, the two places that call done_. A path must not go on
    // after calling it.
    void fail(CommandError error) { done_(std::unexpected(std::move(error))); }

    void send(managed::ReviewAttempt attempt) {
        // Shared by the reader, which fills it, and the answer callback, which takes the receipt
        // out.
        auto receipt = std::make_shared<std::optional<managed::ApplyReceipt>>();
        account::SharingReader read = [receipt](std::string_view body) {
            auto read = managed::read_apply_receipt(body);
            // A body that is not a receipt is refused here, which leaves the shared slot empty.
            if (!read) return false;
            *receipt = std::move(*read);
            return true;
        };
        // The stored bytes go out as they are, shared with the review rather than copied.
        call_sharing_text(session_, fmt::format("/decks/{}/apply", replica_.remote),
                          std::shared_ptr<const std::string>(review_, &review_->request), std::move(read),
                          [self = shared_from_this(), attempt = std::move(attempt),
                           receipt](std::expected<std::string, CommandError> answer) mutable {
                              if (!answer) return self->settle(std::move(attempt), std::move(answer.error()));
                              // The slot is dereferenced without a test, so a successful answer
                              // must mean that the reader has accepted a body.
                              self->record(std::move(**receipt));
                          });
    }

    void settle(managed::ReviewAttempt attempt, CommandError error) {
        // A failure to load replaces the send error, and nothing about the send is then recorded.
        if (auto loaded = load(); !loaded) return fail(std::move(loaded.error()));
        fail(settle_failed_apply(app_, session_, review_->identity, attempt, std::move(error)));
    }

    void record(managed::ApplyReceipt receipt) {
        if (review_->automatic_policy) return record_automatic(std::move(receipt));
        if (auto loaded = load(); !loaded) return fail(std::move(loaded.error()));
        auto recorded =
            run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                return managed::record_review_applied(store, *review_, receipt);
            });
        if (!recorded) return fail(std::move(recorded.error()));
        finish();
    }

    // An automatic review's receipt also moves the deck's file-sync state on, on the pool for
    // blocking work with a connection of its own.
    void record_automatic(managed::ApplyReceipt receipt) {
        // Without the shared state there is no store path for the job, so the run fails before any
        // work is queued.
        const auto shared = app_.states().get<Shared>();
        if (!shared) return fail(CommandError::internal());
        auto path = sharing_store_path(*shared);
        if (!path) return fail(std::move(path.error()));
        run_review_job(
            app_.runtime(), sharing_->review_signal,
            [path = std::move(*path), review = review_, receipt] { return record_receipt_job(path, *review, receipt); },
            [self = shared_from_this(), receipt](Checked<void> recorded) {
                auto loaded = self->load();
                if (!loaded) return self->fail(std::move(loaded.error()));
                // The stored receipt counts for more than the job's own result. If it equals the
                // server's, the run goes on even though the job reported an error; if the job
                // succeeded but another receipt is stored, the last line reports the mismatch.
                if (loaded->receipt && *loaded->receipt == receipt) return self->finish();
                if (!recorded) return self->fail(std::move(recorded.error()));
                self->fail(CommandError("invalid-response", "The saved receipt differs from the server response."));
            });
    }

    // The receipt is stored: read the deck back, place it and complete the entry.
    void finish() {
        // Sent before the deck is read back, so listeners can show the stored receipt while the
        // request is still running.
        app_.emit("sharing-changed");
        call_sharing_service(session_, fmt::format("/decks/{}", replica_.remote), std::monostate{},
                             [self = shared_from_this()](std::expected<json::Value, CommandError> answer) {
                                 self->place(std::move(answer));
                             });
    }

    // Both a deck and lost access can complete the entry. Any other error ends the run with the
    // entry not completed, and a later start then resumes from its stored phase.
    void place(std::expected<json::Value, CommandError> answer) {
        if (auto loaded = load(); !loaded) return fail(std::move(loaded.error()));
        if (answer) {
            auto placed = place_shared_deck(*sharing_, app_, session_, replica_.root, *answer, std::nullopt);
            if (!placed) return fail(std::move(placed.error()));
            // A placed deck completes the entry only under the caught-up rule, whereas removed
            // access below uses Always, because no further deck can arrive to catch up with.
            return complete(managed::CompletionRule::WhenCaughtUp);
        }
        if (answer.error().code != "access-removed") return fail(std::move(answer.error()));
        auto ended = run_guarded_step(app_, session_,
                                      [&](AppContext& context) { return mark_shared_access_ended(context, replica_); });
        if (!ended) return fail(std::move(ended.error()));
        complete(managed::CompletionRule::Always);
    }

    void complete(managed::CompletionRule rule) {
        auto completed =
            run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                return managed::complete_review(store, review_->id, review_->identity.account, rule,
                                                 review_wall_clock(app_));
            });
        // Applied while the local copy still catches up: the status shows it as refreshing.
        if (!completed && completed.error().code != "review-refreshing") return fail(std::move(completed.error()));
        app_.emit("sharing-changed");
        // The caller gets the status read from the store after completion, not a value built up
        // during the run.
        done_(review_apply_status(app_, session_, replica_, review_->id));
    }

    std::shared_ptr<SharingService> sharing_;
    // Held by reference while the run lives on through its callbacks, so the handle has to outlive
    // every pending wait.
    AppHandle& app_;
    account::SessionHandle session_;
    managed::Replica replica_;
    std::shared_ptr<const managed::ReviewPacket> review_;
    ReviewStatusDone done_;
};

}  // namespace

namespace review_apply_detail {

CommandError other_account_error() {
    return review_expired();
}

// Confirms that the open library and its stored replica are still the ones the review was made
// for. The root is compared first, before the replica is read; a missing replica or a different
// account, remote deck or path counts as expired, while a read error is passed on as it is.
Checked<void> check_context(AppContext& context, const managed::ReviewIdentity& review) {
    if (!managed::same_path(context.library.root, review.root)) return std::unexpected(review_expired());
    auto stored = read_replica(context, review.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || (*stored)->account != review.account || (*stored)->remote != review.remote ||
        !managed::same_path((*stored)->path, review.path)) {
        return std::unexpected(review_expired());
    }
    return {};
}

}  // namespace review_apply_detail

// The returned function refers to the runtime's clock, so it must not be called after the runtime
// is gone.
managed::WallClock review_wall_clock(AppHandle& app) {
    Clock& clock = app.runtime().clock();
    return [&clock] { return clock.wall_now(); };
}

// The step's body does nothing, so the result is whatever run_review_step itself refuses.
Checked<void> check_review_match(AppHandle& app, const account::SessionHandle& session,
                                 const managed::ReviewIdentity& review) {
    return run_review_step(app, session, review,
                           [](fernwick_core::sqlite::Connection&) -> managed::Result<void> { return {}; });
}

// If the waiter is gone, nobody would receive the reply, so the wake signal is raised instead. The
// result itself is dropped in that case, even if it is an error.
void deliver_review_job(OneShot<Checked<void>>::Sender reply, const std::weak_ptr<void>& waiter, WakeSignal& wake,
                        Checked<void> result) {
    if (waiter.expired()) {
        wake.signal();
        return;
    }
    reply.send(std::move(result));
}

// Runs the body on the blocking pool and hands its result to done through a one-shot channel. The
// callback is registered before the job is spawned, and the job ends in exactly one delivery,
// whether the body returns or throws.
void run_review_job(Runtime& runtime, std::shared_ptr<WakeSignal> wake, std::function<Checked<void>()> body,
                    std::function<void(Checked<void>)> done) {
    auto [reply, answer] = OneShot<Checked<void>>::make();
    // Lives as long as somebody waits for the answer.
    auto waiter = std::make_shared<bool>(true);
    // After this function returns, the callback is the only owner of the waiter. When the callback
    // is dropped, the job's weak pointer expires, which is how deliver_review_job notices.
    answer
        .receive(runtime,
                 [waiter, done = std::move(done)](std::expected<Checked<void>, NoReply> got) {
                     // The sender went away without a reply, which is reported like any other
                     // failure so that done still runs.
                     if (!got) return done(std::unexpected(channel_closed_error()));
                     done(std::move(*got));
                 })
        .detach();
    // Behind a shared pointer the sender can be moved out of a lambda that is not mutable, and the
    // lambda stays copyable.
    auto held = std::make_shared<OneShot<Checked<void>>::Sender>(std::move(reply));
    runtime.spawn_blocking([held, watch = std::weak_ptr<void>(waiter), wake = std::move(wake), body = std::move(body)] {
        Checked<void> result;
        // An exception becomes an error result, so that the delivery below still takes place and
        // the waiting side is not left without an answer.
        try {
            result = body();
        } catch (const std::exception& failure) {
            result = std::unexpected(CommandError("io", failure.what()));
        } catch (...) {
            result = std::unexpected(CommandError("io", "unknown failure"));
        }
        deliver_review_job(std::move(*held), watch, *wake, std::move(result));
    });
}

// Opens a connection of its own because it runs on the blocking pool, apart from the steps that
// use the session's store. Errors from opening and from recording both pass through
// review_expired_error.
Checked<void> record_receipt_job(const std::filesystem::path& store, const managed::ReviewPacket& review,
                                 const managed::ApplyReceipt& receipt) {
    auto connection = managed::open_shared_store(store);
    if (!connection) return std::unexpected(review_expired_error(std::move(connection.error())));
    if (auto recorded = managed::record_review_applied(*connection, review, receipt); !recorded) {
        return std::unexpected(review_expired_error(std::move(recorded.error())));
    }
    return {};
}

void apply_review(std::shared_ptr<SharingService> sharing, AppHandle& app, account::SessionHandle session,
                  managed::Replica replica, std::shared_ptr<const managed::ReviewPacket> review,
                  ReviewStatusDone done) {
    // The run has to be owned by a shared pointer before start is called, as its steps use
    // shared_from_this. No reference is kept here; the pending callbacks hold the run.
    std::make_shared<ApplyRun>(std::move(sharing), app, std::move(session), std::move(replica), std::move(review),
                               std::move(done))
        ->start();
}

// --- Settling a failed send ------------------------------------------------------------------------------

std::optional<std::string> definite_refusal_code(const CommandError& error) {
    // A refusal needs a server code, a status and a request id together, so a failure on the way
    // to the server is not taken for one. Status 409 with all three gives the code; status 500
    // gives none, as it does not tell whether the request took effect.
    const auto* code = data_member(error, "server_code");
    const auto status = non_negative(data_member(error, "status"));
    if (!is_text(code) || !status || !is_text(data_member(error, "request_id"))) return std::nullopt;
    static constexpr std::uint64_t kDefinite[] = {400, 403, 404, 409, 413, 422};
    if (std::ranges::find(kDefinite, *status) == std::end(kDefinite)) return std::nullopt;
    return code->get<std::string>();
}

// Status 410 is missing from the definite refusals above, so this case pauses the review instead
// of refusing it.
bool has_review_expired(const CommandError& error) {
    const auto* code = data_member(error, "server_code");
    return non_negative(data_member(error, "status")) == 410u && is_text(code) &&
           code->get_ref<const std::string&>() == "REVIEW_EXPIRED" && is_text(data_member(error, "request_id"));
}

json::Value copy_card_reasons(const json::Value& cards) {
    json::Value kept = json::Value::array();
    if (!cards.is_array()) return kept;
    // The limit applies to the entries looked at, not to those kept. Of 150 cards with 10
    // malformed ones among the first 100, 90 are kept.
    const std::size_t walked = std::min(cards.size(), kCardsKept);
    for (std::size_t i = 0; i < walked; ++i) {
        const json::Value& card = cards[i];
        const auto* id = member(card, "id");
        const auto* reason = member(card, "reason");
        if (!is_text(id) || !is_text(reason)) continue;
        if (!fernwick_core::model::validate_id(id->get_ref<const std::string&>())) continue;
        if (!is_reason(reason->get_ref<const std::string&>())) continue;
        // Only these two members are copied, so anything else the server sent with a card is left
        // behind.
        kept.push_back(json::Value{{"id", *id}, {"reason", *reason}});
    }
    return kept;
}

// Builds a small summary from the server's details, dropping each value of the wrong type or range
// on its own. If nothing is left, the result is none rather than an empty object.
std::optional<json::Value> limit_details(const CommandError& error) {
    const auto* details = data_member(error, "details");
    if (!details || !details->is_object()) return std::nullopt;
    json::Value summary = json::Value::object();
    for (const std::string_view key : {"count", "limit", "bytes"}) {
        const auto value = non_negative(member(*details, key));
        if (value && *value < kServiceIntegerBound) summary[std::string(key)] = *value;
    }
    if (const auto* cards = member(*details, "cards"); cards && cards->is_array()) {
        const std::uint64_t listed = cards->size();
        summary["cards"] = copy_card_reasons(*cards);
        const auto total = non_negative(member(*details, "cards_total"));
        // The total is never lower than the number of cards listed. With 150 listed, a total of
        // 500 stays 500, while 120, a missing total or one at the bound gives 150.
        summary["cards_total"] = total && *total < kCardsTotalBound ? std::max(*total, listed) : listed;
    }
    if (summary.empty()) return std::nullopt;
    return summary;
}

// Returns the error to report: the given one, or the store's if recording the outcome fails.
CommandError settle_failed_apply(AppHandle& app, const account::SessionHandle& session,
                                 const managed::ReviewIdentity& review, const managed::ReviewAttempt& attempt,
                                 CommandError error) {
    const auto code = definite_refusal_code(error);
    const auto* details = data_member(error, "details");
    const auto* outcome = details ? member(*details, "review_outcome") : nullptr;
    const auto* kind = outcome && outcome->is_object() ? member(*outcome, "kind") : nullptr;
    const auto* operation = outcome && outcome->is_object() ? member(*outcome, "operation_id") : nullptr;
    // Confirmed means that the server names this very operation as refused. An outcome for another
    // operation id does not count.
    const bool confirmed = code && is_text(kind) && kind->get_ref<const std::string&>() == "refused" &&
                           is_text(operation) && operation->get_ref<const std::string&>() == attempt.id;

    // Starts out as success, so an error that is neither a refusal nor an expiry leaves the entry
    // as it is and is only reported.
    Checked<void> recorded;
    // On a first attempt a definite refusal is enough. On a later one an earlier send may already
    // have been applied, so the refusal is recorded only if the server confirms it for this
    // operation.
    if (code && (confirmed || attempt.attempt == 1)) {
        recorded = run_review_step(app, session, review, [&](fernwick_core::sqlite::Connection& store) {
            return managed::refuse_review(store, attempt, *code, limit_details(error), confirmed,
                                         review_wall_clock(app));
        });
    } else if (has_review_expired(error)) {
        recorded = run_review_step(app, session, review, [&](fernwick_core::sqlite::Connection& store) {
            return managed::pause_review(store, attempt.id, attempt.account);
        });
    }
    // A failed store step takes precedence over the send error, and no change is announced.
    if (!recorded) return std::move(recorded.error());
    app.emit("sharing-changed");
    return error;
}

}  // namespace fernwick::sharing
