/*
 * Runs a background loop that moves queued file reviews forward one at a time and looks for
 * automatic reviews in between. A cycle starts with an apply pass if the retry deadline has come,
 * goes on to the automatic pass, and then waits for an account change, a signal or the deadline.
 * The apply pass picks a review from the store in a blocking job, checks that nothing moved
 * meanwhile, and advances it. Its outcome sets the next deadline. Callbacks hold weak pointers and
 * a cycle number, so that work begun for an earlier account state cannot touch the current one.
 */
#include "fernwick/sharing/review_apply_worker.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review/automatic_review.hpp"
#include "fernwick/sharing/review/held_review.hpp"
#include "fernwick/sharing/review/review_watch.hpp"
#include "fernwick/sharing/review_queue.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/managed/review_history.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing {

namespace managed = fernwick_core::managed;

namespace {

// The pause between two apply passes when the first one got a step done.
constexpr auto kAfterStep = std::chrono::seconds(10);

}  // namespace

// Takes turns through the queue instead of starting at its head each time. With ids a, b, c and
// `after` b, the index is (1 + 1) % 3 = 2, so c is picked; after c it is (2 + 1) % 3 = 0, back to
// a. If `after` has left the queue, the first id is picked.
managed::Result<std::optional<PickedReview>> pick_next_review_apply(const std::filesystem::path& store,
                                                                    const std::filesystem::path& root,
                                                                    const std::string& account,
                                                                    const std::optional<std::string>& after) {
    auto connection = managed::open_shared_store(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto ids = managed::queued_review_ids(*connection, root, account);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Must come before the modulo below, which would divide by zero for an empty queue.
    if (ids->empty()) return std::nullopt;
    std::size_t chosen = 0;
    if (after) {
        const auto found = std::ranges::find(*ids, *after);
        if (found != ids->end()) chosen = static_cast<std::size_t>(found - ids->begin() + 1) % ids->size();
    }
    auto review = managed::load_review(*connection, (*ids)[chosen], account);
    if (!review) return std::unexpected(std::move(review.error()));
    return PickedReview{(*ids)[chosen], std::move(*review)};
}

// The position counts only for the folder and account it was recorded under; for any other pair
// the queue is read from its start.
std::optional<std::string> review_apply_start(const std::optional<ReviewApplyCursor>& cursor,
                                              const std::filesystem::path& root, std::string_view account) {
    if (!cursor || !managed::same_path(cursor->root, root) || cursor->account != account) return std::nullopt;
    return cursor->id;
}

// These two codes mean that the work was overtaken or called off, so they yield no line; other
// errors do.
std::optional<std::string> observation_failure_line(const CommandError& error) {
    if (error.code == "cancelled" || error.code == "review-expired") return std::nullopt;
    return "fernwick: file sharing observation failed: " + error.message;
}

// True means a step was done, so the next pass follows in ten seconds. False means there is
// nothing to do: no deadline is left, and the worker rests until something else wakes it. An error
// retries after a wait that grows with repeated failures.
void next_apply_retry(ApplyRetry& retry, const ApplyPassOutcome& outcome, SteadyTime now, std::uint8_t random_byte) {
    if (outcome) {
        retry.deadline = *outcome ? std::optional<SteadyTime>(now + kAfterStep) : std::nullopt;
        retry.backoff = review::kFirstBackoffSeconds;
        return;
    }
    // The wait uses the backoff as it stands, and doubling comes afterwards. Starting from f,
    // successive failures use f, 2f, 4f and so on up to the longest value, and a pass without an
    // error returns it to f.
    const auto wait = review::failure_wait_seconds(retry.backoff, outcome.error(), random_byte);
    retry.deadline = now + std::chrono::seconds(wait);
    retry.backoff = std::min(retry.backoff * 2, review::kLongestBackoffSeconds);
}

namespace {

using PassDone = std::function<void(ApplyPassOutcome)>;

class ReviewApplyWorker : public std::enable_shared_from_this<ReviewApplyWorker> {
public:
    ReviewApplyWorker(AppHandle& app, std::shared_ptr<SharingService> sharing,
                      std::shared_ptr<account::AccountService> online, std::function<std::uint8_t()> random_byte)
        : app_(app), sharing_(std::move(sharing)), online_(std::move(online)),
          reader_(online_->generation_watch().subscribe()), random_byte_(std::move(random_byte)) {}

    // A deadline of now makes the first cycle begin with an apply pass. The spawned task holds a
    // weak pointer, so it does nothing if the worker is gone by then.
    void start() {
        reader_.read();
        {
            std::lock_guard lock(mutex_);
            retry_.deadline = now();
        }
        app_.runtime().spawn([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->cycle();
        });
    }

private:
    Runtime& runtime() { return app_.runtime(); }
    SteadyTime now() { return runtime().clock().now(); }

    // Each cycle has a number; the callbacks of an abandoned cycle find another one current and
    // do nothing.
    bool current(std::uint64_t cycle) {
        // Takes the mutex itself, so it must not be called with mutex_ held.
        std::lock_guard lock(mutex_);
        return cycle == cycle_;
    }
    // The cycle may have been replaced between starting a wait and storing its handle. Such a late
    // handle is dropped here, so it cannot overwrite one that belongs to the newer cycle.
    void keep(std::uint64_t cycle, WaitHandle wait, bool account_wait) {
        std::lock_guard lock(mutex_);
        if (cycle != cycle_) return;
        (account_wait ? account_wait_ : wait_) = std::move(wait);
    }

    void cycle() {
        std::uint64_t cycle = 0;
        // Declared outside the locked block so that the old handles are destroyed after the mutex
        // is released.
        WaitHandle dropped_wait;
        WaitHandle dropped_account_wait;
        {
            std::lock_guard lock(mutex_);
            cycle = ++cycle_;
            dropped_wait = std::move(wait_);
            dropped_account_wait = std::move(account_wait_);
        }
        const auto stamp = reader_.read();
        std::optional<CommandError> cache_failure;
        {
            // Cached entries belong to one account stamp and are cleared when it differs. If the
            // lock cannot be had, the cache stays untouched and the cycle goes on; the error is
            // reported further down.
            auto watch = sharing_->review_watch.lock();
            if (!watch) {
                cache_failure = poisoned_task_error();
            } else if ((*watch)->stamp != stamp) {
                (*watch)->entries.clear();
                (*watch)->cursor.reset();
                (*watch)->stamp = stamp;
            }
        }
        // The account watch races the cycle's work.
        keep(cycle,
             reader_.changed(runtime(),
                             [weak = weak_from_this(), cycle](bool) {
                                 if (const auto self = weak.lock()) self->account_moved(cycle);
                             }),
             true);
        if (cache_failure) app_.report("fernwick: file review cache failed: " + cache_failure->message);
        bool due = false;
        {
            std::lock_guard lock(mutex_);
            // Without a deadline the apply pass is skipped, and the cycle goes straight to the
            // automatic pass.
            due = retry_.deadline && now() >= *retry_.deadline;
        }
        if (due) {
            apply_pass(cycle, [weak = weak_from_this(), cycle](ApplyPassOutcome outcome) {
                const auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->mutex_);
                    // Checked under the same lock as the updates below, so an outdated pass can
                    // neither release the permit of a newer one nor change its retry state.
                    if (cycle != self->cycle_) return;
                    self->permit_.reset();
                    next_apply_retry(self->retry_, outcome, self->now(), self->random_byte_());
                }
                // Called after the lock is released, and also after a failed apply pass: one kind
                // of work does not hold up the other.
                self->automatic_pass(cycle);
            });
        } else {
            automatic_pass(cycle);
        }
    }

    // The account state changed or the account service is gone while the cycle worked or waited.
    // The cycle's work is abandoned where it stands: its callbacks find another cycle current and
    // the permit of its apply pass goes back.
    void account_moved(std::uint64_t cycle) {
        // An unread change takes precedence over closing, so a last change still gets its cycle.
        // When the watch is closed with nothing unread, no further cycle is spawned and the loop
        // ends.
        const bool gone = !reader_.has_changed() && reader_.closed();
        WaitHandle dropped_wait;
        WaitHandle dropped_account_wait;
        {
            std::lock_guard lock(mutex_);
            // The same move can be noticed twice, by the account watch and by wait_for_next. The
            // first caller raises the number, and the second stops here.
            if (cycle != cycle_) return;
            ++cycle_;
            permit_.reset();
            dropped_wait = std::move(wait_);
            dropped_account_wait = std::move(account_wait_);
            // Failures met under the previous account state should not slow down the new one, so
            // it starts with the shortest backoff and an immediate pass.
            retry_.backoff = review::kFirstBackoffSeconds;
            retry_.deadline = now();
        }
        if (!gone) cycle_later();
    }

    // The next cycle runs as a task of its own: the current one may be inside a callback.
    void cycle_later() {
        runtime().spawn([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->cycle();
        });
    }

    // The second callback lets the running review ask whether its cycle still counts. A failure
    // here is at most reported; it leaves the apply deadline and backoff alone.
    void automatic_pass(std::uint64_t cycle) {
        review::run_automatic_file_review(
            app_, sharing_, [weak = weak_from_this(), cycle](std::expected<bool, CommandError> outcome) {
                const auto self = weak.lock();
                if (!self || !self->current(cycle)) return;
                if (!outcome) {
                    if (auto line = observation_failure_line(outcome.error())) self->app_.report(*line);
                }
                self->wait_for_next(cycle);
            },
            [weak = weak_from_this(), cycle] {
                const auto self = weak.lock();
                return self && self->current(cycle);
            },
            review_memory_);
    }

    void wait_for_next(std::uint64_t cycle) {
        // The account state changed while the work finished: that wins.
        if (reader_.has_changed() || reader_.closed()) return account_moved(cycle);
        Race race;
        // The order of these calls fixes the winner's index below: 0 is the account watch, 1 the
        // review signal, 2 the apply wake, and the timer, if there is one, comes last.
        race.newer(reader_).wake(*sharing_->review_signal).wake(sharing_->apply_wake);
        WaitHandle dropped_account_wait;
        {
            std::lock_guard lock(mutex_);
            if (retry_.deadline) {
                // The automatic pass may have outlasted the deadline. A deadline two seconds in
                // the past gives zero instead of a negative wait, so the timer is due at once.
                race.timer(std::max(Duration::zero(), std::chrono::duration_cast<Duration>(*retry_.deadline - now())));
            }
            // The race watches the account itself from here on, so the cycle's separate account
            // wait is given up.
            dropped_account_wait = std::move(account_wait_);
        }
        keep(cycle,
             race.start(runtime(),
                        [weak = weak_from_this(), cycle](std::size_t winner) {
                            const auto self = weak.lock();
                            if (!self) return;
                            // Must run before the lock below, since account_moved takes the mutex
                            // itself.
                            if (winner == 0) return self->account_moved(cycle);
                            {
                                std::lock_guard lock(self->mutex_);
                                if (cycle != self->cycle_) return;
                                ++self->cycle_;
                                // A review signal asks for an apply pass now. The other wakes
                                // leave the deadline as it is, so after an apply wake the next
                                // cycle applies only if the deadline has passed anyway.
                                if (winner == 1) self->retry_.deadline = self->now();
                            }
                            self->cycle_later();
                        }),
             false);
    }

    // --- The apply pass ---------------------------------------------------------------------------

    void apply_pass(std::uint64_t cycle, PassDone done) {
        // Refers to `done` by reference, so it is for use within this call only; the later
        // callback carries its own copy of `done`.
        const auto fail = [&](CommandError error) { done(std::unexpected(std::move(error))); };
        // Does not wait for the permit: if it is taken, the pass fails as busy and is retried with
        // backoff.
        auto permit = sharing_->apply_semaphore.try_acquire();
        if (!permit) return fail(review::file_review_busy_error());
        {
            std::lock_guard lock(mutex_);
            // Kept in the worker and not in the job, so that account_moved can give it back while
            // the job is still running.
            permit_.emplace(std::move(*permit));
        }
        auto online = require_online_account(app_);
        if (!online) return fail(std::move(online.error()));
        auto session = account::current_session(*online);
        if (!session) {
            // Being signed out is no failure: false clears the deadline, and an account change
            // sets a new one.
            if (session.error().code == "unauthorized") return done(false);
            return fail(std::move(session.error()));
        }
        auto root = shared_library_root(app_);
        if (!root) return fail(std::move(root.error()));
        const auto shared = app_.states().get<Shared>();
        if (!shared) return fail(CommandError::internal());
        auto store = sharing_store_path(*shared);
        if (!store) return fail(std::move(store.error()));
        std::optional<std::string> after;
        {
            std::lock_guard lock(mutex_);
            after = review_apply_start(cursor_, *root, session->account_id);
        }
        // The store is read away from the runtime's own work, and the job owns copies of its
        // inputs, so it can safely outlast the worker.
        run_blocking(
            runtime(),
            [store = *store, root = *root, account = session->account_id, after] {
                return pick_next_review_apply(store, root, account, after);
            },
            [weak = weak_from_this(), cycle, session = *session, root = *root, done](
                std::expected<managed::Result<std::optional<PickedReview>>, JobFailure> picked) mutable {
                const auto self = weak.lock();
                // `done` is deliberately not called for an abandoned cycle; the move that replaced
                // it has already released the permit and spawned the next cycle where one is due.
                if (!self || !self->current(cycle)) return;
                self->picked(std::move(session), std::move(root), std::move(picked), std::move(done));
            });
    }

    void picked(account::SessionHandle session, std::filesystem::path root,
                std::expected<managed::Result<std::optional<PickedReview>>, JobFailure> picked, PassDone done) {
        const auto fail = [&](CommandError error) { done(std::unexpected(std::move(error))); };
        // Nothing may have moved while the job ran; only then does its own failure count.
        auto same = run_guarded_step(app_, session, [&](AppContext& context) -> Checked<void> {
            if (!require_same_library(context.library.root, root)) return std::unexpected(review_expired());
            return {};
        });
        if (!same) return fail(std::move(same.error()));
        // The result has three layers, unwrapped in order: whether the job ran, whether the store
        // could be read, and whether the queue held a review.
        if (!picked) return fail(CommandError("io", picked.error().message));
        if (!*picked) return fail(review_expired_error(std::move(picked->error())));
        if (!**picked) return done(false);
        PickedReview review = std::move(***picked);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the review is tried, so one that keeps failing does not block the
            // rest: with a and b queued, a failure on a is followed by an attempt on b.
            cursor_ = ReviewApplyCursor{root, session.account_id, review.id};
        }

        auto replica = shared_replica(app_, review.review.identity.local);
        if (!replica) return fail(std::move(replica.error()));
        const auto& identity = review.review.identity;
        if (*replica && (*replica)->account == identity.account && (*replica)->remote == identity.remote &&
            managed::same_path((*replica)->path, identity.path)) {
            if (auto joined = require_joined_account(session.account_id, (*replica)->account); !joined) {
                return fail(std::move(joined.error()));
            }
            return advance_review_apply(review.id, sharing_, app_, session, **replica, false,
                                        [done](Checked<fernwick_core::json::Value> status) {
                                            // The status itself is not used; any success counts as
                                            // a step done, so the next pass comes after the short
                                            // pause.
                                            if (!status) return done(std::unexpected(std::move(status.error())));
                                            done(true);
                                        });
        }
        if (review.review.phase != managed::ReviewPhase::Applied) return fail(not_shared_error());
        // The service applied it but the deck is no longer linked here: nothing is left to read back.
        auto completed = run_guarded_step(app_, session, [&](AppContext& context) -> Checked<void> {
            if (!require_same_library(context.library.root, root)) return std::unexpected(review_expired());
            // Loaded again because the picked copy was read in the job, outside this step, and may
            // be out of date.
            auto loaded = managed::load_review(context.sharing_store, review.id, session.account_id);
            if (!loaded) return std::unexpected(review_expired_error(std::move(loaded.error())));
            if (!managed::same_path(loaded->identity.root, root)) return std::unexpected(review_expired());
            auto complete = managed::complete_review(context.sharing_store, review.id, session.account_id,
                                                     managed::CompletionRule::WhenDetached);
            if (!complete) return std::unexpected(review_expired_error(std::move(complete.error())));
            return {};
        });
        if (!completed) return fail(std::move(completed.error()));
        app_.emit("sharing-changed", "null");
        done(true);
    }

    AppHandle& app_;
    const std::shared_ptr<SharingService> sharing_;
    // What the automatic passes of this worker keep from one pass to the next.
    const std::shared_ptr<review::AutomaticReviewMemory> review_memory_ = std::make_shared<review::AutomaticReviewMemory>();
    const std::shared_ptr<account::AccountService> online_;
    // Must stay declared after online_: members are initialized in declaration order, and the
    // constructor subscribes through online_.
    Watched<std::uint64_t>::Subscriber reader_;
    const std::function<std::uint8_t()> random_byte_;

    std::mutex mutex_;
    ApplyRetry retry_;                           // under mutex_
    std::optional<ReviewApplyCursor> cursor_;    // under mutex_
    std::uint64_t cycle_ = 0;                    // under mutex_
    WaitHandle wait_;                            // under mutex_
    WaitHandle account_wait_;                    // under mutex_
    std::optional<Semaphore::Permit> permit_;    // under mutex_; held for the apply pass
};

// Keeps the worker alive with the application.
struct ReviewApplyWorkerTask {
    std::shared_ptr<ReviewApplyWorker> worker;
};

}  // namespace

// Returns without starting anything if there is no online account service. An empty random_byte is
// replaced by the default jitter source.
void run_review_apply_worker(AppHandle& app, std::shared_ptr<SharingService> sharing,
                             std::function<std::uint8_t()> random_byte) {
    auto online = require_online_account(app);
    if (!online) return;
    if (!random_byte) random_byte = review::random_jitter_byte;
    auto worker = std::make_shared<ReviewApplyWorker>(app, std::move(sharing), std::move(*online),
                                                      std::move(random_byte));
    // The spawned task and the callbacks hold weak pointers, so this managed object is what keeps
    // the worker alive once the function returns.
    app.states().manage(std::make_shared<ReviewApplyWorkerTask>(ReviewApplyWorkerTask{worker}));
    worker->start();
}

}  // namespace fernwick::sharing
