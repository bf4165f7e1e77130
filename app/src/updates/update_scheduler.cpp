/*
 * Checks for updates in the background and downloads them when the connection allows it. It first
 * tries to restore a kept download, then goes round a loop: wait for the check timer, a wake
 * signal or a download signal, act on whichever comes first, and wait again. A path through the
 * loop has to end in one new wait_round, since with none the loop stops and with two it would run
 * double. Callbacks hold the scheduler weakly, so releasing its last owner ends the loop.
 */
#include "fernwick/updates/update_scheduler.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace fernwick::updates {

namespace {

using std::chrono::seconds;

// What the restore of a kept download came to.
enum class Restored { nothing_cached, ready, unusable };

// Both files as read, not yet parsed or checked against a signature.
struct CachedDownload {
    std::string record;
    std::string archive;
};

// None when nothing is cached ("release.json" does not exist).
std::expected<std::optional<CachedDownload>, UpdateErrorKind> read_cached_download(UpdateServiceRecord& record) {
    const auto folder = record.settings.update_folder;
    // The status is asked first so that a missing release file, which means nothing is cached,
    // differs from one that cannot be read.
    if (auto status = record.file_system.status(folder / kReleaseFile); !status) {
        if (status.error().is_not_found()) return std::nullopt;
        return std::unexpected(UpdateErrorKind::io);
    }
    auto release = read_file_limited(record.file_system, folder / kReleaseFile, kFeedLimit);
    if (!release) return std::unexpected(release.error());
    // A release file whose installer cannot be read is an error and not an empty cache, so the
    // restore goes on to clear both away.
    auto archive = read_file_limited(record.file_system, folder / kInstallerFile, kInstallerLimit);
    if (!archive) return std::unexpected(archive.error());
    return CachedDownload{std::move(*release), std::move(*archive)};
}

// The blocking part of the restore: the offer of a usable kept download, none when nothing is
// (any longer) cached, or why it is unusable.
std::expected<std::optional<UpdateOffer>, UpdateErrorKind> check_cached_download(UpdateServiceRecord& record) {
    auto cached = read_cached_download(record);
    if (!cached) return std::unexpected(cached.error());
    if (!*cached) return std::nullopt;
    auto offer = make_update_offer(record, (*cached)->record);
    if (!offer) return std::unexpected(offer.error());
    // No offer and no error means the kept release is no longer wanted. Its files are deleted, and
    // if that fails the result is io, because the leftovers would be found again.
    if (!*offer) {
        if (!delete_downloaded_files(record.file_system, record.settings.update_folder)) {
            return std::unexpected(UpdateErrorKind::io);
        }
        return std::nullopt;
    }
    // The kept archive has to pass the signature check before it can become Ready. Without a key
    // nothing can be checked, which counts as a signature error.
    if (!record.key || !verify_minisign(*record.key, (*offer)->signature, (*cached)->archive)) {
        return std::unexpected(UpdateErrorKind::update_signature);
    }
    return offer;
}

}  // namespace

// Both ends are included and low must not exceed high. Each thread has its own generator, so no
// lock is needed.
std::uint64_t random_in_range(std::uint64_t low, std::uint64_t high) {
    thread_local std::mt19937_64 generator(std::random_device{}());
    return std::uniform_int_distribution<std::uint64_t>(low, high)(generator);
}

// Must be owned by a shared_ptr before start() is called: otherwise weak_from_this() is empty and
// the callbacks return without doing anything.
class UpdateScheduler : public std::enable_shared_from_this<UpdateScheduler> {
public:
    UpdateScheduler(std::shared_ptr<UpdateServiceRecord> record, SchedulerParts parts)
        : record_(std::move(record)), parts_(std::move(parts)), runtime_(record_->app.runtime()) {}

    void start() { restore(); }

private:
    Clock& clock() { return runtime_.clock(); }

    Duration draw(std::uint64_t low, std::uint64_t high) {
        return seconds(static_cast<std::int64_t>(parts_.random(low, high)));
    }

    // --- the restore of a kept download ---
    void restore() {
        auto permit = record_->permit.try_acquire();
        if (!permit) {
            // Someone else's update operation runs: the kept files may be theirs to use; leave them.
            return begin_loop();
        }
        // The callback shares the permit, which keeps it taken through the blocking check and the
        // state change. Meanwhile install_update_job is answered with busy.
        auto held = std::make_shared<Semaphore::Permit>(std::move(*permit));
        run_blocking(
            runtime_, [record = record_] { return check_cached_download(*record); },
            [weak = weak_from_this(), held](
                std::expected<std::expected<std::optional<UpdateOffer>, UpdateErrorKind>, JobFailure> outcome) {
                const auto self = weak.lock();
                if (!self) return;
                auto& record = *self->record_;
                // A job that did not run to its end is treated as an io failure, so its kept files
                // are deleted as well.
                const auto result = outcome ? *outcome : std::unexpected(UpdateErrorKind::io);
                // An offer makes the state Ready; an error deletes the files and ends in Idle, or
                // in Failed if they cannot be deleted; an empty cache leaves the state as it was.
                if (result && *result) {
                    set_update_state(record, state::Ready{std::nullopt, **result});
                } else if (!result) {
                    record.app.report("fernwick: cached update unusable; requesting a fresh copy");
                    if (delete_downloaded_files(record.file_system, record.settings.update_folder)) {
                        set_update_state(record, state::Idle{});
                    } else {
                        set_update_state(record, state::Failed{UpdateErrorKind::io});
                    }
                }
                {
                    // Moving the permit into this block gives it back before the loop begins. Left
                    // in held, it would stay taken for as long as the callback exists.
                    Semaphore::Permit released = std::move(*held);
                }
                self->begin_loop();
            });
    }

    // --- the loop ---
    void begin_loop() {
        // A check due now gives the first round a delay of zero.
        next_check_ = clock().now();
        failures_ = 0;
        wait_round();
    }

    void wait_round() {
        // A fair order: the first waiter looked at rotates at random, so that several ready at
        // once take turns.
        const std::size_t first = static_cast<std::size_t>(random_in_range(0, 2));
        std::array<int, 3> order{};
        Race race;
        // A check that fell due during other work would give a negative delay; it is raised to
        // zero.
        const auto delay = std::max(Duration::zero(), next_check_ - clock().now());
        for (std::size_t i = 0; i < 3; ++i) {
            // With first = 2 the order is 2, 0, 1: download signal, timer, wake signal.
            order[i] = static_cast<int>((first + i) % 3);
            switch (order[i]) {
                case 0: race.timer(delay); break;
                case 1: race.wake(record_->wake_signal); break;
                default: race.wake(record_->download_signal); break;
            }
        }
        // The winner's callback can lead back to wait_round, which replaces round_, so the handle
        // is set under mutex_. The race must not call back from inside start, as that would lock
        // mutex_ twice on one thread.
        std::lock_guard lock(mutex_);
        round_ = race.start(runtime_, [weak = weak_from_this(), order](std::size_t winner) {
            const auto self = weak.lock();
            if (!self) return;
            // The winner is a position in this round's order, not a waiter's number: with the
            // order 2, 0, 1 a winner of 1 is the timer.
            switch (order[winner]) {
                case 0: return self->check_now();
                case 1: return self->woken();
                default: return self->download_if_unmetered();
            }
        });
    }

    void check_now() {
        parts_.check(record_, [weak = weak_from_this()](std::expected<UpdateStatus, UpdateErrorKind> result) {
            const auto self = weak.lock();
            if (!self) return;
            // The next time has to be set before waiting again; with the old one, already past,
            // the timer would fire at once.
            self->schedule_after(result);
            self->wait_round();
        });
    }

    // Sets the time of the next check from the last result. Just offline and server errors build
    // up the growing delay; the spread in each range keeps the checks from falling into a fixed
    // rhythm.
    void schedule_after(const std::expected<UpdateStatus, UpdateErrorKind>& result) {
        Duration wait;
        if (result) {
            failures_ = 0;
            wait = draw(30, 45);
        } else if (result.error() == UpdateErrorKind::offline || result.error() == UpdateErrorKind::server) {
            failures_ = static_cast<std::uint8_t>(std::min(255, failures_ + 1));
            if (failures_ >= 6) {
                wait = draw(600, 900);
            } else {
                // The low end doubles with each failure in a row and the high end is half as much
                // again: 15 to 22 seconds after the first, 30 to 45 after the second, 240 to 360
                // after the fifth. From the sixth on it is 600 to 900.
                const std::uint64_t low = 15ULL << (failures_ - 1);
                wait = draw(low, low + low / 2);
            }
        } else if (result.error() == UpdateErrorKind::busy) {
            // Busy says nothing about the server, so failures_ is left alone and a run of failures
            // continues afterwards.
            wait = draw(15, 30);
        } else {
            failures_ = 0;
            wait = draw(30, 45);
        }
        next_check_ = clock().now() + wait;
    }

    void woken() {
        std::optional<SteadyTime> last;
        {
            std::lock_guard lock(record_->timing_mutex);
            last = record_->last_check;
        }
        const auto now = clock().now();
        // Keeps a woken check at least 15 seconds after the last one. With the last check at 100,
        // now 105 and a draw of 1, the candidate is 116.
        const auto candidate = (last ? std::max(now, *last + seconds(15)) : now) + draw(0, 2);
        // A wake can bring the next check forward but not put it off: 140 becomes 116, while 112
        // stays.
        next_check_ = std::min(next_check_, candidate);
        wait_round();
    }

    // Asks the main thread for the connection cost and downloads on "unrestricted" within the
    // limit; a refused posting, a lost or late answer, or false download nothing.
    void download_if_unmetered() {
        if (!auto_download_allowed(*record_) || !parts_.connection_cost) return wait_round();
        // Shared by the time limit and the reply, which may come in either order. Whichever sets
        // decided first carries the loop on and the other returns, so a single new round begins.
        struct Answer {
            std::mutex mutex;
            bool decided = false;
            WaitHandle receive;
            std::optional<Clock::TimerId> timer;
        };
        auto [sender, receiver] = OneShot<bool>::make();
        auto held_sender = std::make_shared<OneShot<bool>::Sender>(std::move(sender));
        const bool posted = record_->app.post_to_main_thread([held_sender, cost = parts_.connection_cost] {
            held_sender->send(cost->unrestricted());
        });
        // From here the posting alone can hold the sender, so a posting dropped without running
        // takes the sender with it.
        held_sender.reset();
        if (!posted) return wait_round();
        auto answer = std::make_shared<Answer>();
        const auto decide = [answer]() {
            std::lock_guard lock(answer->mutex);
            // exchange returns the old value, so the first caller gets true and later ones false.
            return !std::exchange(answer->decided, true);
        };
        auto weak = weak_from_this();
        auto timer = runtime_.after(parts_.cost_answer_limit, [weak, decide, answer] {
            if (!decide()) return;
            // Declared outside the locked block so that the handle is destroyed after the mutex
            // has been released.
            WaitHandle dropped;
            {
                std::lock_guard lock(answer->mutex);
                dropped = std::move(answer->receive);
            }
            if (const auto self = weak.lock()) self->wait_round();
        });
        auto receive = receiver.receive(runtime_, [weak, decide, answer, this_runtime = &runtime_](
                                                      std::expected<bool, NoReply> got) {
            if (!decide()) return;
            {
                std::lock_guard lock(answer->mutex);
                // The timer may not be stored yet if the reply comes very early. It then still
                // fires, finds the matter decided and returns.
                if (answer->timer) this_runtime->clock().cancel(*answer->timer);
            }
            const auto self = weak.lock();
            if (!self) return;
            if (got && *got) return self->download();
            self->wait_round();
        });
        std::lock_guard lock(answer->mutex);
        answer->timer = timer;
        // Storing the handle keeps the wait for the reply going after this function returns. Once
        // decided it is no longer needed and goes with the local variable.
        if (!answer->decided) answer->receive = std::move(receive);
    }

    void download() {
        // The result is not looked at, as the loop goes on either way. next_check_ is unchanged,
        // so a check that fell due during the download follows without delay.
        parts_.download(record_, [weak = weak_from_this()](std::expected<UpdateStatus, UpdateErrorKind>) {
            if (const auto self = weak.lock()) self->wait_round();
        });
    }

    std::shared_ptr<UpdateServiceRecord> record_;
    SchedulerParts parts_;
    // Initialised from record_, so it must stay declared after it.
    Runtime& runtime_;
    SteadyTime next_check_{};
    int failures_ = 0;  // saturates at 255
    std::mutex mutex_;
    WaitHandle round_;  // under mutex_
};

// The caller has to keep the returned pointer, because the callbacks do not keep the scheduler
// alive.
std::shared_ptr<UpdateScheduler> run_update_scheduler(std::shared_ptr<UpdateServiceRecord> record,
                                                      SchedulerParts parts) {
    auto scheduler = std::make_shared<UpdateScheduler>(std::move(record), std::move(parts));
    scheduler->start();
    return scheduler;
}

void start_update_scheduler(AppHandle& app, SchedulerParts parts) {
    const auto service = app.states().get<UpdateService>();
    if (!service) return;
    const auto* record = std::get_if<std::shared_ptr<UpdateServiceRecord>>(&service->service);
    // An updater in a state other than "idle" gets neither a listener nor a scheduler.
    if (!record || read_update_status(**record).state != "idle") return;
    app.listen("updater-wake", [weak = std::weak_ptr<UpdateServiceRecord>(*record)](std::string_view) {
        on_updater_wake(weak);
    });
    // The app's states hold the task, and through it the scheduler, which keeps the loop running
    // after this function returns.
    app.states().manage(std::make_shared<UpdateSchedulerTask>(UpdateSchedulerTask{run_update_scheduler(*record, std::move(parts))}));
}

void on_updater_wake(const std::weak_ptr<UpdateServiceRecord>& record) {
    // Does nothing once the record is gone, since the listener does not keep it alive.
    if (const auto alive = record.lock()) alive->wake_signal.signal();
}

void wake_update_scheduler(AppHandle& app) {
    const auto service = app.states().get<UpdateService>();
    if (!service) return;
    const auto* record = std::get_if<std::shared_ptr<UpdateServiceRecord>>(&service->service);
    // Without a key no download could pass the signature check, so the scheduler is not woken.
    if (!record || !(*record)->key) return;
    (*record)->wake_signal.signal();
}

}  // namespace fernwick::updates
