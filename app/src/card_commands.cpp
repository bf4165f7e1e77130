/*
 * Saves and deletes cards, by one of two routes. A handler first reads its arguments, then asks
 * the sharing service whether the deck is shared. Edits to a shared deck go to that service and
 * are answered from a callback; other edits change the library directly inside
 * `change_with_context`. A successful save is answered with the card's entry as JSON, a delete
 * with null.
 */
#include "fernwick/card_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "fernwick/card_records.hpp"
#include "fernwick/command_support.hpp"
#include "fernwick/language_records.hpp"
#include "fernwick/sharing/shared_card_edits.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/library_view.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace library = fernwick_core::library;
namespace model = fernwick_core::model;
namespace progress = fernwick_core::progress;

namespace {

// An argument that did not read: "invalid" with "{path}: {error}" and the one problem.
CommandError argument_refused(const ArgumentFault& fault) {
    // The path goes both into the message and into a separate problem, so a caller can tie the
    // error to one field.
    CommandError error("invalid", argument_fault_message(fault));
    error.problems.push_back(
        fernwick_core::check::Problem::make(fernwick_core::check::Severity::error, fault.path, fault.error.message));
    return error;
}

// Whether the card edit goes through the sharing service (a shared deck) rather than to the file.
std::expected<bool, CommandError> shared_deck_edit(AppHandle& app, std::string_view deck) {
    // If the service can't be had, the edit is refused, even for a deck that may be local, because
    // the route can't be decided without it.
    if (auto service = sharing_service(app); !service) {
        return std::unexpected(std::move(service.error()));
    }
    return is_shared_deck(app, deck);
}

// The progress of both directions of one card: all a saved card's entry can need, read before
// the save so that a store that cannot be read leaves the deck untouched.
progress::Result<library::ProgressItems> read_card_progress(AppContext& context, std::string_view deck,
                                                            const model::Card& card) {
    // Ends up with zero, one or two items: a direction without stored progress is left out, and a
    // read error ends the whole read.
    library::ProgressItems items;
    for (const auto direction : {progress::Direction::Forward, progress::Direction::Reverse}) {
        progress::ProgressKey key{std::string(deck), card.id.str(), direction};
        auto item = progress::read_progress_item(context.progress_store, key);
        if (!item) {
            return std::unexpected(std::move(item.error()));
        }
        // The outer layer holds a read error, the inner one says whether progress exists. The key
        // is moved only here, after the read that needed it.
        if (*item) {
            items.emplace(std::move(key), **item);
        }
    }
    return items;
}

std::string entry_json(const library::CardEntry& entry) {
    std::string text;
    json::Writer writer(text);
    write_card_entry(writer, entry);
    return text;
}

// The entry of a card the sharing service saved, as the placed copy shows it.
LockedAnswer shared_card_entry(AppContext& context, const std::string& deck, const model::Card& card) {
    // The shared edit is already done at this point, so an error from here on concerns the answer
    // and does not undo the edit.
    auto items = read_card_progress(context, deck, card);
    if (!items) {
        return std::unexpected(progress_error_to_command_error(items.error()));
    }
    if (auto found = library::find_deck_entry(context.library, deck)) {
        const auto& cards = found->deck.cards;
        // Looked up by id and built from the deck's own copy, so the answer shows what the library
        // now holds rather than what was sent.
        const auto written = std::ranges::find(cards, card.id, &model::Card::id);
        if (written != cards.end()) {
            return Json{entry_json(library::card_entry(found->deck, *written, *items))};
        }
    }
    // A missing deck and a deck without the card get the same error.
    return std::unexpected(library_error_to_command_error(library::deck_not_found()));
}

LockedAnswer save_card(AppHandle& app, AppContext& context, const std::string& deck, const model::Card& card,
                       const std::optional<std::string>& revision,
                       const std::optional<library::LanguageAddition>& addition) {
    // Has to stay ahead of the save: a progress error can then be returned while the deck is still
    // unchanged.
    auto items = read_card_progress(context, deck, card);
    if (!items) {
        return std::unexpected(progress_error_to_command_error(items.error()));
    }
    // Receives the caller's revision and any language addition along with the card. An error here
    // ends the command with no entry.
    auto saved = library::save_card_to_deck(context.library, deck, card, revision, addition);
    if (!saved) {
        return std::unexpected(library_error_to_command_error(std::move(saved.error())));
    }
    // The card is saved from here on; should the index not show it back, the learner still gets
    // the card as saved, and the failure goes to standard error.
    if (auto found = library::find_deck_entry(context.library, deck)) {
        const auto& cards = found->deck.cards;
        const auto written = std::ranges::find(cards, card.id, &model::Card::id);
        if (written != cards.end()) {
            return Json{entry_json(library::card_entry(found->deck, *written, *items))};
        }
    }
    app.report(fmt::format("fernwick: the saved card \"{}\" could not be read back from the deck \"{}\"", card.id.str(),
                           deck));
    // Stands in for the entry that wasn't found, built from the card as sent and the value the
    // save returned. The progress read earlier isn't used. A card without a `reverse` setting
    // counts as forward.
    library::CardEntry entry{
        card, *saved, card.reverse.value_or(false) ? progress::Direction::Reverse : progress::Direction::Forward, {}};
    return Json{entry_json(entry)};
}

}  // namespace

void register_card_commands(CommandTable& table) {
    table.task_async<std::string, json::Value, std::optional<std::string>, std::optional<json::Value>>(
        "save_card", {"deck", "card", "revision", "languages"},
        [](CommandContext& command, AnswerSink sink, std::string deck, json::Value card_value,
           std::optional<std::string> revision, std::optional<json::Value> languages_value) {
            // Both JSON arguments are read before the deck is looked at, so a malformed card is
            // reported as "invalid" whichever route the deck would take.
            auto card = card_from_argument(std::move(card_value));
            if (!card) {
                return sink(std::unexpected(argument_refused(card.error())));
            }
            std::optional<library::LanguageAddition> addition;
            // Leaving the argument out is allowed and means no addition; one that is present but
            // malformed stops the save.
            if (languages_value) {
                auto read = language_addition_from_argument(std::move(*languages_value));
                if (!read) {
                    return sink(std::unexpected(argument_refused(read.error())));
                }
                addition = std::move(*read);
            }
            auto shared = shared_deck_edit(command.app, deck);
            if (!shared) return sink(std::unexpected(std::move(shared.error())));
            if (*shared) {
                // The callback may run after this handler has returned, so it captures the app and
                // not `command`.
                auto& app = command.app;
                // The deck and card are copied because the callback needs them again for the
                // answer. The addition can be moved, as the direct route below isn't reached any
                // more.
                sharing::SharedCardEdit edit{deck, card->id.str(), revision, *card, std::move(addition)};
                return sharing::edit_shared_card(
                    app, std::move(edit),
                    [&app, deck, card = *card, sink = std::move(sink)](std::expected<void, CommandError> edited) {
                        if (!edited) return sink(std::unexpected(std::move(edited.error())));
                        // Runs once the service has reported success. It only reads, hence
                        // `run_with_context` here and `change_with_context` on the direct route.
                        sink(run_with_context(app, [&](AppContext& context) {
                            return shared_card_entry(context, deck, card);
                        }));
                    });
            }
            // The direct route finishes before the handler returns, so the lambda can refer to the
            // arguments without copying them.
            sink(change_with_context(command.app, [&](AppContext& context) {
                return save_card(command.app, context, deck, *card, revision, addition);
            }));
        });

    table.task_async<std::string, std::string, std::optional<std::string>>(
        "delete_card", {"deck", "card", "base"},
        [](CommandContext& command, AnswerSink sink, std::string deck, std::string card,
           std::optional<std::string> base) {
            auto shared = shared_deck_edit(command.app, deck);
            if (!shared) return sink(std::unexpected(std::move(shared.error())));
            if (*shared) {
                // Uses the same edit record as a save; the empty fourth field, where a save puts
                // the card, makes it a removal.
                sharing::SharedCardEdit edit{deck, card, base, std::nullopt, std::nullopt};
                return sharing::edit_shared_card(command.app, std::move(edit),
                                                 [sink = std::move(sink)](std::expected<void, CommandError> edited) {
                                                     if (!edited) return sink(std::unexpected(std::move(edited.error())));
                                                     sink(Json::null());
                                                 });
            }
            // `base` is passed on as it came, empty or not, and a refusal by the library becomes
            // the command's error.
            sink(change_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
                if (auto deleted = library::delete_card_from_deck(context.library, deck, card, base); !deleted) {
                    return std::unexpected(library_error_to_command_error(std::move(deleted.error())));
                }
                return Json::null();
            }));
        });
}

}  // namespace fernwick
