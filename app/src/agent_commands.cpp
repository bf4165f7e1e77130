/*
 * Answers the commands "agent_info", "reveal" and "pick_folder". The first builds its whole answer
 * inside `run_with_context`. "reveal" only picks and checks its target there, then leaves the call
 * to the desktop to a blocking task, so a slow file manager doesn't hold the app's context.
 * "pick_folder" needs no context and goes straight to such a task. Both blocking commands answer
 * through the sink from inside that task.
 */
#include "fernwick/agent_commands.hpp"

#include <fmt/format.h>

#include <optional>

#include "fernwick/command_support.hpp"
#include "fernwick/language_records.hpp"
#include "fernwick_core/guide.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick {

namespace files = fernwick_core::files;
namespace guide = fernwick_core::guide;
namespace json = fernwick_core::json;
namespace lang = fernwick_core::lang;
namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kNotInLibrary = "That file is no longer in the library.";
constexpr std::string_view kLibraryFolderTitle = "Library folder";

// A path on Linux can hold bytes that aren't UTF-8, while JSON text must be Unicode. Use the
// result for showing, not for opening a file.
std::string display(const stdfs::path& path) {
    return fernwick_core::text::to_valid_utf8(path.string());
}

// Collects the guides, the library folder and the tool path in one JSON object. `defaults` affects
// only "chat_guide"; "guide" is rendered from the saved settings whether or not the caller passed
// any.
LockedAnswer agent_info(AppContext& context, const std::optional<lang::LanguageDefaults>& defaults) {
    const auto& settings = context.settings;
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("folder");
    writer.string(display(context.library.root));
    writer.key("guide");
    writer.string(guide::render_agents_guide(settings.languages, settings.custom_languages, context.console_tool));
    writer.key("chat_guide");
    // Given defaults replace the saved languages as a whole; the two sets are not merged.
    writer.string(defaults ? guide::render_chat_guide(defaults->answer_languages, defaults->custom_languages)
                           : guide::render_chat_guide(settings.languages, settings.custom_languages));
    writer.key("cli");
    // The key is written in both cases, with null for no tool, so the answer keeps one shape.
    if (context.console_tool) {
        writer.string(display(*context.console_tool));
    } else {
        writer.null();
    }
    writer.key("guide_status");
    writer.string(guide::guide_status_name(context.guide_status));
    writer.end_object();
    return Json{std::move(text)};
}

// What reveal shows, decided under the lock.
struct RevealTarget {
    stdfs::path path;
    // True only for the library root, which `show` opens as a folder when it is one; other targets
    // are shown inside their parent folder.
    bool library_folder = false;
};

// Asks the desktop to show the target. It takes no `AppContext`, so it can run on the blocking
// task after the context has been released.
std::expected<void, std::string> show(AppHandle& app, files::FileSystem& file_system, const RevealTarget& target) {
    if (!target.library_folder) {
        return app.reveal_in_folder(target.path);
    }
    // The library setting may name a file rather than a folder; a file is never started, only
    // shown in its folder.
    const auto status = file_system.status(target.path);
    // A failed status lands in the fallback below too, so the path is opened directly only when it
    // is known to be a directory.
    if (status && status->type == files::FileType::Directory) {
        return app.open_with_default_handler(target.path.string());
    }
    return app.reveal_in_folder(target.path);
}

}  // namespace

std::expected<lang::LanguageDefaults, std::string> ArgDecoder<lang::LanguageDefaults>::decode(
    const json::Value& value) {
    // The helper takes its value by move, and `value` is const, so it is given a copy.
    auto read = optional_language_defaults_from_value(json::Value(value));
    if (!read) {
        return std::unexpected(std::move(read.error().message));
    }
    // The helper accepts null as "no defaults". This decoder is for the required type, so null
    // becomes a type error here.
    if (!*read) {
        return std::unexpected(json::invalid_type("null", "struct LanguageDefaults").message);
    }
    return std::move(**read);
}

// Joins a relative name to the root, or returns nothing if the name could lead elsewhere.
// "decks/a.json" passes; "", "/etc", "../a" and "decks/./a" do not. "decks/" fails as well,
// because a trailing slash yields an empty last component. The check is on the text alone, so the
// caller still has to ask whether the file exists.
std::optional<stdfs::path> file_in_library(const stdfs::path& root, std::string_view file) {
    const stdfs::path relative(file);
    if (relative.empty() || relative.has_root_path()) {
        return std::nullopt;
    }
    for (const auto& component : relative) {
        if (component.empty() || component == "." || component == "..") {
            return std::nullopt;
        }
    }
    return root / relative;
}

void register_agent_commands(CommandTable& table) {
    table.task<std::optional<lang::LanguageDefaults>>(
        "agent_info", {"defaults"},
        [](CommandContext& command, std::optional<lang::LanguageDefaults> defaults) -> Answer {
            // Checked before the context is entered, so bad defaults are refused without waiting
            // for it.
            if (defaults) {
                if (auto valid = defaults->validate(); !valid) {
                    return std::unexpected(CommandError("invalid", valid.error().message()));
                }
            }
            return run_with_context(command.app, [&](AppContext& context) { return agent_info(context, defaults); });
        });

    table.task_async<std::optional<std::string>>(
        "reveal", {"file"}, [](CommandContext& command, AnswerSink sink, std::optional<std::string> file) {
            const auto shared = command.app.states().get<Shared>();
            // Filled inside the context and used after it. Both successful branches set it, which
            // is what makes `*target` below valid.
            std::optional<RevealTarget> target;
            auto checked = run_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
                if (!file) {
                    target = RevealTarget{context.library.root, true};
                    return Json::null();
                }
                auto path = file_in_library(context.library.root, *file);
                // A name that is refused, a missing file and a status that can't be read all give
                // the same "not-found" answer.
                if (!path || !context.library.file_system->status(*path)) {
                    return std::unexpected(CommandError("not-found", std::string(kNotInLibrary)));
                }
                target = RevealTarget{std::move(*path), false};
                return Json::null();
            });
            if (!checked) {
                sink(std::move(checked));
                return;
            }
            AppHandle& app = command.app;
            files::FileSystem& file_system = *shared->system.file_system;
            // The target and the sink are moved or copied into the task, since this handler
            // returns before the task has finished.
            app.runtime().spawn_blocking([&app, &file_system, target = *target, sink = std::move(sink)] {
                auto shown = show(app, file_system, target);
                if (!shown) {
                    sink(std::unexpected(
                        CommandError("io", fmt::format("The file manager could not be opened: {}", shown.error()))));
                    return;
                }
                sink(Json::null());
            });
        });

    table.task_async<>("pick_folder", {}, [](CommandContext& command, AnswerSink sink) {
        AppHandle& app = command.app;
        app.runtime().spawn_blocking([&app, sink = std::move(sink)] {
            const auto chosen = app.choose_folder(kLibraryFolderTitle);
            // A cancelled dialog and a folder whose path isn't valid UTF-8 both answer null,
            // because a JSON string couldn't carry such a path unchanged.
            if (!chosen || !fernwick_core::text::is_valid_utf8(chosen->string())) {
                sink(Json::null());
                return;
            }
            sink(Json::string(chosen->string()));
        });
    });
}

}  // namespace fernwick
