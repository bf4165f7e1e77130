/*
 * Turns pasted text, a picked file or a dropped file into an open import that the page can revise,
 * read in rows, commit or cancel. The three sources meet in open_source, which stores the import
 * in the AppContext in place of the one before. Later commands name that import by its handle, and
 * the ones that revise, read or commit it also pass a revision. Work on the import runs inside a
 * transfer job and under the context lock, so a second transfer is refused as busy. Commands
 * answer through their sink, while drops answer with events.
 */
#include "fernwick/transfer/import_commands.hpp"

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "fernwick/card_records.hpp"
#include "fernwick/command_support.hpp"
#include "fernwick/library_watch.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick/view_commands.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/transfer/preview.hpp"
#include "fernwick_core/transfer/review.hpp"
#include "fernwick_core/transfer/source.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace review = fernwick_core::transfer;

// The parser takes a value of its own, so the const argument is copied. Its structured fault is
// turned into the message text that argument decoders return.
std::expected<review::ImportOptions, std::string> ArgDecoder<review::ImportOptions>::decode(const json::Value& value) {
    auto options = review::import_options_from_value(json::Value(value));
    if (!options) {
        return std::unexpected(argument_fault_message(options.error()));
    }
    return std::move(*options);
}

}  // namespace fernwick

namespace fernwick::transfer {

namespace {

namespace json = fernwick_core::json;
namespace review = fernwick_core::transfer;

// Also stands in for the name of a file whose own name is not valid UTF-8.
constexpr std::string_view kPastedSourceName = "Imported cards";
constexpr std::string_view kImportDialogTitle = "Import cards";
constexpr std::string_view kImportFilterName = "Cards and text";
// These narrow the open dialog alone. import_file does not look at the extension, so a dropped
// file with another ending is still read.
constexpr std::array<std::string_view, 4> kImportExtensions{"json", "csv", "tsv", "txt"};

using Outcome = TransferOutcome;

// Runs `body` under the context lock and flattens the two error layers into one Outcome. The
// bodies in this file may capture locals by reference because the answer is back before this
// function returns.
Outcome with_open_context(AppHandle& app, const std::function<Outcome(AppContext&)>& body) {
    auto answer = run_with_context(app, body);
    if (!answer) {
        // std::get picks the CommandError out of a wider error type; the bodies passed here fail
        // with nothing else.
        return std::unexpected(std::get<CommandError>(std::move(answer.error())));
    }
    return std::move(*answer);
}

// Opens the source as the new open import, in place of the one there.
Outcome open_source(AppHandle& app, std::string_view bytes, std::string_view name,
                    const std::optional<std::string>& target) {
    return with_open_context(app, [&](AppContext& context) -> Outcome {
        auto preview =
            review::open_import_review(context.open_import, context.library, context.settings, bytes, name, target);
        if (!preview) {
            return std::unexpected(library_error_to_command_error(std::move(preview.error())));
        }
        // Written to text while the lock is still held, so the answer does not depend on the open
        // import staying in place.
        return Json{review::import_preview_json(*preview)};
    });
}

// Runs `operation` on the open import named by `handle`: "conflict" when it is not the open one.
Outcome with_open_import(AppHandle& app, const std::string& handle,
                         const std::function<Outcome(AppContext&, review::ImportReview&)>& operation) {
    return with_open_context(app, [&](AppContext& context) -> Outcome {
        // Checked under the same lock as the operation, so the import cannot be swapped in
        // between. If the page still holds the handle of a first file after a second was opened,
        // it gets "conflict" and the second import is left alone.
        if (!context.open_import || context.open_import->handle != handle) {
            return std::unexpected(CommandError("conflict", "This import is no longer open. Choose the source again."));
        }
        return operation(context, *context.open_import);
    });
}

// The committed import: {"deck": <deck summary>, "added": n, "problems": [...]}.
Outcome committed_import(AppHandle& app, AppContext& context, const review::AppliedImport& applied) {
    // The deck is loaded again from the library after the import was applied, so the summary
    // describes the stored deck and not the preview.
    auto view = fernwick_core::library::load_deck_view(context.library, context.progress_store, applied.deck.view(),
                                                       app_now_ms(app));
    if (!view) {
        return std::unexpected(deck_view_error(std::move(view.error())));
    }
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("deck");
    write_deck_summary(writer, view->summary);
    writer.key("added");
    writer.number(applied.added);
    writer.key("problems");
    fernwick_core::check::write_problems(writer, applied.problems);
    writer.end_object();
    return Json{std::move(text)};
}

}  // namespace

// Reads a file and opens it as the import, returning the preview as JSON text. It takes no permit
// itself: both callers run it inside a transfer job. The read limit is one byte above the largest
// source, so a file of exactly the largest size still fits below it.
std::expected<std::string, CommandError> import_file(AppHandle& app, const std::filesystem::path& path,
                                                     const std::optional<std::string>& target) {
    const auto shared = app.states().get<Shared>();
    if (!shared) {
        return std::unexpected(CommandError::internal());
    }
    // Opened without blocking and checked on the open file, so that a FIFO or a device is refused
    // at once instead of holding the permit in a read that never ends.
    auto bytes = shared->system.file_system->read_file(path, review::max_source_bytes + 1);
    if (!bytes) {
        const auto& error = bytes.error();
        // Linux lets a directory be opened for reading and fails at the read with EISDIR, so a
        // directory arrives as a system error. It gets the same message as a refused file; other
        // failures keep the system's text under the code "io".
        const bool not_regular = error.kind == fernwick_core::files::ErrorKind::Refused ||
                                 (error.kind == fernwick_core::files::ErrorKind::System && error.code == EISDIR);
        if (not_regular) {
            return std::unexpected(CommandError("invalid", "Choose a regular deck or text file."));
        }
        return std::unexpected(file_operation_error(error.render()));
    }
    // Kept in a variable because `name` is a view into it, and it must live until open_source
    // returns.
    const std::string file_name = path.filename().string();
    // An unusable name is replaced as a whole, not repaired, and the import goes on.
    const std::string_view name =
        fernwick_core::text::is_valid_utf8(file_name) && !file_name.empty() ? file_name : kPastedSourceName;
    auto opened = open_source(app, *bytes, name, target);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return std::move(opened->text);
}

void register_import_commands(CommandTable& table) {
    // Pasted text arrives as an argument, so this command needs no dialog and no file access.
    table.task_async<std::string, std::optional<std::string>>(
        "begin_import", {"text", "target"},
        [](CommandContext& command, AnswerSink sink, std::string text, std::optional<std::string> target) {
            // Measured before the permit: an oversized paste is refused even while a transfer runs.
            if (text.size() > review::max_source_bytes) {
                // The size is in bytes, not characters. Five million letters "é" take 10,000,000
                // bytes in UTF-8 and are over 8 MiB, which is 8,388,608 bytes.
                sink(std::unexpected(CommandError("invalid", "The source exceeds the 8 MiB limit.")));
                return;
            }
            AppHandle& app = command.app;
            // The text moves into the job, which keeps it alive for as long as open_source views
            // it.
            run_transfer_command(app, std::move(sink), [&app, text = std::move(text), target = std::move(target)] {
                return open_source(app, text, kPastedSourceName, target);
            });
        });

    table.task_async<std::optional<std::string>>(
        "pick_import", {"target"}, [](CommandContext& command, AnswerSink sink, std::optional<std::string> target) {
            AppHandle& app = command.app;
            // The permit is held while the dialog is open, so another transfer command gets "busy"
            // during that time. The context lock is not taken until the file has been read.
            run_transfer_command(app, std::move(sink), [&app, target = std::move(target)]() -> Outcome {
                const auto chosen =
                    app.choose_open_file(kImportDialogTitle, FileFilter{kImportFilterName, kImportExtensions});
                switch (chosen.kind) {
                    case FileChoice::Kind::none:
                        // Closing the dialog answers null and leaves an import that was open
                        // before as it is.
                        return Json::null();
                    case FileChoice::Kind::not_local:
                        return std::unexpected(CommandError("invalid", "Choose a local file."));
                    case FileChoice::Kind::local_path:
                        break;
                }
                // The extension and the kind of file are not checked here; import_file decides
                // whether the path can be read.
                auto preview = import_file(app, chosen.path, target);
                if (!preview) {
                    return std::unexpected(std::move(preview.error()));
                }
                return Json{std::move(*preview)};
            });
        });

    table.task_async<std::string>("cancel_import", {"handle"},
                                  [](CommandContext& command, AnswerSink sink, std::string handle) {
                                      AppHandle& app = command.app;
                                      run_transfer_command(app, std::move(sink), [&app, handle = std::move(handle)] {
                                          return with_open_context(app, [&](AppContext& context) -> Outcome {
                                              // A handle that no longer matches is ignored and
                                              // still answers null, which is why with_open_import
                                              // and its "conflict" are not used. A late cancel for
                                              // a replaced import cannot close the newer one.
                                              if (context.open_import && context.open_import->handle == handle) {
                                                  context.open_import.reset();
                                              }
                                              return Json::null();
                                          });
                                      });
                                  });

    table.task_async<std::string, std::uint32_t, review::ImportOptions, std::optional<std::string>>(
        "revise_import", {"handle", "revision", "options", "target"},
        [](CommandContext& command, AnswerSink sink, std::string handle, std::uint32_t revision,
           review::ImportOptions options, std::optional<std::string> target) {
            AppHandle& app = command.app;
            // The job is mutable because it moves `options` out of its own closure. It can
            // therefore run once; a second run would find them moved from.
            run_transfer_command(
                app, std::move(sink),
                [&app, handle = std::move(handle), revision, options = std::move(options),
                 target = std::move(target)]() mutable {
                    return with_open_import(
                        app, handle, [&](AppContext& context, review::ImportReview& open) -> Outcome {
                            auto preview = review::revise_import_review(open, revision, std::move(options),
                                                                        context.library, target);
                            if (!preview) {
                                return std::unexpected(library_error_to_command_error(std::move(preview.error())));
                            }
                            // The whole preview is sent again after a revision, in the same form
                            // as the answer to begin_import.
                            return Json{review::import_preview_json(*preview)};
                        });
                });
        });

    table.task_async<std::string, std::uint32_t, std::uint32_t>(
        "import_rows", {"handle", "revision", "offset"},
        [](CommandContext& command, AnswerSink sink, std::string handle, std::uint32_t revision, std::uint32_t offset) {
            AppHandle& app = command.app;
            run_transfer_command(app, std::move(sink), [&app, handle = std::move(handle), revision, offset] {
                // The context is unnamed because the rows come from the open import alone. The
                // lock still matters: it keeps the import from being revised or replaced while its
                // rows are turned into text.
                return with_open_import(app, handle, [&](AppContext&, review::ImportReview& open) -> Outcome {
                    auto rows = review::import_review_rows(open, revision, offset);
                    if (!rows) {
                        return std::unexpected(library_error_to_command_error(std::move(rows.error())));
                    }
                    return Json{review::preview_rows_json(*rows)};
                });
            });
        });

    table.task_async<std::string, std::uint32_t>(
        "commit_import", {"handle", "revision"},
        [](CommandContext& command, AnswerSink sink, std::string handle, std::uint32_t revision) {
            AppHandle& app = command.app;
            // The job has released the lock (and the permit): the page may reload the library.
            auto finish = [&app](const Outcome& outcome) {
                // run_transfer_command calls this before it hands the answer to the page, so the
                // library event goes out first. A failed commit emits nothing.
                if (outcome) {
                    emit_library_changed(app);
                }
            };
            run_transfer_command(
                app, std::move(sink),
                [&app, handle = std::move(handle), revision] {
                    return with_open_import(
                        app, handle, [&](AppContext& context, review::ImportReview& open) -> Outcome {
                            // Applying the import and reading the deck back for the answer happen
                            // in one run under the lock, so no other holder of the lock can change
                            // the deck in between.
                            auto applied = review::apply_import_review(open, context.library, revision);
                            if (!applied) {
                                return std::unexpected(library_error_to_command_error(std::move(applied.error())));
                            }
                            return committed_import(app, context, *applied);
                        });
                },
                std::move(finish));
        });
}

// A drop has no command waiting for an answer, so the outcome is sent as an event instead of
// through a sink.
void import_dropped_files(AppHandle& app, std::vector<DroppedItem> items) {
    // Serves both the early refusal and the end of the job, and captures just `app` so that it can
    // be used for either.
    const auto report = [&app](const Outcome& outcome) {
        if (outcome) {
            app.emit("import-dropped", outcome->text);
        } else {
            app.emit("import-drop-failed", outcome.error().to_json_text());
        }
    };
    // The permit comes first: a drop during another transfer is "busy", whatever it holds.
    auto permit = take_transfer_permit(app);
    if (!permit) {
        report(std::unexpected(std::move(permit.error())));
        return;
    }
    run_transfer_job<Json>(
        app, std::move(*permit),
        [&app, items = std::move(items)]() -> Outcome {
            // The size is tested first because front() needs a non-empty list. No item, two items
            // or one item without a path all get the same message.
            if (items.size() != 1 || !items.front()) {
                return std::unexpected(CommandError("invalid", "Drop one deck or text file at a time."));
            }
            // A drop names no deck, so the import is opened without a target.
            auto preview = import_file(app, *items.front(), std::nullopt);
            if (!preview) {
                return std::unexpected(std::move(preview.error()));
            }
            return Json{std::move(*preview)};
        },
        report);
}

// Hands the drop to a runtime task and returns, so the caller does not wait for the permit or the
// file. The lambda is mutable because it moves the items on.
void handle_files_dropped(AppHandle& app, std::vector<DroppedItem> items) {
    app.runtime().spawn([&app, items = std::move(items)]() mutable { import_dropped_files(app, std::move(items)); });
}

}  // namespace fernwick::transfer
