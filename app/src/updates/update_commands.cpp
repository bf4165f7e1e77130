/*
 * Connects the app's update commands to the shared update record and carries out the installation.
 * The handlers look up the record first and answer with a command error if there is none. Reading
 * a status is answered directly, while work on files goes to run_blocking and checks and downloads
 * report through a callback, both ending in the sink. The installation and the acknowledgement
 * change shared state, so they work under the record's permit and mutexes.
 */
#include "fernwick/updates/update_commands.hpp"

#include "fernwick/shared.hpp"

namespace fernwick::updates {

namespace {

using Record = std::shared_ptr<UpdateServiceRecord>;

constexpr std::string_view kRequestFailed = "The update request could not be completed.";

// The record, or the command error of an updater that is unavailable.
std::expected<Record, CommandError> record_of(AppHandle& app) {
    // The service holds either a record or the reason there is none. A service that was never
    // registered is reported as an io error.
    const auto service = app.states().get<UpdateService>();
    if (!service) return std::unexpected(update_command_error(UpdateErrorKind::io));
    if (const auto* kind = std::get_if<UpdateErrorKind>(&service->service)) {
        return std::unexpected(update_command_error(*kind));
    }
    return std::get<Record>(service->service);
}

Answer status_answer(const std::expected<UpdateStatus, UpdateErrorKind>& result) {
    if (!result) return std::unexpected(update_command_error(result.error()));
    return Json{result->to_json()};
}

// Marks the installed release's notes read, writing "installed.json" once.
std::expected<InstallationView, UpdateErrorKind> acknowledge_update_job(UpdateServiceRecord& record) {
    // The lock stays held across the write. Of two acknowledgements at once, the second therefore
    // finds unread already false and returns without writing.
    std::lock_guard lock(record.installation_mutex);
    if (record.installation.unread) {
        // The change is made on a copy and reaches the record after the write has succeeded. A
        // failed write leaves the notes unread, so the command can be repeated.
        InstallationView read = record.installation;
        read.unread = false;
        if (auto written = write_installation_record(record.file_system, record.settings.update_folder,
                                                     kInstalledReceipt, read);
            !written) {
            return std::unexpected(written.error());
        }
        record.installation = std::move(read);
    }
    return record.installation;
}

}  // namespace

// Takes the core context first, then the update permit, both without waiting, and keeps them until
// it returns. Then it moves the state from Ready to Installing, and back to Ready if a step fails.
std::expected<void, CommandError> install_update_job(AppHandle& app, UpdateServiceRecord& record) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(update_command_error(UpdateErrorKind::busy));
    auto context = shared->context.try_lock();
    if (!context) {
        // A poisoned lock will not clear by trying again, so it gets its own error instead of
        // "busy".
        if (context.error() == TryLockError::poisoned) {
            return std::unexpected(CommandError("internal", "Core state lock poisoned."));
        }
        return std::unexpected(CommandError("busy", std::string(kRequestFailed)));
    }
    // The scheduler's restore of a kept download tries for this same permit, so the two cannot use
    // the kept files at once.
    auto permit = record.permit.try_acquire();
    if (!permit) return std::unexpected(update_command_error(UpdateErrorKind::busy));
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(record.state_mutex);
        if (std::holds_alternative<state::Disabled>(record.state)) {
            return std::unexpected(update_command_error(UpdateErrorKind::update_disabled));
        }
        const auto* ready = std::get_if<state::Ready>(&record.state);
        if (!ready) return std::unexpected(update_command_error(UpdateErrorKind::busy));
        // The offer is copied because ready points into record.state, which is about to be
        // replaced by Installing. The block ends here so that state_mutex is free again before
        // set_update_state is called.
        offer = ready->release;
    }
    const ReleaseView view = release_view_of(*offer);
    set_update_state(record, state::Installing{view});
    // Collecting the steps in one lambda gives their failures a single exit, where the state is
    // put back. An early return from the outer function would leave the record in Installing.
    const auto installed = [&]() -> std::expected<void, UpdateErrorKind> {
        const auto archive =
            read_file_limited(record.file_system, record.settings.update_folder / kInstallerFile, kInstallerLimit);
        if (!archive) return std::unexpected(archive.error());
        // The file is checked again at this point, as it may have changed on disk since it was
        // stored. The bytes that pass are the same ones handed to record.install; the file is not
        // read a second time.
        if (!record.key || !verify_minisign(*record.key, offer->signature, *archive)) {
            return std::unexpected(UpdateErrorKind::update_signature);
        }
        const InstallationView pending{offer->version, view.notes, std::string(kRunningVersion), true};
        // The pending receipt has to be written before the installer starts; if that fails,
        // nothing is installed.
        if (auto written =
                write_installation_record(record.file_system, record.settings.update_folder, kPendingReceipt, pending);
            !written) {
            return std::unexpected(written.error());
        }
        if (!record.install) return std::unexpected(UpdateErrorKind::update_install);
        return record.install(*offer, *archive);
    }();
    if (!installed) {
        // Ready keeps the offer together with the error, so a later install_update can try again
        // without a new download.
        set_update_state(record, state::Ready{installed.error(), *offer});
        return std::unexpected(update_command_error(installed.error()));
    }
    return {};
}

// The record is looked up on each call and not at registration, so commands can be registered
// before the update service exists.
void register_update_commands(CommandTable& table) {
    table.task<>("updates", {}, [](CommandContext& context) -> Answer {
        auto record = record_of(context.app);
        if (!record) return std::unexpected(record.error());
        return Json{read_update_status(**record).to_json()};
    });
    table.task<>("installation", {}, [](CommandContext& context) -> Answer {
        auto record = record_of(context.app);
        if (!record) return std::unexpected(record.error());
        return Json{installation_view_text(read_installation_view(**record))};
    });
    table.task_async<>("acknowledge_update", {}, [](CommandContext& context, AnswerSink sink) {
        auto record = record_of(context.app);
        if (!record) return sink(std::unexpected(record.error()));
        // The job owns a copy of the shared pointer, which keeps the record alive after the
        // handler has returned.
        run_blocking(
            context.app.runtime(), [record = *record] { return acknowledge_update_job(*record); },
            [sink](std::expected<std::expected<InstallationView, UpdateErrorKind>, JobFailure> done) {
                // Two layers of result: the outer one says whether the job ran to its end, the
                // inner one what it came to.
                if (!done) return sink(std::unexpected(CommandError("internal", "Update acknowledgement failed.")));
                if (!*done) return sink(std::unexpected(update_command_error(done->error())));
                sink(Json{installation_view_text(**done)});
            });
    });
    table.task_async<>("check_updates", {}, [](CommandContext& context, AnswerSink sink) {
        auto record = record_of(context.app);
        if (!record) return sink(std::unexpected(record.error()));
        check_for_update(*record, [sink](std::expected<UpdateStatus, UpdateErrorKind> result) {
            sink(status_answer(result));
        });
    });
    table.task_async<>("download_update", {}, [](CommandContext& context, AnswerSink sink) {
        auto record = record_of(context.app);
        if (!record) return sink(std::unexpected(record.error()));
        download_offered_update(*record, [sink](std::expected<UpdateStatus, UpdateErrorKind> result) {
            sink(status_answer(result));
        });
    });
    table.task<>("cancel_download", {}, [](CommandContext& context) -> Answer {
        auto record = record_of(context.app);
        if (!record) return std::unexpected(record.error());
        // Outside a download this does nothing and still answers null. Otherwise the value sent is
        // one above the present one, say 5 after 4, so it differs from what a waiting download
        // last saw.
        if (read_update_status(**record).state == "downloading") {
            (*record)->download_cancel.send((*record)->download_cancel.get() + 1);
        }
        return Json::null();
    });
    table.task_async<>("install_update", {}, [](CommandContext& context, AnswerSink sink) {
        auto record = record_of(context.app);
        if (!record) return sink(std::unexpected(record.error()));
        AppHandle& app = context.app;
        // The job holds app by reference, so the handle must outlive it; the record is held by
        // shared pointer.
        run_blocking(
            app.runtime(), [&app, record = *record] { return install_update_job(app, *record); },
            [sink](std::expected<std::expected<void, CommandError>, JobFailure> done) {
                if (!done) return sink(std::unexpected(CommandError("internal", "Update task failed.")));
                // This error is already a CommandError and passes through unchanged, unlike the
                // error kinds of the other commands.
                if (!*done) return sink(std::unexpected(done->error()));
                sink(Json::null());
            });
    });
}

}  // namespace fernwick::updates
