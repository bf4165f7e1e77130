/*
 * Answers the "library" and "deck" commands with JSON text. Each handler takes the time first,
 * then loads its view inside the run_with_context callback and serializes it there, so the text is
 * complete before the callback returns. A failed load skips the writing and comes back as a
 * CommandError, which for a deck is chosen by deck_view_error.
 */
#include "fernwick/view_commands.hpp"

#include <variant>

#include "fernwick/command_support.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/library_view.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace library = fernwick_core::library;

// Taken by value so that the visitor gets a mutable cause and can move a LibraryError out of it.
// Mapping has no catch-all overload, so a cause type that none of the overloads accepts stops the
// build here instead of passing unmapped.
CommandError deck_view_error(library::DeckViewError error) {
    struct Mapping {
        CommandError operator()(library::LibraryError& e) const { return library_error_to_command_error(std::move(e)); }
        CommandError operator()(fernwick_core::progress::ProgressError& e) const {
            return progress_error_to_command_error(e);
        }
        CommandError operator()(library::DeckViewError::Gone&) const {
            return CommandError("not-found", "This deck no longer exists.");
        }
    };
    return std::visit(Mapping{}, error.cause);
}

void register_view_commands(CommandTable& table) {
    table.task<>("library", {}, [](CommandContext& command) -> Answer {
        const std::int64_t now = app_now_ms(command.app);
        return run_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
            auto overview = context.overview_cache.overview(context.library, context.progress_store,
                                                            study_clock(context), context.settings.new_per_day, now);
            if (!overview) return std::unexpected(progress_error_to_command_error(overview.error()));
            // The writer puts its output into text, so text must outlive it and may be moved out
            // only after the last write.
            std::string text;
            json::Writer writer(text);
            write_library_overview(writer, *overview, context.memory_model);
            return Json{std::move(text)};
        });
    });
    table.task<std::string>("deck", {"id"}, [](CommandContext& command, std::string id) -> Answer {
        const std::int64_t now = app_now_ms(command.app);
        return run_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
            auto view = library::load_deck_view(context.library, context.progress_store, id, now);
            if (!view) {
                return std::unexpected(deck_view_error(std::move(view.error())));
            }
            std::string text;
            json::Writer writer(text);
            write_deck_view(writer, view->summary, view->cards);
            return Json{std::move(text)};
        });
    });
}

}  // namespace fernwick
