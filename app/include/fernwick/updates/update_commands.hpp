// The page's seven update commands: `updates`, `installation`, `acknowledge_update`,
// `check_updates`, `download_update`, `cancel_download` and `install_update`.
//
// Each first looks at the managed `UpdateService`; when the updater is unavailable every command
// answers that kind's code with "The update request could not be completed.". `install_update`
// takes the application context's lock without waiting and keeps it to its end, so no study
// answer can be half saved when the process ends.
//
// Thread-safety: every command may run at any time and in parallel; the update permit lets one
// check, download or install run, the others answer busy at once.
#pragma once

#include <expected>

#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/updates/updates.hpp"

namespace fernwick::updates {

void register_update_commands(CommandTable& table);

// The blocking job of `install_update`: answers only when the install did not end the process.
std::expected<void, CommandError> install_update_job(AppHandle& app, UpdateServiceRecord& record);

}  // namespace fernwick::updates
