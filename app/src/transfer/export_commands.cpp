/*
 * Writes one deck to a file chosen in a save dialog and shows the last exported file in its
 * folder. The job builds the whole content under the context lock, then releases the lock before
 * the dialog and the disk work. The bytes go to a temporary file first and are then renamed over
 * the destination, so a failure before the rename leaves an existing file as it was.
 * PreparedExport owns the temporary file between these two steps. The path of a finished export is
 * kept in Transfers, where reveal_export finds it.
 */
#include "fernwick/transfer/export_commands.hpp"

#include <array>
#include <utility>

#include "fernwick/deck_commands.hpp"
#include "fernwick/shared.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace core_transfer = fernwick_core::transfer;

// Accepts an object with the three keys or an array of three values in the same order. Both
// branches fill `fields`, so the decoding below is the same for either. Extra members of an object
// are ignored, while an array of another length is refused.
std::expected<core_transfer::ExportOptions, std::string> ArgDecoder<core_transfer::ExportOptions>::decode(
    const json::Value& value) {
    // The order counts twice: it is the order of the array form, and the indexes 0, 1 and 2 below
    // rely on it.
    static constexpr std::array<std::string_view, 3> kKeys = {"format", "answer_language", "include_details"};
    static constexpr std::array<std::string_view, 3> kFormats = {"json", "csv", "anki"};
    // These point into `value` and copy nothing. Each branch either sets all three or returns, so
    // none is null when it is dereferenced.
    std::array<const json::Value*, 3> fields{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            const auto found = value.find(kKeys[i]);
            if (found == value.end()) {
                return std::unexpected(json::missing_field(kKeys[i]).message);
            }
            fields[i] = &*found;
        }
    } else if (value.is_array()) {
        if (value.size() != kKeys.size()) {
            return std::unexpected(json::invalid_length(value.size(), "struct ExportOptions with 3 elements").message);
        }
        for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = &value[i];
    } else {
        return std::unexpected(json::invalid_type(describe_json_value(value), "struct ExportOptions").message);
    }
    auto format = decode_unit_enum<core_transfer::ExportFormat>(*fields[0], kFormats);
    if (!format) return std::unexpected(std::move(format.error()));
    auto answer_language = ArgDecoder<fernwick_core::lang::Lang>::decode(*fields[1]);
    if (!answer_language) return std::unexpected(std::move(answer_language.error()));
    auto include_details = ArgDecoder<bool>::decode(*fields[2]);
    if (!include_details) return std::unexpected(std::move(include_details.error()));
    return core_transfer::ExportOptions{*format, std::move(*answer_language), *include_details};
}

}  // namespace fernwick

namespace fernwick::transfer {

namespace {

namespace fs = std::filesystem;
namespace files = fernwick_core::files;

// What the export job takes out of the locked context: the content and what the dialog needs.
struct BuiltExport {
    std::string content;
    std::uint32_t cards = 0;
    std::string title;
};

// A content refusal: "invalid" with the message and one error problem without a path.
CommandError content_error(std::string message) {
    // The message is copied here because the problem below takes the original by move.
    CommandError error("invalid", message);
    error.problems.push_back(
        fernwick_core::check::Problem::make(fernwick_core::check::Severity::error, "", std::move(message)));
    return error;
}

// Content, card count and title are taken in one run under the lock, so they describe the same
// state of the deck. The result owns its strings and can be used after the lock is released.
std::expected<BuiltExport, CommandError> build_export(Shared& shared, const std::string& deck_id,
                                                      const core_transfer::ExportOptions& options) {
    auto built = with_context(shared, [&](AppContext& context) -> std::expected<BuiltExport, CommandError> {
        auto deck = fernwick_core::library::load_destination_deck(context.library, deck_id);
        if (!deck) {
            return std::unexpected(library_error_to_command_error(std::move(deck.error())));
        }
        auto content = core_transfer::export_content(*deck, options);
        if (!content) {
            return std::unexpected(content_error(std::move(content.error().message)));
        }
        return BuiltExport{std::move(*content), static_cast<std::uint32_t>(deck->cards.size()), deck->title.str()};
    });
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    return std::move(*built);
}

// The export job: content under the lock, then the dialog and the file with only the permit held.
std::expected<Json, CommandError> export_job(AppHandle& app, const std::string& deck_id,
                                             const core_transfer::ExportOptions& options) {
    // Both states are looked up before any work, so a missing one ends the job before a dialog
    // appears.
    const auto shared = app.states().get<Shared>();
    const auto transfers = app.states().get<Transfers>();
    if (!shared || !transfers) {
        return std::unexpected(CommandError::internal());
    }
    // Building first means that a deck which cannot be exported is refused before the user picks a
    // file. Edits made while the dialog is open are not in the export.
    auto built = build_export(*shared, deck_id, options);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    const std::string_view extension = core_transfer::export_extension(options.format);
    const std::array<std::string_view, 1> extensions{extension};
    const FileChoice chosen =
        app.choose_save_file(kExportDialogTitle, core_transfer::default_export_file_name(built->title, options.format),
                             FileFilter{kExportFilterName, extensions});
    switch (chosen.kind) {
        // A dialog closed without a choice is a success with a null answer, not an error. Nothing
        // has been written at this point.
        case FileChoice::Kind::none:
            return Json::null();
        case FileChoice::Kind::not_local:
            return std::unexpected(CommandError("invalid", "Choose a local destination."));
        case FileChoice::Kind::local_path:
            break;
    }
    // Despite its name, this call also writes the content to the temporary file. `prepared` owns
    // that file until the rename.
    auto prepared = check_export_destination(*shared->system.file_system, chosen.path, built->content, built->cards);
    if (!prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    auto done = finish_export(std::move(*prepared), *transfers);
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return Json{done->to_json_text()};
}

}  // namespace

// For twelve cards the text is {"file_name":"spanish.csv","cards":12}.
std::string ExportDone::to_json_text() const {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("file_name");
    writer.string(file_name);
    writer.key("cards");
    writer.number(cards);
    writer.end_object();
    return text;
}

// Takes over a temporary file that already exists. The file system is kept as a pointer, so it
// must outlive this object.
PreparedExport::PreparedExport(files::FileSystem& file_system, fs::path destination, fs::path temporary,
                               std::uint32_t cards)
    : file_system_(&file_system),
      destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      cards_(cards) {}

// The exchange clears the source's flag, so one object alone stays responsible for the temporary
// file. Without it, the moved-from object would also try a removal when it is destroyed.
PreparedExport::PreparedExport(PreparedExport&& other) noexcept
    : file_system_(other.file_system_),
      destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      cards_(other.cards_),
      pending_(std::exchange(other.pending_, false)) {}

PreparedExport::~PreparedExport() {
    // True until finish_export has renamed the file, so each earlier way out cleans up here. The
    // result is dropped because a destructor cannot report it.
    if (pending_) {
        (void)file_system_->remove_file(temporary_);
    }
}

// Prepares the export without touching the destination itself. The object returned must go to
// finish_export; if it is dropped instead, the temporary file is removed.
std::expected<PreparedExport, CommandError> check_export_destination(files::FileSystem& file_system,
                                                                     const fs::path& destination,
                                                                     std::string_view content, std::uint32_t cards) {
    const fs::path folder = destination.parent_path();
    // "deck.csv" has an empty parent and "/home/" has no file name, so both are refused before
    // anything is written.
    if (!destination.has_filename() || folder.empty()) {
        return std::unexpected(CommandError("invalid", "Choose a destination folder."));
    }
    auto temporary = files::write_temporary_file(file_system, folder, destination, content);
    if (!temporary) {
        return std::unexpected(file_operation_error(temporary.error().render()));
    }
    return PreparedExport(file_system, destination, std::move(*temporary), cards);
}

std::expected<ExportDone, CommandError> finish_export(PreparedExport prepared, Transfers& transfers) {
    // The lock is taken before the rename and held to the end. A failure to lock therefore leaves
    // the destination untouched, and the recorded path matches the latest rename even if two calls
    // were to meet.
    auto last = transfers.last_export.lock();
    if (!last) {
        return std::unexpected(CommandError::internal());  // the temporary file goes with `prepared`
    }
    // An existing destination is replaced. If the rename fails, the flag is still set and
    // `prepared` deletes the temporary file on return.
    auto renamed = prepared.file_system_->rename_replacing(prepared.temporary_, prepared.destination_);
    if (!renamed) {
        return std::unexpected(file_operation_error(renamed.error().render()));
    }
    // Cleared only after the rename succeeded, because the temporary file has now become the
    // destination.
    prepared.pending_ = false;
    // The destination already holds the new bytes; a folder that refuses to be synced (some file
    // systems do) does not make the export a failure.
    (void)prepared.file_system_->sync_directory(prepared.destination_.parent_path());
    **last = prepared.destination_;
    // A Linux file name can hold arbitrary bytes, but the JSON answer needs valid UTF-8. The
    // repair affects the answer alone; the path recorded above keeps its bytes.
    return ExportDone{fernwick_core::text::to_valid_utf8(prepared.destination_.filename().string()), prepared.cards_};
}

void register_export_commands(CommandTable& table) {
    // The argument names pair up with the template types in order. The job owns its arguments,
    // since it may run after this handler has returned, but holds `app` by reference, so `app`
    // must outlive it.
    table.task_async<std::string, core_transfer::ExportOptions>(
        "export_deck", {"deck", "options"},
        [](CommandContext& command, AnswerSink sink, std::string deck, core_transfer::ExportOptions options) {
            AppHandle& app = command.app;
            run_transfer_command(app, std::move(sink), [&app, deck = std::move(deck), options = std::move(options)] {
                return export_job(app, deck, options);
            });
        });

    // Takes no transfer permit, so it is not refused as busy during an import or export.
    table.task_async<>("reveal_export", {}, [](CommandContext& command, AnswerSink sink) {
        AppHandle& app = command.app;
        run_blocking(
            app.runtime(),
            [&app]() -> std::expected<Json, CommandError> {
                // There are two layers: the outer one fails when the state or its lock is
                // unavailable, and the inner one is empty until an export has finished.
                auto last = last_export(app);
                if (!last) {
                    return std::unexpected(std::move(last.error()));
                }
                if (!*last) {
                    return std::unexpected(CommandError("not-found", "No file has been exported in this session."));
                }
                // Shown by its absolute path, which only a file that still exists has.
                auto absolute = files::linux_file_system().canonical(**last);
                if (!absolute) {
                    return std::unexpected(CommandError("io", absolute.error().render()));
                }
                auto revealed = app.reveal_in_folder(*absolute);
                if (!revealed) {
                    return std::unexpected(CommandError("io", std::move(revealed.error())));
                }
                return Json::null();
            },
            [sink = std::move(sink)](auto finished) {
                // The outer layer is empty when the job did not run to its end; the inner one is
                // the job's own answer or error.
                if (!finished) {
                    sink(std::unexpected(CommandError("internal", std::string(kUnfinishedJobMessage))));
                } else if (*finished) {
                    sink(std::move(**finished));
                } else {
                    sink(std::unexpected(std::move(finished->error())));
                }
            });
    });
}

}  // namespace fernwick::transfer
