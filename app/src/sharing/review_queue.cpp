/*
 * Moves a stored review from the queue to the point where apply_review takes over.
 * advance_review_apply loads and validates the stored row and payload on a worker, then uses the
 * phase to report the status, apply at once or start a ControlRun. That run holds a sharing permit
 * while it updates the store, looks for unsent live work and admits the review, and releases it
 * before applying. admit_review asks the service for an operation id and rebuilds the packet
 * around it. Account and deck can change during a wait, so they are checked again before its
 * result is used.
 */
#include "fernwick/sharing/review_queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review_apply_status.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

constexpr std::uint64_t kLatestExpiry = managed::kMaxServiceInteger;
constexpr std::string_view kInvalidIntent = "invalid stored review intent";

managed::ManagedError unknown_outcome() {
    return managed::ManagedError{managed::ManagedError::ReviewUnknown{}};
}

CommandError job_failure(const JobFailure& failure) {
    return CommandError("io", failure.message);
}

// What the unsent-work check of a control call found.
struct UnsentCheck {
    // `clear` lets the review go on. `unsent` means live changes were found, `silent` that no
    // answer came in time, `failed` that the check returned an error.
    enum class Outcome { clear, unsent, silent, failed };
    Outcome outcome = Outcome::clear;
    // Set for `clear` and `unsent`, where the live store gave an answer.
    std::optional<json::Value> status;
    // Set for `failed` only; after_unsent_check relies on that when it dereferences it.
    std::optional<CommandError> error;
};

// One run of control_review_apply; it keeps itself alive through the callbacks of its waits.
class ControlRun : public std::enable_shared_from_this<ControlRun> {
public:
    ControlRun(ControlRequest request, std::shared_ptr<SharingService> sharing, AppHandle& app,
               account::SessionHandle session, managed::Replica replica,
               std::shared_ptr<const managed::ReviewPacket> review, ReviewStatusDone done)
        : request_(request),
          sharing_(std::move(sharing)),
          app_(app),
          session_(std::move(session)),
          replica_(std::move(replica)),
          review_(std::move(review)),
          done_(std::move(done)) {}

    // Needs a run that is already owned by a shared_ptr, because of shared_from_this. The steps
    // follow as store_step, after_store_step, check_unsent_work and after_unsent_check. A path
    // ends either in fail or in apply_review, so `done_` is used once.
    void start() {
        sharing_->sharing_semaphore
            .acquire(app_.runtime(), sharing_->timings.permit_wait,
                     [self = shared_from_this()](Semaphore::Acquired permit) {
                         if (!permit) {
                             if (permit.error() == SemaphoreError::closed) return self->fail(semaphore_closed_error());
                             return self->fail(CommandError("busy", "Shared decks are syncing. Try applying again."));
                         }
                         self->permit_.emplace(std::move(*permit));
                         self->store_step();
                     })
            .detach();
    }

private:
    // Ends the run. The permit goes first, so that work started from `done_` does not find it
    // still taken; the reset does nothing when no permit was acquired.
    void fail(CommandError error) {
        permit_.reset();
        done_(std::unexpected(std::move(error)));
    }

    void store_step() {
        const auto& id = review_->id;
        const auto& account = review_->identity.account;
        switch (request_.kind) {
            // Enqueuing runs as a job and its result comes back through a callback, while the
            // other two kinds run in place and hand their result straight on. That is why this
            // lambda owns the path and the clock and shares the packet, where the others borrow
            // locals by reference.
            case ControlRequest::Kind::Ready: {
                const auto shared = app_.states().get<Shared>();
                if (!shared) return fail(CommandError::internal());
                auto path = sharing_store_path(*shared);
                if (!path) return fail(std::move(path.error()));
                return run_review_job(
                    app_.runtime(), sharing_->review_signal,
                    [path = std::move(*path), review = review_, wall = review_wall_clock(app_)]() -> Checked<void> {
                        if (auto queued = enqueue_review_apply(path, *review, wall); !queued) {
                            return std::unexpected(review_expired_error(std::move(queued.error())));
                        }
                        return {};
                    },
                    [self = shared_from_this()](Checked<void> queued) { self->after_store_step(std::move(queued)); });
            }
            case ControlRequest::Kind::Resume:
                // The control revision is the one advance_review_apply read with the row, so the
                // store is told which state the decision to resume was based on.
                return after_store_step(
                    run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                        return managed::resume_review(store, id, account, request_.control_revision);
                    }));
            // Confirms that the row still waits for admission. The run may have waited for its
            // permit since the row was loaded, and the row can have moved on meanwhile.
            case ControlRequest::Kind::Admission:
                return after_store_step(
                    run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                        return check_review_admission(store, id, account);
                    }));
        }
    }

    void after_store_step(Checked<void> stored) {
        // Comes before `stored` is looked at: if the account or deck no longer matches, that is
        // the answer, even when the store step failed as well.
        if (auto matching = check_review_match(app_, session_, review_->identity); !matching) {
            return fail(std::move(matching.error()));
        }
        if (!stored) return fail(std::move(stored.error()));
        app_.emit("sharing-changed");
        check_unsent_work();
    }

    // Counts the deck's live work kept on this PC; the first of the answer and the time limit wins.
    // The limit runs while the live store could answer, not while its thread is still opening it:
    // the first opening of a large store on a cold disk takes longer than the limit, and a queued
    // review cancelled for that would be lost under its id. An opening that outlasts the longest
    // wait (a hung disk) counts as a check that did not answer, and the permit goes with it.
    void check_unsent_work() {
        auto wait = std::make_shared<UnsentWait>();
        wait->give_up_at = app_.runtime().clock().now() + sharing_->timings.unsent_work_longest;
        // Armed before the question is asked, because the answer cancels `wait->timer` and might
        // come at once.
        arm_unsent_limit(wait, sharing_->timings.unsent_work_check);
        auto self = shared_from_this();
        deck_unsent_work(app_, replica_.account, replica_.remote, [self, wait](SharingOutcome status) {
            // `exchange` returns the old value, so the side that gets false has won and goes on,
            // and the other returns. Without this, after_unsent_check could run twice and use
            // `done_` a second time.
            if (wait->decided.exchange(true)) return;
            self->app_.runtime().clock().cancel(wait->timer);
            if (!status) {
                return self->after_unsent_check(
                    UnsentCheck{UnsentCheck::Outcome::failed, std::nullopt, std::move(status.error())});
            }
            const bool unsent = has_unsent_changes(*status, 0);
            self->after_unsent_check(UnsentCheck{unsent ? UnsentCheck::Outcome::unsent : UnsentCheck::Outcome::clear,
                                                 std::move(*status), std::nullopt});
        });
    }

    // Shared by the answer callback and the time limit, which can race each other, hence the
    // atomics. `give_up_at` is set before either of them exists and is not changed afterwards.
    struct UnsentWait {
        std::atomic<bool> decided{false};
        std::atomic<Clock::TimerId> timer{0};
        SteadyTime give_up_at;
    };

    void arm_unsent_limit(const std::shared_ptr<UnsentWait>& wait, Duration limit) {
        wait->timer = app_.runtime().after(limit, [self = shared_from_this(), wait] {
            // An answer can arrive between this look and the re-arming below and cancel only the
            // old timer, leaving the new one running. That one then finds `decided` set and ends
            // here.
            if (wait->decided) return;
            const auto left = wait->give_up_at - self->app_.runtime().clock().now();
            if (const auto storage = self->app_.states().get<LiveStorage>();
                storage && storage->opening() && left > Duration::zero()) {
                // The last stretch is cut to the time left: with a check limit of 5 seconds and 3
                // seconds left, the next limit is 3 seconds. Once nothing is left, the check
                // counts as silent even if the store is still opening.
                return self->arm_unsent_limit(wait, std::min(self->sharing_->timings.unsent_work_check, left));
            }
            if (wait->decided.exchange(true)) return;
            self->after_unsent_check(UnsentCheck{UnsentCheck::Outcome::silent, std::nullopt, std::nullopt});
        });
    }

    // `silent` and `failed` hold the review back just as `unsent` does: it goes on only after a
    // clear answer.
    void after_unsent_check(UnsentCheck check) {
        const auto& id = review_->id;
        const auto& account = review_->identity.account;
        if (check.outcome != UnsentCheck::Outcome::clear) {
            auto held =
                run_review_step(app_, session_, review_->identity, [&](fernwick_core::sqlite::Connection& store) {
                    // A Ready review is cancelled. Resume and Admission start from a Sent or
                    // Applied row, so there the review is paused instead; a paused Sent one can be
                    // taken up again through advance_review_apply with `resume` set.
                    return request_.kind == ControlRequest::Kind::Ready
                               ? managed::cancel_review(store, id, account, review_wall_clock(app_))
                               : managed::pause_review(store, id, account);
                });
            // When the store cannot record the cancel or pause, that error is reported in place of
            // the reason for it.
            if (!held) return fail(std::move(held.error()));
            app_.emit("sharing-changed");
            switch (check.outcome) {
                case UnsentCheck::Outcome::unsent: {
                    CommandError unsent("unsent-changes",
                                        "Finish or recover the changes kept on this PC before applying this file.");
                    // The live status travels with the error, so the caller gets the details of
                    // what is unsent.
                    unsent.data = std::move(check.status);
                    return fail(std::move(unsent));
                }
                case UnsentCheck::Outcome::silent:
                    return fail(CommandError("busy", "The changes kept on this PC could not be checked yet."));
                // Only `failed` gets here, since `clear` was ruled out above, so the error is set.
                default:
                    return fail(std::move(*check.error));
            }
        }
        // This is the store's admit_review, not the function of the same name further down, which
        // calls the service. The permit is still held, so the store step, the check for unsent
        // work and this admission fall within one hold of it.
        auto cleared = run_review_step(
            app_, session_, review_->identity,
            [&](fernwick_core::sqlite::Connection& store) { return managed::admit_review(store, id, account); });
        if (!cleared) return fail(std::move(cleared.error()));
        // apply_review starts without this run's permit. `done_` is moved into it, so nothing
        // after this call may use fail.
        permit_.reset();
        apply_review(sharing_, app_, session_, replica_, review_, std::move(done_));
    }

    ControlRequest request_;
    std::shared_ptr<SharingService> sharing_;
    // A plain reference, unlike the shared members around it, so the app handle has to outlive the
    // waits of the run.
    AppHandle& app_;
    account::SessionHandle session_;
    managed::Replica replica_;
    std::shared_ptr<const managed::ReviewPacket> review_;
    ReviewStatusDone done_;
    std::optional<Semaphore::Permit> permit_;
};

}  // namespace

// Tells whether the deck is still the one the review was started for, with no leave or
// stop-sharing request open. The replica is read again from the context, because the one passed in
// may date from before a wait.
Checked<void> check_admission(AppHandle& app, const account::SessionHandle& session, const managed::Replica& replica) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<void> {
        // The helper's own error is dropped on purpose of the answer: for a review, a switched
        // library simply means that it has expired.
        if (!require_same_library(replica.root, context.library.root)) return std::unexpected(review_expired());
        auto stored = read_replica(context, replica.local);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored) return std::unexpected(not_shared_error());
        if ((*stored)->account != session.account_id || (*stored)->remote != replica.remote ||
            !managed::same_path((*stored)->path, replica.path)) {
            return std::unexpected(review_expired());
        }
        auto retention = read_open_retention(context, replica.local);
        if (!retention) return std::unexpected(std::move(retention.error()));
        if (*retention) {
            return std::unexpected(
                CommandError("leaving-deck", "this shared deck is finishing a leave or stop-sharing request"));
        }
        return {};
    });
}

namespace {

// A status that is not an object, or has no string `state`, counts as not complete, so
// advance_review_apply goes on to load the row instead of stopping there.
bool is_complete(const json::Value& status) {
    if (!status.is_object()) return false;
    const auto state = status.find("state");
    return state != status.end() && state->is_string() && state->get_ref<const std::string&>() == "complete";
}

}  // namespace

// Takes a path and opens its own connection, so a worker can run it without the app context.
managed::Result<void> enqueue_review_apply(const std::filesystem::path& store, const managed::ReviewPacket& review,
                                           const managed::WallClock& clock) {
    auto connection = managed::open_shared_store(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return managed::enqueue_review(*connection, review, clock);
}

managed::Result<void> check_review_admission(fernwick_core::sqlite::Connection& store, std::string_view id,
                                             std::string_view account) {
    auto review = managed::load_review(store, id, account);
    if (!review) return std::unexpected(std::move(review.error()));
    const bool unsettled = review->phase == managed::ReviewPhase::Ready ||
                           review->phase == managed::ReviewPhase::Sent ||
                           review->phase == managed::ReviewPhase::Applied;
    // The row must be unsettled, not paused and still in need of admission. A Sent row whose
    // `admission_required` is already false gives the unknown-outcome error, since there is
    // nothing left to admit.
    if (!unsettled || review->paused || !review->admission_required) return std::unexpected(unknown_outcome());
    return {};
}

// Returns before the outcome is known when the run has to wait. After that only the pending
// callbacks own the run, and the result comes through `done`.
void control_review_apply(ControlRequest request, std::shared_ptr<SharingService> sharing, AppHandle& app,
                          account::SessionHandle session, managed::Replica replica,
                          std::shared_ptr<const managed::ReviewPacket> review, ReviewStatusDone done) {
    std::make_shared<ControlRun>(request, std::move(sharing), app, std::move(session), std::move(replica),
                                 std::move(review), std::move(done))
        ->start();
}

// --- Admission ------------------------------------------------------------------------------------------

managed::Result<managed::ReviewPacket> prepare_admitted_request(const managed::ReviewPacket& review,
                                                                const std::string& operation_id) {
    // Only the operation id is replaced; the other members of the stored request are carried over
    // as parsed.
    auto request = json::parse_value(review.request);
    if (!request) return std::unexpected(managed::ManagedError{managed::ManagedError::Metadata{request.error()}});
    // Setting a key on a JSON array or string would throw, so such a request is turned into an
    // error first.
    if (!request->is_object()) return std::unexpected(managed::ManagedError::invalid(managed::kInvalidReviewEncoding));
    (*request)["operation_id"] = operation_id;
    // The packet is built anew from the edited text instead of changing `review.request` in place,
    // so what the validation takes from the text agrees with the new id.
    auto admitted =
        managed::validate_review_payload(review.identity, json::to_text(*request), review.candidate, review.base);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    // The validation above is not given the policy, so an automatic review has to be checked
    // against it separately.
    if (review.automatic_policy)
        return managed::check_file_sharing_policy(std::move(*admitted), *review.automatic_policy);
    return admitted;
}

// Works in two waits: the service call that issues the operation id, then a worker that rebuilds
// the packet with it. check_admission runs after each, and `done` receives the rebuilt packet,
// while the one passed in stays unchanged.
void admit_review(std::shared_ptr<const managed::ReviewPacket> review, AppHandle& app, account::SessionHandle session,
                  managed::Replica replica, AdmittedDone done) {
    const auto path =
        fmt::format("/decks/{}/{}", replica.remote, review->automatic_policy ? "sync-admit" : "review-admit");
    auto issued = std::make_shared<std::optional<account::IssuedReview>>();
    // The reader and the completion callback share `issued`. An answer that cannot be read returns
    // false and leaves it empty, so the callback may dereference it only after `sent` has proved
    // to be a success.
    account::SharingReader read = [issued](std::string_view body) {
        auto record = account::read_issued_review(body);
        if (!record) return false;
        *issued = std::move(*record);
        return true;
    };
    // The shared_ptr to the text is an aliasing one: it points at `request` but keeps the whole
    // packet alive, so the text need not be copied for the call.
    call_sharing_text(
        session, path, std::shared_ptr<const std::string>(review, &review->request), std::move(read),
        [review, &app, session, replica, issued,
         done = std::move(done)](std::expected<std::string, CommandError> sent) {
            // The deck is checked before the service's answer, so an expired review or a deck
            // being left is reported even if the call failed too.
            if (auto checked = check_admission(app, session, replica); !checked) {
                return done(std::unexpected(std::move(checked.error())));
            }
            if (!sent) return done(std::unexpected(std::move(sent.error())));
            const auto expires = (*issued)->expires_at;
            // An expiry of 0 or one above kLatestExpiry is treated as an incomplete answer. It is
            // only range-checked here, not compared with the clock.
            if (expires < 1 || expires > kLatestExpiry) return done(std::unexpected(incomplete_share_error()));
            run_blocking(
                app.runtime(),
                [review, operation = (*issued)->operation_id] { return prepare_admitted_request(*review, operation); },
                [&app, session, replica, done](std::expected<managed::Result<managed::ReviewPacket>, JobFailure> job) {
                    if (auto checked = check_admission(app, session, replica); !checked) {
                        return done(std::unexpected(std::move(checked.error())));
                    }
                    if (!job) return done(std::unexpected(job_failure(job.error())));
                    if (!*job) return done(std::unexpected(review_expired_error(std::move(job->error()))));
                    done(std::move(**job));
                });
        });
}

// --- Advancing ------------------------------------------------------------------------------------------

managed::Result<LoadedReview> load_review_for_advance(const std::filesystem::path& store, const std::string& id,
                                                      const std::string& account) {
    auto connection = managed::open_shared_store(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto row = managed::read_review_apply_row(*connection, id, account);
    if (!row) return std::unexpected(std::move(row.error()));
    auto payload = managed::read_review_payload(*connection, id);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // The stored payload goes through validation again instead of being used as read, and an
    // automatic review through its policy check as well.
    auto packet = managed::validate_review_payload(row->identity, std::move(payload->request),
                                                   std::move(payload->candidate), std::move(payload->base));
    if (!packet) return std::unexpected(std::move(packet.error()));
    if (row->automatic_policy) {
        packet = managed::check_file_sharing_policy(std::move(*packet), *row->automatic_policy);
        if (!packet) return std::unexpected(std::move(packet.error()));
    }
    // The row's id and operations were not given to the validation, so comparing them with the
    // packet shows whether row and payload belong together. A mismatch is reported as an invalid
    // intent.
    if (packet->id != row->id || packet->operations != row->operations) {
        return std::unexpected(managed::ManagedError::invalid(kInvalidIntent));
    }
    return LoadedReview{std::move(*row), std::move(*packet)};
}

void advance_review_apply(std::string id, std::shared_ptr<SharingService> sharing, AppHandle& app,
                          account::SessionHandle session, managed::Replica replica, bool resume,
                          ReviewStatusDone done) {
    // An error or a completed review is answered straight away, without loading the payload.
    auto status = review_apply_status(app, session, replica, id);
    if (!status || is_complete(*status)) return done(std::move(status));
    const auto shared = app.states().get<Shared>();
    if (!shared) return done(std::unexpected(CommandError::internal()));
    auto path = sharing_store_path(*shared);
    if (!path) return done(std::unexpected(std::move(path.error())));
    run_blocking(
        app.runtime(),
        [path = std::move(*path), id, account = session.account_id] {
            return load_review_for_advance(path, id, account);
        },
        [id, sharing = std::move(sharing), &app, session, replica, resume,
         done = std::move(done)](std::expected<managed::Result<LoadedReview>, JobFailure> job) mutable {
            // The review may have completed while the worker was loading it, so the status is read
            // again and goes ahead of the load's own result.
            auto again = review_apply_status(app, session, replica, id);
            if (!again || is_complete(*again)) return done(std::move(again));
            if (!job) return done(std::unexpected(job_failure(job.error())));
            if (!*job) return done(std::unexpected(review_expired_error(std::move(job->error()))));
            auto& [entry, packet] = **job;
            auto review = std::make_shared<const managed::ReviewPacket>(std::move(packet));
            // Moves the captured state and `done` away, so it may be called only once; each branch
            // below returns right after using it.
            const auto control = [&](ControlRequest request) {
                control_review_apply(request, std::move(sharing), app, std::move(session), std::move(replica),
                                     std::move(review), std::move(done));
            };
            switch (entry.phase) {
                // Goes through the enqueue step whatever `paused` and `resume` say; those two
                // matter only for a Sent row.
                case managed::ReviewPhase::Ready:
                    return control({ControlRequest::Kind::Ready, 0});
                case managed::ReviewPhase::Sent:
                    // A paused row moves on only when the caller asks for it. With `resume` true
                    // and a control revision of 4 this starts a run with {Resume, 4}; with
                    // `resume` false it just reports the status.
                    if (entry.paused) {
                        if (resume) return control({ControlRequest::Kind::Resume, entry.control_revision});
                        return done(review_apply_status(app, session, replica, id));
                    }
                    [[fallthrough]];
                case managed::ReviewPhase::Applied:
                    // A row that still needs admission goes through a ControlRun, with its permit
                    // and check for unsent work. One that does not is handed to apply_review
                    // directly.
                    if (entry.admission_required) return control({ControlRequest::Kind::Admission, 0});
                    return apply_review(std::move(sharing), app, std::move(session), std::move(replica),
                                        std::move(review), std::move(done));
                // The remaining phases leave nothing to advance here, so the caller gets the
                // current status.
                default:
                    return done(review_apply_status(app, session, replica, id));
            }
        });
}

}  // namespace fernwick::sharing
