/*
 * Checks the watched files of shared decks and shares the changes that need no person to decide. A
 * pass lists candidates, picks those due and takes them one at a time: it reads the file twice,
 * compares it with its base, asks the service and queues what the policy lets through. An
 * unchanged file leads on to the next; a recorded result or failure ends the pass. Locks are not
 * held across waits, so account, library and deck are checked again. The watch list lives in the
 * sharing service, while an optional memory carries the store connection and reading memos between
 * passes.
 */
#include "fernwick/sharing/review/automatic_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/edit_role.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick/sharing/review/review_selection.hpp"
#include "fernwick/sharing/review_queue.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/review_budget.hpp"
#include "fernwick_core/managed/review_history.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing::review {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// A changed file must read the same twice this far apart before it is reviewed.
constexpr auto kSettleTime = std::chrono::milliseconds(750);

CommandError job_error(const JobFailure& failure) { return CommandError("io", failure.message); }

CommandError store_error(fernwick_core::sqlite::Error error) {
    return managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Store{std::move(error)}});
}

// Opens the pass's own connection to the store.
Checked<std::shared_ptr<PassStore>> open_pass_store(const std::filesystem::path& path) {
    // Numbers the connections from 1 up. The id 0 is never given out, which is why
    // read_watched_file can take 0 to mean that no memo applies.
    static std::atomic<std::uint64_t> opened{0};
    auto connection = managed::open_shared_store(path);
    if (!connection) return std::unexpected(managed_error_to_command_error(std::move(connection.error())));
    // The pass reads every watched file's base from the store: mapped, its pages are read without
    // a copy each.
    if (auto mapped = connection->execute("PRAGMA mmap_size=268435456"); !mapped) {
        return std::unexpected(store_error(std::move(mapped.error())));
    }
    return std::make_shared<PassStore>(PassStore{std::move(*connection), path, ++opened});
}

// The refusals of the file-sharing policy itself: changes that only a person may share.
bool is_policy_refusal(const managed::ManagedError& error) {
    // Other kinds of error, such as a failing store, are never refusals of the policy.
    const auto* invalid = std::get_if<managed::ManagedError::Invalid>(&error.cause);
    if (invalid == nullptr) return false;
    // The texts are compared exactly. A refusal missing from this list is reported by
    // check_automatic_answer as an expired review, not as one that needs a manual review.
    for (const std::string_view text :
         {managed::kInvalidFileSharingPolicy, managed::kAutomaticNeedsExactBase, managed::kInvalidAutomaticBase,
          managed::kAutomaticCannotRemove, managed::kNeedsManualFileReview}) {
        if (invalid->text == text) return true;
    }
    return false;
}

// The file-sync token of the file's replica, which must still be the file's own.
Checked<void> require_file_sync_token(fernwick_core::sqlite::Connection& connection, const AutomaticFile& file) {
    auto token = managed::checked_file_sync_token(connection, file.replica);
    if (!token) return std::unexpected(review_expired_error(std::move(token.error())));
    // A token that is gone and one that differs from the token taken at listing count alike: the
    // file was listed under conditions that no longer hold.
    if (!*token || **token != file.token) return std::unexpected(review_expired());
    return {};
}

// Whether the automatic review still fits the store's budget of kept reviews.
Checked<void> check_review_storage_room(fernwick_core::sqlite::Connection& connection,
                                        const managed::ReviewPacket& review) {
    auto now = managed::now_ms_checked();
    if (!now) return std::unexpected(managed_error_to_command_error(std::move(now.error())));
    // Only success or failure matters here; the size itself is not used.
    auto fits = managed::review_storage_size(connection, review, true, *now);
    if (!fits) return std::unexpected(managed_error_to_command_error(std::move(fits.error())));
    return {};
}

// A status without a string "state" counts as not complete.
bool is_complete(const json::Value& status) {
    if (!status.is_object()) return false;
    const auto state = status.find("state");
    return state != status.end() && state->is_string() && state->get_ref<const std::string&>() == "complete";
}

using FileOutcome = Checked<bool>;

// One pass over the watched files; see run_automatic_file_review.
class AutomaticPass : public std::enable_shared_from_this<AutomaticPass> {
public:
    AutomaticPass(AppHandle& app, std::shared_ptr<SharingService> sharing, AutomaticPassDone done,
                  std::function<bool()> wanted, std::shared_ptr<AutomaticReviewMemory> memory)
        : app_(app),
          sharing_(std::move(sharing)),
          done_(std::move(done)),
          wanted_(std::move(wanted)),
          memory_(std::move(memory)) {}

    void start() {
        // The steps build on each other: the account gives the session, the session guards the
        // reading of folder and replicas, and only then can candidates be listed.
        auto online = require_online_account(app_);
        if (!online) return finish(std::unexpected(std::move(online.error())));
        auto session = account::current_session(*online);
        if (!session) {
            // Being signed out is an ordinary state and ends the pass with false, as nothing was
            // shared. Other errors are passed on and leave the watch list as it is.
            if (session.error().code != "unauthorized") return finish(std::unexpected(std::move(session.error())));
            // Nobody is signed in: nothing of the watch list stays.
            auto watch = sharing_->review_watch.lock();
            if (!watch) return finish(std::unexpected(poisoned_task_error()));
            (*watch)->entries.clear();
            (*watch)->cursor.reset();
            return finish(false);
        }
        session_.emplace(std::move(*session));
        // Store path, library root and replicas are read in one guarded step, so they belong
        // together. Later steps compare the open library with this root.
        auto listed = run_guarded_step(app_, *session_, [&](AppContext& context) -> Checked<void> {
            store_ = context.data_folder / "sharing.sqlite";
            root_ = context.library.root;
            auto replicas = managed::select_replicas_of_root(context.sharing_store, root_);
            if (!replicas) return std::unexpected(managed_error_to_command_error(std::move(replicas.error())));
            replicas_ = std::move(*replicas);
            return {};
        });
        if (!listed) return finish(std::unexpected(std::move(listed.error())));
        // Proof maintenance comes before the listing and calls back even when it failed, so a
        // failure there does not stop the pass.
        maintain_automatic_proofs(app_, sharing_, store_, [self = shared_from_this()] {
            if (self->wanted()) self->list_candidates();
        });
    }

private:
    // The callers return on false without calling finish. An unwanted pass therefore gives back
    // its permit but no answer, and its connection is not kept for the next pass. Without a
    // `wanted_` function a pass stays wanted.
    bool wanted() {
        if (wanted_ && !wanted_()) {
            permit_.reset();
            return false;
        }
        return true;
    }

    // The pass's answer, once, with the permit given back first, and its connection kept for the
    // next pass.
    void finish(Checked<bool> outcome) {
        permit_.reset();
        if (memory_ && *connection_) {
            std::lock_guard lock(memory_->mutex);
            // If another pass has put its connection back already, that one stays and this one
            // goes away with the pass.
            if (!memory_->store) memory_->store = std::exchange(*connection_, nullptr);
        }
        if (!done_) return;
        auto done = std::move(done_);
        // A moved-from function object may still test as set, so it is cleared by hand. A second
        // finish then stops at the check above.
        done_ = nullptr;
        // Always from a task of its own: the worker may be inside the call that started the pass.
        app_.runtime().spawn([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    }

    void list_candidates() {
        // The connection of the last pass, when no other pass has it now.
        if (memory_) {
            // The connection is taken out, not copied, so two passes never share it. A second pass
            // finds the place empty and opens its own.
            std::lock_guard lock(memory_->mutex);
            *connection_ = std::exchange(memory_->store, nullptr);
        }
        // The job gets the slot that holds the connection, not the connection itself. One opened
        // in the job is thereby seen by the later steps of the pass.
        run_blocking(
            app_.runtime(),
            [connection = connection_, store = store_, replicas = std::move(replicas_), account = session_->account_id,
             generation = session_->generation]() -> Checked<std::vector<AutomaticFile>> {
                // A kept connection serves only the store it was opened on. After a change of the
                // data folder the path differs and a new one is opened.
                if (!*connection || (*connection)->path != store) {
                    auto opened = open_pass_store(store);
                    if (!opened) return std::unexpected(std::move(opened.error()));
                    *connection = std::move(*opened);
                }
                return list_watch_candidates((*connection)->connection, replicas, account, generation);
            },
            [self = shared_from_this()](std::expected<Checked<std::vector<AutomaticFile>>, JobFailure> listed) {
                // After the pool job three cases are told apart in order: the pass is unwanted,
                // the job itself failed, or the job ran and its own result is an error.
                if (!self->wanted()) return;
                if (!listed) return self->finish(std::unexpected(job_error(listed.error())));
                if (!*listed) return self->finish(std::unexpected(std::move(listed->error())));
                self->candidates_ = std::move(**listed);
                self->choose_files();
            });
    }

    void choose_files() {
        // The listing ran without locks, so the library may have changed since the replicas were
        // read.
        auto same = run_guarded_step(app_, *session_, [&](AppContext& context) {
            return require_same_library(root_, context.library.root);
        });
        if (!same) return finish(std::unexpected(std::move(same.error())));
        {
            // Lock order: the watch list first, then the memory's mutex, as in settle_unchanged.
            // Taking them the other way round could deadlock.
            auto watch = sharing_->review_watch.lock();
            if (!watch) return finish(std::unexpected(poisoned_task_error()));
            update_watched_reviews(**watch, candidates_);
            if (memory_) {
                // Memos of files no longer watched go with their entries.
                std::lock_guard lock(memory_->mutex);
                std::erase_if(memory_->memos, [&](const auto& memo) { return !(*watch)->entries.contains(memo.first); });
            }
            const auto due = collect_review_items(candidates_, **watch, app_.runtime().clock().now());
            // The cursor is the key of the file last checked. Starting from it keeps a changing
            // file near the front from holding back those behind it, as one changed file ends a
            // pass.
            const auto [found, start] = seek_review_entry(due, (*watch)->cursor);
            const std::size_t first = found ? start : 0;
            // The due files are taken in a circle: with five of them and a start of 3 the order is
            // 3, 4, 0, 1, 2. With none due the loop does not run, so there is no division by zero.
            for (std::size_t i = 0; i < due.size(); ++i) due_.push_back(*due[(first + i) % due.size()]);
        }
        // The permit is tried for, not waited for. When it is taken, the pass ends with false
        // before the cursor moves, and the files are left to a later pass.
        auto permit = sharing_->apply_semaphore.try_acquire();
        if (!permit) return finish(false);
        permit_.emplace(std::move(*permit));
        next_file();
    }

    // Running out of files means that none of them changed anything, hence false.
    void next_file() {
        if (next_ == due_.size()) return finish(false);
        // Copied out of the list, since the steps that follow work on `file_` until its check
        // ends.
        file_ = due_[next_++];
        {
            auto watch = sharing_->review_watch.lock();
            if (!watch) return finish(std::unexpected(poisoned_task_error()));
            (*watch)->cursor = watch_key(file_);
        }
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        // read_file calls back only with a reading that is present, so it can be dereferenced
        // without a test here and in compare.
        read_file([self = shared_from_this()](std::optional<WatchedSource> first) { self->compare(std::move(*first)); });
    }

    // The per-file check of the deck's context, repeated after every wait.
    Checked<void> still_current() { return load_automatic_review_context(app_, *session_, file_); }

    // Reads the file on the pool; `then` gets the reading. A file that cannot be read now ends
    // its check unchanged; an error ends it with the error.
    void read_file(std::function<void(std::optional<WatchedSource>)> then) {
        const auto shared = app_.states().get<Shared>();
        if (!shared) return file_done(std::unexpected(CommandError::internal()));
        // The memo is copied under the mutex, so the job can use it without holding the lock.
        std::optional<ReadingMemo> memo;
        if (memory_) {
            std::lock_guard lock(memory_->mutex);
            const auto found = memory_->memos.find(watch_key(file_));
            if (found != memory_->memos.end()) memo = found->second;
        }
        run_blocking(
            app_.runtime(),
            [shared, connection = connection_, file = file_, memo = std::move(memo)] {
                // The access refers to objects inside `shared`, which the job captures to keep
                // them alive while it reads.
                managed::LibraryFolderAccess access{*shared->system.file_system, *shared->system.identities};
                return read_watched_file((*connection)->connection, access, file, memo, (*connection)->id);
            },
            [self = shared_from_this(),
             then = std::move(then)](std::expected<Checked<std::optional<WatchedSource>>, JobFailure> read) {
                if (!self->wanted()) return;
                if (!read) return self->file_done(std::unexpected(job_error(read.error())));
                if (!*read) return self->file_done(std::unexpected(std::move(read->error())));
                // The file could not be read now, so its check ends with false and the pass moves
                // on to the next one.
                if (!**read) return self->file_done(false);
                then(std::move(**read));
            });
    }

    void compare(WatchedSource first) {
        // The watch list is unlocked before the file's check ends: ending it moves on to the next
        // file, which locks the list again.
        auto settled = settle_unchanged(first);
        // An error here is recorded for the file by file_done, whereas a settled file is skipped
        // without an event.
        if (!settled) return file_done(std::unexpected(std::move(settled.error())));
        if (*settled) return file_done(false);
        // Only a file that may have something to share pays for the pause. The first reading is
        // reduced to what was seen, since the second one supplies the content.
        app_.runtime().after(kSettleTime, [self = shared_from_this(), seen = first.seen] {
            if (!self->wanted()) return;
            self->read_file([self, seen](std::optional<WatchedSource> second) {
                // Still being written: a later pass reads it again.
                if (second->seen != seen) return self->file_done(true);
                // From here on the second reading is used, so what is reviewed is content that
                // stayed the same across the pause.
                self->check_unsent(std::make_shared<WatchedSource>(std::move(*second)));
            });
        });
    }

    // Whether the first reading ends the file's check with nothing to share: the file is as last
    // seen, or equal to its base (then the entry is reset to "watching").
    Checked<bool> settle_unchanged(const WatchedSource& first) {
        auto watch = sharing_->review_watch.lock();
        if (!watch) return std::unexpected(poisoned_task_error());
        auto entry = find_matching_review((*watch)->entries, file_);
        if (!entry) return std::unexpected(std::move(entry.error()));
        WatchEntry& watched = **entry;
        if (memory_) {
            std::lock_guard lock(memory_->mutex);
            // The memo is stored whether or not the file settles, so the next reading can reuse
            // its digest.
            memory_->memos.insert_or_assign(watch_key(file_), first.memo);
        }
        // Even an unchanged file goes on when a retry time is set, because its last check still
        // has to be repeated.
        if (watched.last_seen == first.seen && !watched.wait_until) return true;
        // A file without a base has nothing to equal and goes on to the service. Otherwise the
        // bytes must match exactly.
        if (!first.source.base || *first.source.base != first.source.bytes) return false;
        // Matching the base also ends an earlier failure: the retry time is dropped and the
        // backoff starts from its first value again.
        watched.last_seen = first.seen;
        watched.wait_until.reset();
        watched.backoff = kFirstBackoffSeconds;
        watched.state = "watching";
        return true;
    }

    void check_unsent(std::shared_ptr<WatchedSource> reading) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        deck_unsent_work(app_, file_.account, file_.remote, [self = shared_from_this(), reading](SharingOutcome status) {
            if (!self->wanted()) return;
            if (!status) return self->file_done(std::unexpected(std::move(status.error())));
            // No drafts are accepted here, unlike when sharing ends, where a person can agree to a
            // number of them. Unsent work is recorded as a failure of this file.
            if (has_unsent_changes(*status, 0)) {
                return self->file_done(std::unexpected(
                    CommandError("unsent-changes", "Changes kept on this PC are still waiting to be shared.")));
            }
            self->read_decks(std::move(reading));
        });
    }

    void read_decks(std::shared_ptr<WatchedSource> reading) {
        run_blocking(
            app_.runtime(), [source = reading->source] { return load_review_decks(source); },
            [self = shared_from_this(), seen = reading->seen](std::expected<Checked<ReviewDecks>, JobFailure> decks) {
                if (!self->wanted()) return;
                if (!decks) return self->file_done(std::unexpected(job_error(decks.error())));
                if (!*decks) return self->file_done(std::unexpected(std::move(decks->error())));
                // Kept for record_result, which notes it in the watch entry. Every path to
                // record_result passes through here first.
                self->seen_ = seen;
                self->ask_service(std::make_shared<ReviewDecks>(std::move(**decks)));
            });
    }

    // Sets the entry's state; the entry's own error when it is gone.
    Checked<void> set_state(std::string_view state) {
        auto watch = sharing_->review_watch.lock();
        if (!watch) return std::unexpected(poisoned_task_error());
        // The entry is looked up again each time, as the list may have changed while it was
        // unlocked.
        auto entry = find_matching_review((*watch)->entries, file_);
        if (!entry) return std::unexpected(std::move(entry.error()));
        (*entry)->state = std::string(state);
        return {};
    }

    void ask_service(std::shared_ptr<ReviewDecks> decks) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        // Set before the call goes out, so the entry shows "checking" while the service is being
        // waited for.
        if (auto set = set_state("checking"); !set) return file_done(std::unexpected(std::move(set.error())));
        json::Value ids = json::Value::array();
        for (const auto& id : decks->card_ids) ids.push_back(id);
        // Asks about exactly the card ids found in the file. The raw answer is passed on, and its
        // parsing happens on the pool in check_answer.
        call_sharing_wire(*session_, fmt::format("/decks/{}/review", file_.remote), json::Value{{"ids", std::move(ids)}},
                          [self = shared_from_this(), decks](std::expected<account::Wire, CommandError> wire) {
                              if (!self->wanted()) return;
                              if (!wire) return self->file_done(std::unexpected(std::move(wire.error())));
                              self->check_answer(std::move(*decks), std::move(*wire));
                          });
    }

    void check_answer(ReviewDecks decks, account::Wire wire) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        // Generation and token are copied from the pass now, so the answer is checked against what
        // was current when it arrived.
        run_blocking(
            app_.runtime(),
            [decks = std::move(decks), wire = std::move(wire), generation = session_->generation,
             token = file_.token]() mutable {
                return check_automatic_answer(std::move(wire), std::move(decks), generation, token);
            },
            [self = shared_from_this()](std::expected<AutomaticCheck, JobFailure> checked) {
                if (!self->wanted()) return;
                if (!checked) return self->file_done(std::unexpected(job_error(checked.error())));
                // The flags are taken only from a check without an error. With an error they are
                // dropped and the failure is recorded instead.
                if (!checked->review) return self->file_done(std::unexpected(std::move(checked->review.error())));
                self->needs_review_ = checked->needs_review;
                self->live_draft_wait_ = checked->live_draft_wait;
                // Nothing can be shared automatically, yet the check counts as done: the result is
                // recorded with its flags, so the entry can show that a person is needed.
                if (!*checked->review) return self->record_result();
                self->check_room(std::make_shared<const managed::ReviewPacket>(std::move(**checked->review)));
            });
    }

    // The room is checked before admission, so a review that does not fit the budget is neither
    // admitted nor queued.
    void check_room(std::shared_ptr<const managed::ReviewPacket> review) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        run_blocking(
            app_.runtime(),
            [connection = connection_, review] { return check_review_storage_room((*connection)->connection, *review); },
            [self = shared_from_this(), review](std::expected<Checked<void>, JobFailure> room) {
                if (!self->wanted()) return;
                if (!room) return self->file_done(std::unexpected(job_error(room.error())));
                if (!*room) return self->file_done(std::unexpected(std::move(room->error())));
                self->admit(review);
            });
    }

    void admit(std::shared_ptr<const managed::ReviewPacket> review) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        admit_review(std::move(review), app_, *session_, file_.replica,
                     [self = shared_from_this()](Checked<managed::ReviewPacket> admitted) {
                         if (!self->wanted()) return;
                         if (!admitted) return self->file_done(std::unexpected(std::move(admitted.error())));
                         // The admitted packet replaces the one checked before; only this one is
                         // queued.
                         self->queue(std::make_shared<const managed::ReviewPacket>(std::move(*admitted)));
                     });
    }

    void queue(std::shared_ptr<const managed::ReviewPacket> review) {
        if (auto context = still_current(); !context) return file_done(std::unexpected(std::move(context.error())));
        // The state changes before the event, so a page that reads the list on "sharing-changed"
        // finds "sharing".
        if (auto set = set_state("sharing"); !set) return file_done(std::unexpected(std::move(set.error())));
        app_.emit("sharing-changed");
        control_review_apply(ControlRequest{}, sharing_, app_, *session_, file_.replica, std::move(review),
                             [self = shared_from_this()](Checked<json::Value> status) {
                                 // Signalled before the pass asks whether it is still wanted, so
                                 // others waiting on the signal hear of it either way.
                                 self->sharing_->review_signal->signal();
                                 if (!self->wanted()) return;
                                 if (!status) return self->file_done(std::unexpected(std::move(status.error())));
                                 // A review still under way is recorded like a finished one. Only
                                 // a complete one has proofs to record first.
                                 if (!is_complete(*status)) return self->record_result();
                                 maintain_automatic_proofs(self->app_, self->sharing_, self->store_, [self] {
                                     if (self->wanted()) self->record_result();
                                 });
                             });
    }

    // The check ended normally: the entry keeps the second reading.
    void record_result() {
        // Admission is checked first, and the note is written in a guarded step only if that
        // succeeds. Both share one result, so the failure of either ends up as the file's error.
        auto recorded = check_admission(app_, *session_, file_.replica);
        if (recorded) {
            recorded = run_guarded_step(app_, *session_, [&](AppContext&) {
                return note_automatic_review_result(sharing_->review_watch, file_, seen_, needs_review_,
                                                    live_draft_wait_, app_.runtime().clock().now());
            });
        }
        if (!recorded) return file_done(std::unexpected(std::move(recorded.error())));
        file_done(true);
    }

    // After each file: the deck must still be this account's shared file here; a file's error is
    // then recorded in its entry. The first file that changed something ends the pass.
    void file_done(FileOutcome outcome) {
        auto placed = check_admission(app_, *session_, file_.replica);
        // Only an error is noted here; a normal result was already noted by record_result.
        if (placed && !outcome) {
            placed = run_guarded_step(app_, *session_, [&](AppContext&) {
                return note_automatic_review_failure(sharing_->review_watch, outcome.error(), file_,
                                                     app_.runtime().clock().now());
            });
        }
        // When the deck no longer belongs here, the whole pass ends with that error, and the
        // file's own outcome is dropped.
        if (!placed) return finish(std::unexpected(std::move(placed.error())));
        // Only an outcome of false moves on. True and a recorded error both changed the watch
        // entry, so they send the event and end the pass with true.
        if (outcome && !*outcome) return next_file();
        app_.emit("sharing-changed");
        finish(true);
    }

    AppHandle& app_;
    const std::shared_ptr<SharingService> sharing_;
    AutomaticPassDone done_;
    const std::function<bool()> wanted_;
    const std::shared_ptr<AutomaticReviewMemory> memory_;

    // Empty until start has found a session; every step after that relies on it.
    std::optional<account::SessionHandle> session_;
    std::filesystem::path store_;
    // The pass's own connection to the store, taken over from the last pass or opened by the
    // listing, and used by every later store job of the pass, one at a time.
    const std::shared_ptr<std::shared_ptr<PassStore>> connection_ = std::make_shared<std::shared_ptr<PassStore>>();
    std::filesystem::path root_;
    std::vector<managed::Replica> replicas_;
    std::vector<AutomaticFile> candidates_;
    std::vector<AutomaticFile> due_;  // in the order they are checked
    std::size_t next_ = 0;
    // Held from choose_files until the pass ends or is no longer wanted, so across all files of
    // the pass.
    std::optional<Semaphore::Permit> permit_;

    // The file being checked.
    AutomaticFile file_;
    SeenFile seen_;
    // Both flags are set by check_answer, and every path from there ends the pass. They can
    // therefore not carry over from one file to the next.
    bool needs_review_ = false;
    bool live_draft_wait_ = false;
};

}  // namespace

void maintain_automatic_proofs(AppHandle& app, std::shared_ptr<SharingService> sharing, std::filesystem::path store,
                               std::function<void()> done) {
    run_blocking(
        app.runtime(),
        [store = std::move(store)]() -> managed::Result<bool> {
            // A connection of its own, because this runs before the pass has taken or opened one,
            // and again after a review completes.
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
                // True from the proving step wakes the apply worker; false needs no action.
                sharing->apply_wake.signal();
            }
            // The message can quote stored text; the report cleans the line.
            if (failure) app.report("fernwick: automatic file proof maintenance failed: " + failure->message);
            // Runs after failures too, which are only reported. Callers must not read it as a sign
            // of success.
            done();
        });
}

// Hashes the length of the file, the file, a flag for the base and the base, in that order.
// Without the length, file "ab" with base "c" would hash like file "a" with base "bc" once the
// flag happened to match the content between them.
SeenFile::Digest automatic_file_digest(std::string_view file, const std::optional<std::string>& base) {
    std::array<char, 9> length{};
    std::uint64_t size = file.size();
    // The length is written lowest byte first, the same on every machine: 300 becomes 44, 1 and
    // six zeros.
    for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    // The flag tells a missing base from an empty one, which would otherwise add the same zero
    // bytes to the hash.
    length[8] = base ? 1 : 0;
    const auto digest = fernwick_core::hash::sha256_digest(
        {std::string_view(length.data(), 8), file, std::string_view(length.data() + 8, 1),
         base ? std::string_view(*base) : std::string_view()});
    SeenFile::Digest out{};
    std::ranges::copy(digest, out.begin());
    return out;
}

std::expected<std::vector<AutomaticFile>, CommandError> list_watch_candidates(
    fernwick_core::sqlite::Connection& connection, const std::vector<managed::Replica>& replicas,
    const std::string& account, std::uint64_t generation) {
    std::vector<AutomaticFile> files;
    for (const auto& replica : replicas) {
        // A deck is watched only for the signed-in account, with a view that allows editing and
        // offers file sync.
        if (replica.account != account || !view_allows_editing(replica.view) || !offers_file_sync(replica.view)) {
            continue;
        }
        // A deck that is being left is not watched, or its changes could be shared while the
        // sharing ends.
        auto leaving = managed::load_active_retention(connection, replica.root, replica.local);
        if (!leaving) return std::unexpected(managed_error_to_command_error(std::move(leaving.error())));
        if (*leaving) continue;
        // A replica without a token is skipped, while a failing read ends the whole listing
        // instead of quietly leaving a deck out.
        auto token = managed::checked_file_sync_token(connection, replica);
        if (!token) return std::unexpected(managed_error_to_command_error(std::move(token.error())));
        if (!*token) continue;
        auto pending = managed::has_pending_review(connection, replica.root, replica.local);
        if (!pending) return std::unexpected(managed_error_to_command_error(std::move(pending.error())));
        // The token and generation of this moment go with the file, and later steps compare the
        // token to notice a change in between.
        files.push_back(AutomaticFile{replica, replica.account, replica.remote, replica.path, std::move(**token),
                                      generation, *pending});
    }
    return files;
}

std::expected<std::optional<WatchedSource>, CommandError> read_watched_file(
    fernwick_core::sqlite::Connection& connection, managed::LibraryFolderAccess access, const AutomaticFile& file,
    const std::optional<ReadingMemo>& memo, std::uint64_t store_id) {
    // Taken before anything is read: a commit of another connection from here on changes it.
    auto before = connection.data_version();
    // SQLite's data version shows commits made by other connections, not those of this one, and
    // can be compared only within a single connection.
    if (!before) return std::unexpected(store_error(std::move(before.error())));
    if (auto token = require_file_sync_token(connection, file); !token)
        return std::unexpected(std::move(token.error()));
    auto source = managed::read_review_source(connection, access, file.replica, std::nullopt);
    if (!source) return std::unexpected(review_expired_error(std::move(source.error())));
    // No source is not an error; the caller ends the check of this file and tries it in a later
    // pass.
    if (!*source) return std::nullopt;
    // The token may have changed while the file was read.
    if (auto token = require_file_sync_token(connection, file); !token)
        return std::unexpected(std::move(token.error()));
    WatchedSource watched{std::move(**source), SeenFile{}, ReadingMemo{}};
    if (watched.source.base) {
        // An accepted base takes the place of the stored one, so the file is compared with the
        // content it was last accepted against.
        auto accepted = managed::read_accepted_base(connection, file.replica, file.token, *watched.source.base);
        if (!accepted) return std::unexpected(review_expired_error(std::move(accepted.error())));
        if (*accepted) watched.source.base = std::move(**accepted);
    }
    auto after = connection.data_version();
    if (!after) return std::unexpected(store_error(std::move(after.error())));
    watched.seen.revision = watched.source.replica.revision;
    const auto file_digest = fernwick_core::hash::sha256_digest(watched.source.bytes);
    // The memo keeps the version from before the reading. If it was 7 then and a commit makes it 8
    // meanwhile, the next reading finds 8 against 7 and hashes again, so a base that changed
    // midway is never taken as remembered.
    watched.memo = ReadingMemo{store_id, *before, {}, {}};
    std::ranges::copy(file_digest, watched.memo.file_digest.begin());
    // Nothing committed since the memo's reading began, and the same bytes: the same base and
    // revision as then, so the digest of then. Otherwise the file is hashed with its base.
    const bool as_remembered = memo && store_id != 0 && memo->store == store_id && memo->data_version == *after &&
                               memo->file_digest == watched.memo.file_digest &&
                               memo->seen.revision == watched.seen.revision;
    // The file is hashed in either case to compare the bytes; what a match saves is hashing it a
    // second time together with its base.
    watched.seen.digest =
        as_remembered ? memo->seen.digest : automatic_file_digest(watched.source.bytes, watched.source.base);
    // The digest is carried on under the new data version, so an unchanged file can use its memo
    // again and again.
    watched.memo.seen = watched.seen;
    return watched;
}

AutomaticCheck check_automatic_answer(account::Wire answer, ReviewDecks decks, std::uint64_t generation,
                                      std::string_view token) {
    // Starts as a successful check with no packet, so the plain return further down means that
    // there is nothing to share automatically.
    AutomaticCheck check{std::optional<managed::ReviewPacket>(), false, false};
    auto review = parse_review_answer(std::move(decks), std::move(answer), generation);
    if (!review) {
        check.review = std::unexpected(std::move(review.error()));
        return check;
    }
    auto diff = diff_review_cards(*review);
    if (!diff) {
        check.review = std::unexpected(std::move(diff.error()));
        return check;
    }
    // Eligible additions and edits, each once, in id order; a format change selects nothing.
    std::set<std::string> chosen;
    if (!diff->format_changed) {
        for (const auto& entry : diff->entries) {
            // Removals are left out even when eligible, so a card missing from the file is not
            // removed for everyone without a person deciding.
            if (entry.status == managed::CandidateStatus::Eligible && entry.change != managed::ChangeKind::Removal) {
                chosen.insert(entry.id);
            }
        }
    }
    // Set when something remains that this check does not share. With an eligible edit, an
    // eligible removal and an entry already present, the edit is chosen, the removal asks for a
    // review and the third is ignored.
    check.needs_review = diff->metadata_changed || diff->format_changed || diff->order_changed ||
                         diff->direction_changed ||
                         std::ranges::any_of(diff->entries, [&](const managed::ReviewDiffEntry& entry) {
                             return !chosen.contains(entry.id) &&
                                    entry.status != managed::CandidateStatus::AlreadyPresent;
                         });
    // Kept apart from the flag above, because a blocking draft can go away without anyone
    // reviewing the file.
    check.live_draft_wait = std::ranges::any_of(diff->entries, [](const managed::ReviewDiffEntry& entry) {
        return entry.status == managed::CandidateStatus::BlockedLiveDraft;
    });
    // The flags are already set here, so the caller still learns whether a review is needed.
    if (chosen.empty()) return check;
    const std::vector<std::string> selection(chosen.begin(), chosen.end());
    auto packet = check_review_selection(*review, selection);
    if (!packet) {
        check.review = std::unexpected(std::move(packet.error()));
        return check;
    }
    // The policy has the last word on the selected changes. Its refusal becomes an error and none
    // of the selection is shared.
    auto shared = managed::check_file_sharing_policy(std::move(*packet), token);
    if (!shared) {
        // A refusal by the policy asks for a manual review, and any other failure is reported as
        // an expired review.
        check.review = std::unexpected(is_policy_refusal(shared.error())
                                           ? CommandError("review-selection", "These file changes need a manual review.")
                                           : review_expired_error(std::move(shared.error())));
        return check;
    }
    check.review = std::optional<managed::ReviewPacket>(std::move(*shared));
    return check;
}

// Runs one pass and returns without waiting for it. `done` is called at most once, from a task of
// its own, and not at all when `wanted` turns false on the way. `memory` may be null: each pass
// then opens its own connection and hashes every file with its base. `app` is held by reference
// and must outlive the pass.
void run_automatic_file_review(AppHandle& app, std::shared_ptr<SharingService> sharing, AutomaticPassDone done,
                               std::function<bool()> wanted, std::shared_ptr<AutomaticReviewMemory> memory) {
    std::make_shared<AutomaticPass>(app, std::move(sharing), std::move(done), std::move(wanted), std::move(memory))
        ->start();
}

}  // namespace fernwick::sharing::review
