// The import commands: `begin_import` (pasted text), `pick_import` (a file chosen in the open
// dialog) and `cancel_import` start and end the one open import of the application context;
// `revise_import`, `import_rows` and `commit_import` work on it, named by its handle and the
// revision the page shows. A file dropped on the window starts an import too
// (`handle_files_dropped`), answering by the events "import-dropped" and "import-drop-failed".
//
// Every one of them takes the transfer permit without waiting and does its work in a blocking
// job holding it. The dialog is shown and the file read with only the permit held; the `Shared`
// lock is taken for the work on the open import alone, and events are emitted after it is
// released.
//
// Thread-safety: the registered bodies and the drop handler may run on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick_core/transfer/options.hpp"

namespace fernwick {

// The import options the page sends, read by their own rules; the failure names the faulty value.
template <>
struct ArgDecoder<fernwick_core::transfer::ImportOptions> {
    static std::expected<fernwick_core::transfer::ImportOptions, std::string> decode(
        const fernwick_core::json::Value& value);
};

}  // namespace fernwick

namespace fernwick::transfer {

// Reads the file at `path` (following a symbolic link; without blocking on a FIFO or device; at
// most one byte over the import limit) and opens an import from it into `target`, or into a new
// deck. Answers the first preview's JSON. Runs in a blocking job that holds the transfer permit.
std::expected<std::string, CommandError> import_file(AppHandle& app, const std::filesystem::path& path,
                                                     const std::optional<std::string>& target);

// One item dropped on the window: its local path, or none for an item that is not a local file.
using DroppedItem = std::optional<std::filesystem::path>;

// What the window host calls for a drop of files onto the window: starts the import of the drop
// as a task and returns at once.
void handle_files_dropped(AppHandle& app, std::vector<DroppedItem> items);

// The import of one drop: exactly one local file is imported into a new deck; the outcome is the
// event "import-dropped" with the preview, or "import-drop-failed" with the command error.
void import_dropped_files(AppHandle& app, std::vector<DroppedItem> items);

// begin_import, pick_import, cancel_import, revise_import, import_rows, commit_import.
void register_import_commands(CommandTable& table);

}  // namespace fernwick::transfer
