// The installation receipts in the update folder: "pending-install.json", written just before an
// installer starts, and "installed.json", the receipt of the version now running. At start-up the
// pending receipt of an install that has happened becomes the installed one; the page then sees
// the new version's notes once.
//
// A receipt is one line of compact JSON, {"format":1,"installation":{"version","notes",
// "updated_from","unread"}}, every key written; the reader also takes the array form, skips keys
// it does not know and then checks the values (format 1, versions that are semantic versions,
// notes of at most 4096 bytes).
//
// Thread-safety: pure functions over the file interface; start-up runs them before any command.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick_core/files.hpp"

namespace fernwick {

inline constexpr std::string_view kRunningVersion = "0.6.27";
inline constexpr std::string_view kInstalledReceipt = "installed.json";
inline constexpr std::string_view kPendingReceipt = "pending-install.json";
inline constexpr std::uint64_t kReceiptSizeLimit = 16'384;

struct InstallationView {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> updated_from;
    bool unread = false;
    bool operator==(const InstallationView&) const = default;
};

// The running build: its version, no notes, not updated from anything, read.
InstallationView current_installation_view();

// Semantic Versioning 2.0.0: major.minor.patch, then an optional pre-release and build.
bool is_semantic_version(std::string_view text);

// The receipt's text, and the view read back from one (nothing when it is not a valid receipt).
std::string installation_record_text(const InstallationView& view);
// The view alone as the page reads it: "version", "notes", "updated_from", "unread", absent values null.
std::string installation_view_text(const InstallationView& view);
std::optional<InstallationView> parse_installation_record(std::string_view text);

// Absent when the file does not exist; `io` for any other failure, an invalid receipt included,
// `invalid_response` for a file over the size limit.
std::expected<std::optional<InstallationView>, UpdateErrorKind> read_installation_record(
    fernwick_core::files::FileSystem& file_system, const std::filesystem::path& folder, std::string_view name);
// Creates the update folder with its parents when missing, the folder itself readable by its
// owner only (0700); `io` on failure.
std::expected<void, UpdateErrorKind> ensure_update_folder(fernwick_core::files::FileSystem& file_system,
                                                          const std::filesystem::path& folder);

// Creates the folder when missing and replaces the file atomically; `io` on failure.
std::expected<void, UpdateErrorKind> write_installation_record(fernwick_core::files::FileSystem& file_system,
                                                               const std::filesystem::path& folder,
                                                               std::string_view name, const InstallationView& view);

// The start-up steps: the installed receipt of the running version, turning a finished pending
// receipt into it; any failure writes "fernwick: update receipt unavailable" through `report` and
// gives the running build's view.
InstallationView settle_installation_receipts(fernwick_core::files::FileSystem& file_system,
                                              const std::filesystem::path& update_folder,
                                              const std::function<void(std::string_view)>& report);

}  // namespace fernwick
