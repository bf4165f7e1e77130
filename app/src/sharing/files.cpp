/*
 * Brings the library's shared deck files in step with the sharing store from a repeating
 * background pass. A pass copies the root, store path and replica ids under the `Shared` lock,
 * opens its own store connection, and takes the decks one by one: it finishes a confirmed
 * retention or updates the file, then describes the result. The new tables replace those in
 * SharingService before apply_wake and the event announce them. SharedFilesWorker starts the next
 * pass once files_wake or the poll timer ends its wait. finish_retention_in_job runs the same two
 * retention steps for a single caller outside that loop.
 */
#include "fernwick/sharing/files.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fernwick/library_watch.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/library_path.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// Finished and AlreadyComplete share one name, and finish_retention compares against exactly that
// text, so renaming "complete" here would stop it from releasing decks. The return after the
// switch reports a value outside the listed codes as still confirming.
std::string_view retention_state_name(managed::RetentionCode code) {
    switch (code) {
        case managed::RetentionCode::Confirming:
            return "confirming";
        case managed::RetentionCode::Finished:
        case managed::RetentionCode::AlreadyComplete:
            return "complete";
        case managed::RetentionCode::OpenElsewhere:
            return "open-elsewhere";
        case managed::RetentionCode::PathOccupied:
            return "path-occupied";
        case managed::RetentionCode::IdentityUnconfirmed:
            return "identity-unconfirmed";
    }
    return "confirming";
}

// What the pass copies under the `Shared` lock: of the replicas, their local ids.
struct PassStart {
    // The root as it was when the pass began; sync_shared_files compares it with the live root
    // before each deck.
    std::filesystem::path root;
    // Kept as a path so that the pass can open its own connection and do file work without holding
    // the `Shared` lock.
    std::filesystem::path store;
    std::vector<std::string> locals;
    managed::LibraryFolderAccess access;
};

// with_context puts its own result around the callback's Checked, so there are two layers: the
// outer failure is turned into an error below, and the inner value or error is returned as it is.
Checked<PassStart> start_pass(AppHandle& app) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    managed::LibraryFolderAccess access{*shared->system.file_system, *shared->system.identities};
    auto copied = with_context(*shared, [&](AppContext& context) -> Checked<PassStart> {
        auto locals = managed::list_replica_ids_of_root(context.sharing_store, context.library.root);
        if (!locals) return std::unexpected(managed_error_to_command_error(std::move(locals.error())));
        return PassStart{context.library.root, context.data_folder / managed::kSharedStoreFileName, std::move(*locals),
                         access};
    });
    if (!copied) return std::unexpected(std::move(copied.error()));
    return std::move(*copied);
}

// The deck's result: the file work of a request or a publication; the request's outcome goes
// into `outcomes`.
Checked<void> work_on_deck(AppHandle& app, fernwick_core::sqlite::Connection& store, const PassStart& pass,
                           const std::string& local, std::map<std::string, json::Value>& outcomes) {
    auto retention = managed::load_active_retention(store, pass.root, local);
    if (!retention) return std::unexpected(managed_error_to_command_error(std::move(retention.error())));
    // An active retention takes the place of normal publication: whether it is unconfirmed,
    // finished or failing, update_shared_file is not reached for this deck in this pass.
    if (*retention) {
        // Until it is confirmed, no files are touched and no outcome is recorded, yet the deck
        // counts as handled without error.
        if (!(*retention)->confirmed) return {};
        auto outcome = sharing::finish_retention_files(store, pass.access, **retention);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        // This must come before the move below, since it reads outcome->value. When it fails, the
        // deck gets no entry in `outcomes`, and the error shows up in its held state instead.
        if (auto finished = finish_retention(app, **retention, *outcome); !finished) return finished;
        outcomes[local] = std::move(outcome->value);
        return {};
    }
    // Its status is what the describe step reports again.
    if (auto updated = managed::update_shared_file(store, pass.access, pass.root, local); !updated) {
        return std::unexpected(managed_error_to_command_error(std::move(updated.error())));
    }
    return {};
}

// The held state for work or a check that failed. It has the keys of the held state from
// describe_shared_file except "publication", with the message in "detail"; `kept` is null when no
// kept file is known.
json::Value held_error(const CommandError& error, json::Value kept) {
    return json::Value{{"state", "held"}, {"reason", "error"}, {"detail", error.message}, {"kept", std::move(kept)}};
}

// Swaps in the whole table rather than merging, so entries of decks that the latest pass did not
// record disappear. The table is built beforehand, and the lock is held just for the move.
template <class Table>
Checked<void> replace_table(PoisonableMutex<Table>& slot, Table table) {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    **guard = std::move(table);
    return {};
}

}  // namespace

CommandError io_error_to_command_error(const fernwick_core::files::Error& error) {
    return CommandError("io", error.render());
}

// Does the file work of a retention and describes it, without touching the open library;
// finish_retention does that part afterwards. This split lets the file work run in a blocking job
// with its own store connection.
Checked<RetentionOutcome> finish_retention_files(fernwick_core::sqlite::Connection& store,
                                                 managed::LibraryFolderAccess access,
                                                 const managed::Retention& retention) {
    auto run = managed::finish_retention_files(store, access, retention);
    if (!run) return std::unexpected(managed_error_to_command_error(std::move(run.error())));
    // From here on the retention returned by the run is read, not the argument, so the paths and
    // flags belong to the state after the work.
    const managed::Retention& current = run->retention;

    auto copy = managed::retained_copy_path(current);
    if (!copy) return std::unexpected(managed_error_to_command_error(std::move(copy.error())));
    auto previous = managed::publication_previous_path(current);
    if (!previous) return std::unexpected(managed_error_to_command_error(std::move(previous.error())));
    auto files = managed::list_retained_files(access.file_system, copy->parent_path(), *previous);
    if (!files) return std::unexpected(io_error_to_command_error(files.error()));
    std::vector<std::string> kept;
    for (const auto& file : *files) {
        // Paths are reported relative to the library root; one file that cannot be expressed that
        // way fails the whole call.
        auto relative = strip_library_root(current.replica.root, file);
        if (!relative) return std::unexpected(std::move(relative.error()));
        kept.push_back(std::move(*relative));
    }
    // Sorting makes the reported order independent of the order in which the folder was listed.
    std::sort(kept.begin(), kept.end());

    const bool complete =
        run->code == managed::RetentionCode::Finished || run->code == managed::RetentionCode::AlreadyComplete;
    RetentionOutcome outcome;
    // "private_written" needs all three conditions. With keep set and bytes present, Finished
    // gives true, while PathOccupied gives false because `complete` is false.
    outcome.value = json::Value{{"retention", current.id},
                                {"state", retention_state_name(run->code)},
                                {"kept", kept},
                                {"private_written", complete && current.keep && current.bytes.has_value()}};
    // Tells the run that completed the retention from a later one. AlreadyComplete also yields
    // state "complete" but leaves this false, so finish_retention does not announce the same
    // retention a second time.
    outcome.finished_now = run->code == managed::RetentionCode::Finished;
    return outcome;
}

// Releases the deck from the open library once its retention is complete, then tells the page. Any
// other state returns success with no effect, so callers can pass on each outcome without looking
// at it first.
Checked<void> finish_retention(AppHandle& app, const managed::Retention& retention, const RetentionOutcome& outcome) {
    if (outcome.value.value("state", "") != "complete") return {};
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto released = with_context(*shared, [&](AppContext& context) -> Checked<void> {
        // The file work ran outside the lock, so the library may have been switched meanwhile;
        // releasing by local id would then act on a different library.
        if (auto same = require_same_library(retention.replica.root, context.library.root); !same) return same;
        auto row = managed::load_retention(context.sharing_store, retention.id);
        if (!row) return std::unexpected(managed_error_to_command_error(std::move(row.error())));
        if (!*row) return std::unexpected(incomplete_share_error());
        // The stored row decides, not the outcome passed in. Leaving the callback here skips the
        // release, but the events below are still sent.
        if (!(*row)->completed) return {};
        auto replica = managed::read_replica_metadata(context.sharing_store, retention.replica.root,
                                                      retention.replica.local);
        if (!replica) return std::unexpected(managed_error_to_command_error(std::move(replica.error())));
        // A replica row that still exists under this local id keeps the deck managed; the library
        // lets go of it only when the row is gone.
        if (!*replica) fernwick_core::library::release_managed_deck(context.library, retention.replica.local);
        return {};
    });
    if (!released) return std::unexpected(std::move(released.error()));
    if (!*released) return std::unexpected(std::move(released->error()));
    // Sent after with_context has returned, so that listeners are not called from inside the
    // callback.
    app.emit("library-changed");
    if (outcome.finished_now) {
        const json::Value payload{
            {"deck", retention.replica.local}, {"retention", retention.id}, {"result", outcome.value}};
        app.emit("sharing-retained", json::to_text(payload));
    }
    return {};
}

// Answers null for a deck without a projection, a bare state for Current or Updating, and
// otherwise "held" with the mirror status as reason. Only the held form looks for a kept previous
// file.
Checked<json::Value> describe_shared_file(fernwick_core::sqlite::Connection& store,
                                          managed::LibraryFolderAccess access, const std::filesystem::path& root,
                                          std::string_view local) {
    auto has_projection = managed::replica_has_projection(store, root, local);
    if (!has_projection) return std::unexpected(managed_error_to_command_error(std::move(has_projection.error())));
    if (!*has_projection) return json::Value();
    auto status = managed::check_shared_mirror(store, access, root, local);
    if (!status) return std::unexpected(managed_error_to_command_error(std::move(status.error())));
    if (*status == managed::MirrorStatus::Current || *status == managed::MirrorStatus::Updating) {
        return json::Value{{"state", managed::mirror_status_name(*status)}};
    }

    json::Value kept;
    json::Value publication_id;
    auto publication = managed::read_publication(store, root, local);
    if (!publication) return std::unexpected(managed_error_to_command_error(std::move(publication.error())));
    if (*publication) {
        auto replica = managed::read_replica_metadata(store, root, local);
        if (!replica) return std::unexpected(managed_error_to_command_error(std::move(replica.error())));
        // The publication was read a moment earlier, so a missing replica means the store changed
        // between the two reads.
        if (!*replica)
            return std::unexpected(
                managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Changed{}}));
        auto folder = managed::publication_folder((*replica)->path, (*publication)->id);
        if (!folder) return std::unexpected(managed_error_to_command_error(std::move(folder.error())));
        const auto previous = *folder / managed::kPreviousFileName;
        auto type = access.file_system.entry_type(previous);
        // A previous file that does not exist is a normal case: `kept` and the publication id both
        // stay null. Other file errors end the call.
        if (!type && !type.error().is_not_found()) return std::unexpected(io_error_to_command_error(type.error()));
        if (type) {
            auto relative = strip_library_root(root, previous);
            if (!relative) return std::unexpected(std::move(relative.error()));
            kept = std::move(*relative);
            publication_id = (*publication)->id;
        }
    }
    return json::Value{{"state", "held"},
                       {"reason", managed::mirror_status_name(*status)},
                       {"detail", nullptr},
                       {"kept", std::move(kept)},
                       {"publication", std::move(publication_id)}};
}

// Runs one full pass. Errors before the loop end it and leave the old tables in place, whereas an
// error in one deck becomes that deck's held state and the loop goes on.
Checked<void> sync_shared_files(SharingService& sharing, AppHandle& app) {
    auto pass = start_pass(app);
    if (!pass) return std::unexpected(std::move(pass.error()));
    auto opened = managed::open_shared_store(pass->store);
    if (!opened) return std::unexpected(managed_error_to_command_error(std::move(opened.error())));
    auto& store = *opened;

    // Decks whose file needs no work are found in one read of the store; the others go through
    // the full work and check. When that read fails, every deck takes the full path, which
    // reports the failure deck by deck.
    auto settled = managed::find_current_shared_files(store, pass->access, pass->root);
    if (!settled) settled.emplace();

    std::map<std::string, json::Value> states;
    std::map<std::string, json::Value> outcomes;
    for (const auto& local : pass->locals) {
        auto current = shared_library_root(app);
        if (!current) return std::unexpected(std::move(current.error()));
        // The library was switched during the pass. The loop stops, but the states gathered up to
        // here still replace the tables below.
        if (!same_path(*current, pass->root)) break;

        if (settled->contains(local)) {
            states[local] = json::Value{{"state", managed::mirror_status_name(managed::MirrorStatus::Current)}};
            continue;
        }
        auto result = work_on_deck(app, store, *pass, local, outcomes);
        // Described even when the work failed, because the error state can still name the kept
        // file. If work fails and the description holds "kept", that path is carried into
        // held_error; if the description failed too, the work's error is the one reported.
        auto described = describe_shared_file(store, pass->access, pass->root, local);
        json::Value state;
        if (!result) {
            json::Value kept;
            if (described && described->is_object() && described->contains("kept")) kept = (*described)["kept"];
            state = held_error(result.error(), std::move(kept));
        } else if (!described) {
            state = held_error(described.error(), json::Value());
        } else {
            state = std::move(*described);
        }
        states[local] = std::move(state);
    }

    // Both tables are in place before the wake and the event, so whoever reacts to them finds the
    // results of this pass.
    if (auto replaced = replace_table(sharing.file_states, std::move(states)); !replaced) return replaced;
    if (auto replaced = replace_table(sharing.retention_results, std::move(outcomes)); !replaced) return replaced;
    sharing.apply_wake.signal();
    app.emit("sharing-changed");
    return {};
}

// `then` may run before this function returns, when the setup fails, or later from the job's
// completion. The retention is copied into both callbacks, so the caller need not keep it.
void finish_retention_in_job(AppHandle& app, managed::Retention retention,
                             std::function<void(Checked<json::Value>)> then) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return then(std::unexpected(CommandError::internal()));
    auto store_path = sharing_store_path(*shared);
    if (!store_path) return then(std::unexpected(std::move(store_path.error())));
    managed::LibraryFolderAccess access{*shared->system.file_system, *shared->system.identities};
    // A plain pointer goes into the completion callback, so the application handle has to outlive
    // the job.
    auto* handle = &app;
    run_blocking(
        app.runtime(),
        [path = *store_path, access, retention]() -> Checked<RetentionOutcome> {
            auto store = managed::open_shared_store(path);
            if (!store) return std::unexpected(managed_error_to_command_error(std::move(store.error())));
            return sharing::finish_retention_files(*store, access, retention);
        },
        [handle, retention, then = std::move(then)](std::expected<Checked<RetentionOutcome>, JobFailure> done) {
            // Two layers of failure: the job itself did not run to its end, or it ran and returned
            // an error.
            if (!done) return then(std::unexpected(CommandError("io", done.error().message)));
            if (!*done) return then(std::unexpected(std::move(done->error())));
            if (auto finished = finish_retention(*handle, retention, **done); !finished) {
                return then(std::unexpected(std::move(finished.error())));
            }
            then(std::move((*done)->value));
        });
}

namespace {

// Runs a pass, then waits for the poll interval or files_wake, and again. The worker keeps the
// wait it started: a race that nobody holds is cancelled at once.
class SharedFilesWorker : public std::enable_shared_from_this<SharedFilesWorker> {
public:
    SharedFilesWorker(AppHandle& app, std::shared_ptr<SharingService> sharing)
        : app_(app), sharing_(std::move(sharing)) {}

    // Needs an object owned by a shared_ptr, since weak_from_this would otherwise be empty and the
    // loop would end after one pass.
    void pass() {
        {
            std::lock_guard lock(wait_mutex_);
            // Makes the handle of the wait that led here out of date, in case wait_for_next has
            // not stored it yet.
            ++step_;
        }
        run_blocking(
            app_.runtime(), [&app = app_, sharing = sharing_] { return sync_shared_files(*sharing, app); },
            [weak = weak_from_this()](std::expected<Checked<void>, JobFailure> done) {
                const auto self = weak.lock();
                if (!self) return;
                // A failed pass is reported and the loop still goes on to the next wait, so one
                // error does not end the worker.
                if (!done) {
                    self->app_.report("fernwick: shared file worker failed: " + done.error().message);
                } else if (!*done) {
                    self->app_.report("fernwick: shared file worker failed: " + done->error().message);
                }
                self->wait_for_next();
            });
    }

private:
    void wait_for_next() {
        std::uint64_t step = 0;
        {
            std::lock_guard lock(wait_mutex_);
            // Example: the first pass sets step_ to 1 and this wait takes 2. If the race fires
            // before its handle is stored, the next pass makes it 3, and 2 no longer matches
            // below; otherwise 2 still matches and the handle is kept.
            step = ++step_;
        }
        auto wait = Race()
                        .wake(sharing_->files_wake)
                        .timer(sharing_->timings.shared_files_poll)
                        .start(app_.runtime(), [weak = weak_from_this()](std::size_t) {
                            if (const auto self = weak.lock()) self->pass();
                        });
        // A pending wake may have ended the wait and started the next pass already: then this
        // handle is older than that pass and is dropped.
        std::lock_guard lock(wait_mutex_);
        if (step == step_) wait_ = std::move(wait);
    }

    AppHandle& app_;
    const std::shared_ptr<SharingService> sharing_;

    std::mutex wait_mutex_;
    std::uint64_t step_ = 0;  // under wait_mutex_
    WaitHandle wait_;         // under wait_mutex_
};

// Keeps the worker alive with the application.
struct SharedFilesWorkerTask {
    std::shared_ptr<SharedFilesWorker> worker;
};

}  // namespace

void run_shared_files_worker(AppHandle& app, std::shared_ptr<SharingService> sharing) {
    auto worker = std::make_shared<SharedFilesWorker>(app, std::move(sharing));
    // The callbacks hold the worker weakly, so this stored owner is what keeps it alive after the
    // function returns.
    app.states().manage(std::make_shared<SharedFilesWorkerTask>(SharedFilesWorkerTask{worker}));
    worker->pass();
}

}  // namespace fernwick::sharing
