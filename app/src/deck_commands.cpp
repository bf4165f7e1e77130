/*
 * Creates, renames, sets up and deletes decks on behalf of the page. Arguments are decoded into
 * typed records first, then each task runs its body inside the shared context through
 * change_with_context, which announces the library change on success. Decks of the learner's own
 * are edited in their files, whereas a shared deck refuses these edits except for its study
 * direction, which is kept in the sharing store. Edits of a file go through edit_deck, which
 * repeats the shared-deck check inside the context.
 */
#include "fernwick/deck_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <utility>

#include "fernwick/command_support.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace lang = fernwick_core::lang;
namespace library = fernwick_core::library;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;
namespace stdfs = std::filesystem;
using library::LibraryError;

namespace {

constexpr std::string_view kDeletedFolder = ".deleted";

// The members a record may hold besides the four of its language set; any other is unknown.
template <std::size_t N>
std::expected<void, std::string> refuse_unknown_members(const json::Value& value, std::string_view own,
                                                        const std::array<std::string_view, N>& expected) {
    for (const auto& [key, member] : value.items()) {
        // These names decide what is accepted; expected only fills the message. The two must be
        // kept in step by hand when a member is added.
        if (key == own || key == "language" || key == "answer_languages" || key == "purpose" ||
            key == "custom_languages") {
            continue;
        }
        return std::unexpected(json::unknown_field(key, expected).message);
    }
    return {};
}

// A record made of one text member (`own`) and the language set.
std::expected<std::pair<std::string, DeckLanguages>, std::string> text_and_languages(
    const json::Value& value, std::string_view own, std::string_view record,
    const std::array<std::string_view, 5>& expected) {
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), record).message);
    }
    // Unknown members are refused before the required one is looked for, so a misspelt "titel" is
    // reported as unknown and not as a missing title.
    if (auto known = refuse_unknown_members(value, own, expected); !known) {
        return std::unexpected(std::move(known.error()));
    }
    const auto found = value.find(own);
    if (found == value.end()) {
        return std::unexpected(json::missing_field(own).message);
    }
    if (!found->is_string()) {
        return std::unexpected(json::invalid_type(describe_json_value(*found), "a string").message);
    }
    // The language reader gets the whole record, with the member own still in it, and runs last,
    // so its faults show only once that member is known to be a string.
    auto languages = deck_languages_from_argument(value);
    if (!languages) {
        return std::unexpected(std::move(languages.error().message));
    }
    return std::pair{found->get<std::string>(), std::move(*languages)};
}

// Lets a body return a library error in one step, already turned into a command error and wrapped
// as a failure.
std::unexpected<CommandError> library_failure(LibraryError error) {
    return std::unexpected(library_error_to_command_error(std::move(error)));
}

// A title as typed, normalised; refused with one problem at "title".
library::Result<model::Text> read_title(std::string_view title) {
    auto text = model::Text::make(title);
    if (!text) {
        return std::unexpected(library::invalid_deck_error("title", "the name " + text.error().message()));
    }
    return std::move(*text);
}

library::Result<void> check_languages(const DeckLanguages& languages) {
    auto checked =
        library::check_deck_languages(languages.language, languages.answer_languages, languages.custom_languages);
    if (!checked) {
        // Wrapped as a library error so that it takes the same way out as the others; the page
        // then sees a code such as "language-limit" or "custom-name".
        return std::unexpected(LibraryError{LibraryError::Lang{std::move(checked.error())}});
    }
    return {};
}

std::string summary_json(const library::DeckSummary& summary) {
    std::string text;
    json::Writer writer(text);
    write_deck_summary(writer, summary);
    return text;
}

LockedAnswer create_deck(AppHandle& app, AppContext& context, const NewDeck& input) {
    // Languages and title are both checked before a place is chosen or a file written, so a
    // refused deck leaves nothing on disk. When both are bad, the languages are the ones reported.
    if (auto checked = check_languages(input.languages); !checked) {
        return library_failure(std::move(checked.error()));
    }
    auto title = read_title(input.title);
    if (!title) {
        return library_failure(std::move(title.error()));
    }
    // The id is drawn from the title here because the title is moved into the deck below. A title
    // that yields no id falls back to "deck".
    const auto title_id = library::id_from_title(title->view());
    const NewDeckPlace place = choose_new_deck_place(context.library, title_id ? title_id->view() : "deck");
    model::Deck deck{
        .schema = std::nullopt,
        .format = model::language_settings_format,
        .id = place.id,
        .title = std::move(*title),
        .language = input.languages.language,
        .answer_languages = input.languages.answer_languages,
        .purpose = input.languages.purpose,
        .custom_languages = input.languages.custom_languages,
        .description = std::nullopt,
        .reverse = false,
        .cards = {},
    };
    if (auto created = library::create_deck_file(context.library, place.file, deck); !created) {
        return library_failure(std::move(created.error()));
    }
    // The deck exists from here on: a failure to read its progress must not make the learner
    // think it does not. Its summary is then built without progress, and the failure reported.
    auto view = library::load_deck_view(context.library, context.progress_store, place.id.view(), app_now_ms(app));
    if (view) {
        return Json{summary_json(view->summary)};
    }
    app.report(fmt::format("fernwick: the progress of the new deck could not be read: {}", view.error().render()));
    // The empty braces stand for no recorded progress, so this second view does not depend on the
    // store that has just failed to be read.
    auto bare = library::build_deck_view(context.library, {}, place.id.view(), app_now_ms(app));
    if (!bare) {
        return std::unexpected(CommandError("not-found", "This deck no longer exists."));
    }
    return Json{summary_json(bare->summary)};
}

// The edit of a deck's own settings in its file, after the shared-deck checks.
LockedAnswer edit_deck(AppContext& context, std::string_view deck,
                       const std::function<library::Result<void>(model::Deck&)>& change) {
    // The tasks that use ensure_not_shared_deck do so before they enter the context. This check
    // looks again from inside, at the index the edit will use, in case the deck became shared in
    // between.
    if (auto refused = refuse_shared_deck(context.library, deck); !refused) {
        return std::unexpected(std::move(refused.error()));
    }
    if (auto edited = library::edit_deck_file(context.library, deck, change); !edited) {
        return library_failure(std::move(edited.error()));
    }
    // Edits answer with null; the page learns of the new state from the library change that
    // change_with_context announces.
    return Json::null();
}

// The learner's own direction of a shared deck lives in the store, and the index takes it from
// there; no file is written.
LockedAnswer set_shared_deck_reverse(AppContext& context, std::string_view deck, bool on) {
    const stdfs::path& root = context.library.root;
    // The order matters: the direction is stored first, the deck is then loaded back with it, and
    // only that loaded copy is applied to the index. Loading earlier would apply the old
    // direction.
    if (auto set = managed::set_replica_study_reverse(context.sharing_store, root, deck, on); !set) {
        return std::unexpected(managed_error_to_command_error(std::move(set.error())));
    }
    auto shared = managed::load_replica_deck(context.sharing_store, root, deck);
    if (!shared) {
        return std::unexpected(managed_error_to_command_error(std::move(shared.error())));
    }
    if (auto applied = managed::apply_shared_projection(context.library, *shared); !applied) {
        return library_failure(std::move(applied.error()));
    }
    return Json::null();
}

// Moves the deck's file into `.deleted` under a name that nothing holds yet, never replacing a
// file that is there (a name taken between the look and the move is skipped as well).
LockedAnswer delete_deck(AppContext& context, std::string_view deck, std::string_view stamp) {
    if (auto refused = refuse_shared_deck(context.library, deck); !refused) {
        return std::unexpected(std::move(refused.error()));
    }
    auto path = library::find_deck_for_edit(context.library, deck);
    if (!path) {
        return library_failure(std::move(path.error()));
    }
    // The folder is created on demand, so the first deletion in a library needs no preparation,
    // and a folder that cannot be made stops the deletion before the deck's file is touched.
    auto& file_system = *context.library.file_system;
    const stdfs::path folder = context.library.root / kDeletedFolder;
    if (auto made = file_system.create_directories(folder); !made) {
        return library_failure(LibraryError{LibraryError::Io{std::move(made.error())}});
    }
    stdfs::path target;
    for (std::uint64_t k = 1;; ++k) {
        target = folder / deleted_file_name(*path, deck, stamp, k);
        if (file_system.status(target)) {
            // Moves on to the next k. With "spanish STAMP.json" taken, k = 2 tries "spanish STAMP
            // 2.json".
            continue;
        }
        auto moved = fernwick_core::files::move_file_with_retries(file_system, *path, target);
        if (moved) {
            break;
        }
        // Only a name that turned out to be taken leads to another round. Any other failure would
        // repeat for every name, so it ends the command with the file where it was.
        if (!moved.error().is_already_existing()) {
            return library_failure(LibraryError{LibraryError::Io{std::move(moved.error())}});
        }
    }
    // The entry goes only after the move has succeeded, and before the ids are indexed again, so
    // that the deck's id no longer leads to the old path.
    context.library.entries.erase(*path);
    library::index_decks_by_id(context.library);
    // The answer is where the file went, given relative to the library for display.
    return Json::string(library::display_path_in_library(context.library.root, target));
}

std::string local_stamp_now(AppHandle& app) {
    const std::time_t now = std::chrono::system_clock::to_time_t(app.runtime().clock().wall_now());
    std::tm local{};
    // The reentrant form fills a local tm instead of a static one shared by the process, which
    // matters because commands run as tasks that may overlap.
    localtime_r(&now, &local);
    return deletion_stamp(local);
}

}  // namespace

// Every failure is plain text rather than a command error, since a value that does not decode is a
// fault of the call and the body never starts.
std::expected<NewDeck, std::string> ArgDecoder<NewDeck>::decode(const json::Value& value) {
    static constexpr std::array<std::string_view, 5> expected{"title", "language", "answer_languages", "purpose",
                                                              "custom_languages"};
    auto read = text_and_languages(value, "title", "struct NewDeck", expected);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return NewDeck{std::move(read->first), std::move(read->second)};
}

std::expected<DeckLanguagesEdit, std::string> ArgDecoder<DeckLanguagesEdit>::decode(const json::Value& value) {
    static constexpr std::array<std::string_view, 5> expected{"base", "language", "answer_languages", "purpose",
                                                              "custom_languages"};
    // Here base takes the place of the title: it is the revision of the languages the page started
    // from, and set_deck_languages compares it with the deck's current one.
    auto read = text_and_languages(value, "base", "struct DeckLanguagesEdit", expected);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return DeckLanguagesEdit{std::move(read->first), std::move(read->second)};
}

std::expected<lang::Lang, std::string> ArgDecoder<lang::Lang>::decode(const json::Value& value) {
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), "a string").message);
    }
    // The tag is parsed during decoding, so set_deck_language receives a ready language and needs
    // no check of its own for malformed tags.
    auto parsed = lang::parse_language_tag(value.get_ref<const std::string&>());
    if (!parsed) {
        return std::unexpected(parsed.error().message());
    }
    return std::move(*parsed);
}

// Tries the base itself and then numbered forms until one is a valid id, is unused in the index
// and has no file or managed path in its way. With "spanish" taken the next try is "spanish-2";
// there is no "spanish-1".
NewDeckPlace choose_new_deck_place(const library::LibraryIndex& index, std::string_view base) {
    for (std::uint64_t k = 1;; ++k) {
        const std::string candidate = k == 1 ? std::string(base) : fmt::format("{}-{}", base, k);
        auto id = model::validate_id(candidate);
        // The id and the file name are tested apart because they can differ: a deck's file may
        // have another name than its id, so a free id does not prove a free file.
        if (!id || index.ids.contains(*id)) {
            continue;
        }
        stdfs::path file = index.root / (candidate + ".json");
        // Anything at that name blocks it; a status that cannot be read counts as free.
        if (index.file_system->status(file) || library::is_managed_path(index, file)) {
            continue;
        }
        return NewDeckPlace{std::move(*id), std::move(file)};
    }
}

std::string deletion_stamp(const std::tm& local) {
    // tm counts years from 1900 and months from 0, hence the two corrections. The time is written
    // without colons, 09:05:07 as 090507, because the stamp becomes part of a file name.
    return fmt::format("{:04}-{:02}-{:02} {:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

std::string deleted_file_name(const stdfs::path& file, std::string_view deck_id, std::string_view stamp,
                              std::uint64_t k) {
    // File names may hold bytes that are not UTF-8, and the new name is later sent to the page as
    // JSON text, so it is repaired here.
    std::string stem = fernwick_core::text::to_valid_utf8(file.stem().string());
    if (stem.empty()) {
        stem = std::string(deck_id);
    }
    // The first name carries no number; from k = 2 on the number follows the stamp.
    if (k == 1) {
        return fmt::format("{} {}.json", stem, stamp);
    }
    return fmt::format("{} {} {}.json", stem, stamp, k);
}

void register_deck_commands(CommandTable& table) {
    // The inner lambdas may capture by reference because change_with_context hands back their
    // answer, so they have finished before the task's own values go away.
    table.task<NewDeck>("create_deck", {"input"}, [](CommandContext& command, NewDeck input) -> Answer {
        return change_with_context(command.app,
                                   [&](AppContext& context) { return create_deck(command.app, context, input); });
    });

    table.task<std::string, std::string>(
        "rename_deck", {"deck", "title"}, [](CommandContext& command, std::string deck, std::string title) -> Answer {
            // Asked before anything else, so a shared deck is refused as shared even when the new
            // title is bad too.
            if (auto guarded = ensure_not_shared_deck(command.app, deck); !guarded) {
                return std::unexpected(std::move(guarded.error()));
            }
            return change_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
                auto text = read_title(title);
                if (!text) {
                    return library_failure(std::move(text.error()));
                }
                return edit_deck(context, deck, [&](model::Deck& edited) -> library::Result<void> {
                    // Only the title changes. The id and the file name keep their old form, so
                    // whatever refers to the deck by id still finds it after a rename.
                    edited.title = *text;
                    return {};
                });
            });
        });

    table.task<std::string, lang::Lang>("set_deck_language", {"deck", "language"},
                                        [](CommandContext& command, std::string deck, lang::Lang language) -> Answer {
                                            if (auto guarded = ensure_not_shared_deck(command.app, deck); !guarded) {
                                                return std::unexpected(std::move(guarded.error()));
                                            }
                                            return change_with_context(command.app, [&](AppContext& context) {
                                                return edit_deck(context, deck,
                                                                 [&](model::Deck& edited) -> library::Result<void> {
                                                                     edited.language = language;
                                                                     return {};
                                                                 });
                                            });
                                        });

    table.task<std::string, DeckLanguagesEdit>(
        "set_deck_languages", {"deck", "input"},
        [](CommandContext& command, std::string deck, DeckLanguagesEdit input) -> Answer {
            if (auto guarded = ensure_not_shared_deck(command.app, deck); !guarded) {
                return std::unexpected(std::move(guarded.error()));
            }
            return change_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
                // The language set is checked before the file is opened for the edit, so a bad set
                // is reported even when the revision is out of date as well.
                if (auto checked = check_languages(input.languages); !checked) {
                    return library_failure(std::move(checked.error()));
                }
                return edit_deck(context, deck, [&](model::Deck& edited) -> library::Result<void> {
                    // The comparison is made on the deck as it stands in the edit, before any
                    // field is assigned. If two editors start from revision A and the first save
                    // makes it B, the second still brings A and gets a conflict instead of
                    // overwriting the first.
                    if (library::deck_language_revision(edited) != input.base) {
                        return std::unexpected(LibraryError{
                            LibraryError::Conflict{"the deck's languages changed while you were editing them"}});
                    }
                    edited.language = input.languages.language;
                    edited.answer_languages = input.languages.answer_languages;
                    edited.purpose = input.languages.purpose;
                    edited.custom_languages = input.languages.custom_languages;
                    return {};
                });
            });
        });

    table.task<std::string, bool>(
        "set_deck_reverse", {"deck", "on"}, [](CommandContext& command, std::string deck, bool on) -> Answer {
            return change_with_context(command.app, [&](AppContext& context) -> LockedAnswer {
                // No shared-deck guard stands before this one, since both kinds of deck have a
                // direction. The kind is decided inside the context, so the choice and the write
                // see the same index.
                if (library::is_managed_deck(context.library, deck)) {
                    return set_shared_deck_reverse(context, deck, on);
                }
                return edit_deck(context, deck, [&](model::Deck& edited) -> library::Result<void> {
                    edited.reverse = on;
                    return {};
                });
            });
        });

    table.task<std::string>("delete_deck", {"deck"}, [](CommandContext& command, std::string deck) -> Answer {
        if (auto guarded = ensure_not_shared_deck(command.app, deck); !guarded) {
            return std::unexpected(std::move(guarded.error()));
        }
        // The stamp is taken inside the body, so it gives the time of the deletion and not of the
        // wait for the context.
        return change_with_context(
            command.app, [&](AppContext& context) { return delete_deck(context, deck, local_stamp_now(command.app)); });
    });
}

}  // namespace fernwick
