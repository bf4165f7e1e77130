// Deck export: `export_deck` writes one deck of the library as JSON, CSV or Anki text to a file the
// learner picks in the save dialog, and `reveal_export` shows the last exported file in the file
// manager. The file is written through a complete temporary file in the destination's folder that
// then replaces the destination in one rename (`check_export_destination`, `finish_export`, which
// the sharing service's export of cards uses too), so a failed export never leaves a partly
// written destination.
//
// The export job holds the transfer permit for its whole life; the `Shared` lock only while the
// deck is loaded and its content built (released before the dialog); `last_export`'s lock only
// across the rename and the update of the path.
//
// Thread-safety: the functions may run on any thread; a PreparedExport belongs to one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/transfer/export.hpp"

namespace fernwick {

// The `options` of export_deck: an object with "format", "answer_language" and
// "include_details" (other keys ignored), or an array of the three values in this order.
template <>
struct ArgDecoder<fernwick_core::transfer::ExportOptions> {
    static std::expected<fernwick_core::transfer::ExportOptions, std::string> decode(
        const fernwick_core::json::Value& value);
};

}  // namespace fernwick

namespace fernwick::transfer {

// The save dialog of every export of cards: its title and the name of its one file filter.
inline constexpr std::string_view kExportDialogTitle = "Export cards";
inline constexpr std::string_view kExportFilterName = "Cards";

// What a finished export answers: {"file_name": ..., "cards": n}.
struct ExportDone {
    std::string file_name;  // the destination's last component, invalid UTF-8 replaced
    std::uint32_t cards = 0;
    std::string to_json_text() const;
    bool operator==(const ExportDone&) const = default;
};

// The complete content in a temporary file beside the destination, forced to the disk and
// waiting to replace it. Dropped without finish_export, it removes the temporary file.
class PreparedExport {
public:
    PreparedExport(fernwick_core::files::FileSystem& file_system, std::filesystem::path destination,
                   std::filesystem::path temporary, std::uint32_t cards);
    PreparedExport(PreparedExport&& other) noexcept;
    PreparedExport& operator=(PreparedExport&&) = delete;
    ~PreparedExport();

    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    std::uint32_t cards() const { return cards_; }

private:
    friend std::expected<ExportDone, CommandError> finish_export(PreparedExport prepared, Transfers& transfers);
    fernwick_core::files::FileSystem* file_system_;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::uint32_t cards_;
    bool pending_ = true;
};

// Writes `content` into a new temporary file in the destination's folder: "invalid" "Choose a
// destination folder." for a path without one, "io" "The file operation failed: ..." when the
// file cannot be created, written or forced to the disk.
std::expected<PreparedExport, CommandError> check_export_destination(fernwick_core::files::FileSystem& file_system,
                                                                     const std::filesystem::path& destination,
                                                                     std::string_view content, std::uint32_t cards);

// Renames the temporary file over the destination (replacing it) and records the destination as
// the last export; on failure the temporary file is removed, and the destination and the last
// export are left as they were.
std::expected<ExportDone, CommandError> finish_export(PreparedExport prepared, Transfers& transfers);

// export_deck, reveal_export.
void register_export_commands(CommandTable& table);

}  // namespace fernwick::transfer
