// Creating deck files and editing the cards of one deck file.
#include "fernwick_core/deck_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "fernwick_core/check.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick_core::library {
namespace stdfs = std::filesystem;

namespace {

// Counts the letters and digits plus the hyphens already placed, but not the hyphen about to be
// added, so an id built from a title can reach 48 bytes.
constexpr std::size_t kTitleIdLength = 47;
// Only the id is cut to this length; the file name of a new deck keeps the whole base.
constexpr std::size_t kNewIdBaseLength = 24;

std::unexpected<LibraryError> conflict(std::string text) {
    return std::unexpected(LibraryError{LibraryError::Conflict{std::move(text)}});
}
std::unexpected<LibraryError> not_found(std::string text) {
    return std::unexpected(LibraryError{LibraryError::NotFound{std::move(text)}});
}
std::unexpected<LibraryError> io_error(files::Error error) {
    return std::unexpected(LibraryError{LibraryError::Io{std::move(error)}});
}
std::unexpected<LibraryError> lang_error(lang::LangError error) {
    return std::unexpected(LibraryError{LibraryError::Lang{std::move(error)}});
}

// Compares plain ASCII ranges, so the result does not depend on the locale. The bytes of a
// non-ASCII UTF-8 letter all fail the test, which makes such a letter a separator in
// id_from_title.
bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A deck file read again before an edit: its bytes and its deck.
struct DeckOnDisk {
    // The exact text the deck was parsed from. Each edit hands it to write_back_deck as the
    // content the edit started from, so it must stay unmodified while the deck changes.
    std::string bytes;
    model::Deck deck;
};

// Reads the file as it is now; Io when it cannot be read, BrokenDeck when it does not load.
Result<DeckOnDisk> read_deck_on_disk(const LibraryIndex& index, const stdfs::path& path) {
    auto bytes = files::read_limited_file(*index.file_system, path);
    if (!bytes) return io_error(std::move(bytes.error()));
    auto loaded = deck_file::read_deck_file(*bytes);
    if (!loaded) return std::unexpected(LibraryError{LibraryError::BrokenDeck{std::move(loaded.error())}});
    return DeckOnDisk{std::move(*bytes), std::move(loaded->deck)};
}

// The deck file of an editable deck, read again and still holding that deck.
struct EditableDeck {
    stdfs::path path;
    DeckOnDisk on_disk;
};

// Shared first step of saving, deleting and editing. It refuses managed decks before looking for a
// file, takes the path from the index, then reads the file afresh, so edits start from what is on
// disk and not from the deck the index holds.
Result<EditableDeck> read_deck_for_edit(const LibraryIndex& index, std::string_view deck_id) {
    if (is_managed_deck(index, deck_id)) return std::unexpected(LibraryError{LibraryError::SharedDeck{}});
    auto path = find_deck_for_edit(index, deck_id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto on_disk = read_deck_on_disk(index, *path);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    // The path comes from the index, which may be older than the file. If the index places deck
    // "a" at this path but the file now holds "b", going on would apply an edit meant for "a" to
    // "b".
    if (on_disk->deck.id.view() != deck_id) {
        return conflict(fmt::format("{} now holds the deck \"{}\", so nothing was changed",
                                    display_path_in_library(index.root, *path), on_disk->deck.id.str()));
    }
    return EditableDeck{std::move(*path), std::move(*on_disk)};
}

// True as soon as one localized field of the card has an entry for the language; the other fields
// may lack it.
bool card_has_text_in(const model::Card& card, const lang::Lang& language) {
    return std::ranges::any_of(check::card_localized_fields(card), [&](const check::LocalizedField& field) {
        return field.value->find(language) != nullptr;
    });
}

// Keeps the order in which languages were first added and never adds one twice.
void append_missing(std::vector<lang::Lang>& languages, const lang::Lang& language) {
    if (std::ranges::find(languages, language) == languages.end()) languages.push_back(language);
}

// Takes the addition's languages and definitions into the deck that `card` is saved into.
Result<void> add_languages(model::Deck& deck, const model::Card& card, const LanguageAddition& addition) {
    // A failure further down can leave the deck partly changed. That does no harm because the deck
    // is an in-memory copy, and save_card_to_deck returns on the error before anything is written.
    if (auto checked = lang::check_answer_languages(addition.add); !checked) return lang_error(checked.error());
    if (auto checked = lang::check_custom_languages(addition.definitions); !checked) {
        return lang_error(checked.error());
    }
    for (const auto& language : addition.add) {
        if (!card_has_text_in(card, language)) {
            return std::unexpected(
                invalid_deck_error("languages", "a language joins the deck when its first text is saved"));
        }
    }
    for (const auto& [custom_id, definition] : addition.definitions) {
        // A definition cannot come in alone: its id must be among the languages of this same
        // addition, which by the loop above also have text in the card.
        if (std::ranges::find(addition.add, custom_id) == addition.add.end()) {
            return std::unexpected(
                invalid_deck_error("languages", "a new definition must belong to a language being added"));
        }
        // The same id with an equal definition passes, so repeating an addition is fine. A
        // differing definition is a conflict, since replacing it would change the language for the
        // cards already using it.
        auto defined = deck.custom_languages.find(custom_id);
        if (defined != deck.custom_languages.end() && defined->second != definition) {
            return conflict("this custom language was renamed; review the deck's languages");
        }
        deck.custom_languages.insert_or_assign(custom_id, definition);
    }
    // Only a deck without an answer list needs one built; otherwise oldfern is ignored, its check
    // included. The order is oldfern, then languages found in the cards, then the additions:
    // oldfern {en}, cards answering in de and en, and an added fr give en, de, fr.
    if (!deck.answer_languages) {
        std::vector<lang::Lang> languages;
        if (addition.oldfern) {
            // A list that is present but empty skips the check and simply starts the result empty.
            if (!addition.oldfern->empty()) {
                if (auto checked = lang::check_answer_languages(*addition.oldfern); !checked) {
                    return lang_error(checked.error());
                }
            }
            languages = *addition.oldfern;
        }
        // The languages the deck's cards already answer in stay among its answer languages.
        for (const auto& existing : deck.cards) {
            // Only the meaning field counts here. The card being saved is not placed yet, so its
            // languages come in through the addition alone, while an older version of it in the
            // deck still counts.
            for (const auto& entry : existing.meaning) append_missing(languages, entry.lang);
        }
        deck.answer_languages = std::move(languages);
    }
    for (const auto& language : addition.add) append_missing(*deck.answer_languages, language);
    // The parts passed on their own, but the merged list is what gets saved, so it is checked
    // again as a whole.
    if (auto checked = lang::check_answer_languages(*deck.answer_languages); !checked) {
        return lang_error(checked.error());
    }
    return {};
}

// Replaces the card with the same id when the caller saw its present revision, or appends a new
// one.
Result<void> place_card(model::Deck& deck, const model::Card& card, const std::optional<std::string>& expected) {
    auto existing = std::ranges::find(deck.cards, card.id, &model::Card::id);
    if (existing != deck.cards.end()) {
        // No expected revision means the caller is adding a new card, so an id already in use must
        // not overwrite the card that has it.
        if (!expected)
            return conflict(fmt::format("a card with the id \"{}\" already exists in this deck", card.id.str()));
        if (*expected != card_revision(*existing)) return conflict("this card changed while you were editing it");
        *existing = card;
    } else {
        // An expected revision means the caller was editing an existing card. Appending it here
        // would bring back a card that someone deleted.
        if (expected) return conflict("this card was deleted meanwhile");
        deck.cards.push_back(card);
    }
    return {};
}

}  // namespace

LibraryError invalid_deck_error(std::string path, std::string message) {
    return LibraryError{
        LibraryError::Invalid{{check::Problem::make(check::Severity::error, std::move(path), std::move(message))}}};
}

// Returns the first failure. The lists are checked by themselves first, then each answer language
// against the definitions, and the deck's own language last.
std::expected<void, lang::LangError> check_deck_languages(const lang::Lang& language,
                                                          std::span<const lang::Lang> answer_languages,
                                                          const lang::CustomLanguages& custom_languages) {
    if (auto checked = lang::check_answer_languages(answer_languages); !checked) return checked;
    if (auto checked = lang::check_custom_languages(custom_languages); !checked) return checked;
    for (const auto& answer : answer_languages) {
        if (auto checked = lang::check_custom_language_defined(answer, custom_languages); !checked) return checked;
    }
    return lang::check_custom_language_defined(language, custom_languages);
}

Result<void> create_deck_file(LibraryIndex& index, const stdfs::path& path, const model::Deck& deck) {
    files::FileSystem& file_system = *index.file_system;
    if (is_managed_deck(index, deck.id.view())) return std::unexpected(LibraryError{LibraryError::SharedDeck{}});
    if (is_managed_path(index, path)) return conflict("this file is reserved for a shared deck");
    // An early answer with a readable message. A file that appears after this point is left to
    // create_file_without_replacing.
    if (file_system.status(path)) {
        return conflict(fmt::format("{} already exists", display_path_in_library(index.root, path)));
    }
    auto bytes = deck_file::write_deck_file(deck);
    if (!bytes) return std::unexpected(invalid_deck_error("", bytes.error().message()));
    // The bytes are read back before the disk is touched, so a deck that would not load again is
    // never written. The loaded result also goes to the index below.
    auto loaded = deck_file::read_deck_file(*bytes);
    if (!loaded) return std::unexpected(LibraryError{LibraryError::Invalid{std::move(loaded.error())}});

    // The folder is not created: a library folder that went away (an unmounted drive) must not
    // come back empty in its place.
    auto folder = file_system.status(path.parent_path());
    if (!folder) return io_error(std::move(folder.error()));
    if (folder->type != files::FileType::Directory) return io_error(files::Error::from_errno(ENOTDIR));
    if (auto created = files::create_file_without_replacing(file_system, path, *bytes); !created) {
        return io_error(std::move(created.error()));
    }
    // Runs only once the file exists, so a failed creation leaves no entry in the index.
    record_written_deck(index, path, *bytes, std::move(*loaded));
    return {};
}

// Joins the runs of ASCII letters and digits with hyphens, in lower case: "Latin: Verbs 2" becomes
// "latin-verbs-2". Returns nullopt when validate_id rejects the result.
std::optional<model::Id> id_from_title(std::string_view title) {
    std::string id;
    for (std::size_t at = 0; at < title.size();) {
        if (!is_ascii_alphanumeric(title[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < title.size() && is_ascii_alphanumeric(title[end])) ++end;
        const std::string_view run = title.substr(at, end - at);
        // Runs are taken whole or not at all, and the first one that does not fit ends the id,
        // even if a shorter one follows. A first run of 48 or more characters leaves the id empty.
        if (id.size() + run.size() > kTitleIdLength) break;
        if (!id.empty()) id += '-';
        for (char c : run) id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        at = end;
    }
    auto valid = model::validate_id(id);
    if (!valid) return std::nullopt;
    return *valid;
}

Result<model::Id> create_deck_with_new_id(LibraryIndex& index, const model::Deck& deck) {
    // Brings the index up to date first, because create_deck_file asks it which decks and paths
    // are managed.
    rescan_library(index);
    model::Deck copy = deck;
    const auto title_id = id_from_title(deck.title.view());
    const std::string base = title_id ? title_id->str() : "deck";
    // One random value serves both names: the title "Latin Verbs" gives the id "latin-verbs-" plus
    // all the digits, and the file "latin-verbs-" plus the first eight.
    const std::string digits = uuid::Uuid::random().simple();
    // Always valid: a letter or digit first, then letters, digits and hyphens, 57 bytes at most.
    copy.id = model::validate_id(fmt::format("{}-{}", base.substr(0, kNewIdBaseLength), digits)).value();
    const stdfs::path file = index.root / fmt::format("{}-{}.json", base, digits.substr(0, 8));
    // A file name already taken comes back as a conflict; no second name is tried.
    if (auto created = create_deck_file(index, file, copy); !created)
        return std::unexpected(std::move(created.error()));
    return copy.id;
}

Result<std::string> save_card_to_deck(LibraryIndex& index, std::string_view deck_id, const model::Card& card,
                                      const std::optional<std::string>& expected_revision,
                                      const std::optional<LanguageAddition>& addition) {
    // Returned after a successful save, so the caller can pass it as the expected revision of its
    // next edit of this card.
    std::string revision = card_revision(card);
    auto editable = read_deck_for_edit(index, deck_id);
    if (!editable) return std::unexpected(std::move(editable.error()));
    model::Deck& deck = editable->on_disk.deck;
    // Taken before any change, because write_back_deck receives the edited deck together with the
    // format the file had.
    const std::uint32_t old_format = deck.format;
    if (addition) {
        if (auto added = add_languages(deck, card, *addition); !added) return std::unexpected(std::move(added.error()));
    }
    if (auto placed = place_card(deck, card, expected_revision); !placed) {
        return std::unexpected(std::move(placed.error()));
    }
    // The deck is moved out of editable while the bytes are passed from their own member, so
    // neither may be used for the deck's content afterwards.
    auto written = write_back_deck(index, editable->path, editable->on_disk.bytes, old_format, std::move(deck));
    if (!written) return std::unexpected(std::move(written.error()));
    return revision;
}

// Without an expected revision the card is deleted whatever its present content.
Result<void> delete_card_from_deck(LibraryIndex& index, std::string_view deck_id, std::string_view card_id,
                                   const std::optional<std::string>& expected_revision) {
    auto editable = read_deck_for_edit(index, deck_id);
    if (!editable) return std::unexpected(std::move(editable.error()));
    model::Deck& deck = editable->on_disk.deck;
    const std::uint32_t old_format = deck.format;
    const auto first = std::ranges::find(deck.cards, card_id, [](const model::Card& card) { return card.id.view(); });
    if (first == deck.cards.end()) return not_found("this card no longer exists");
    // A card changed since the caller saw it (by hand, by an agent) is not deleted unseen.
    if (expected_revision && *expected_revision != card_revision(*first)) {
        return conflict("this card changed while you were editing it");
    }
    std::erase_if(deck.cards, [&](const model::Card& card) { return card.id.view() == card_id; });
    return write_back_deck(index, editable->path, editable->on_disk.bytes, old_format, std::move(deck));
}

Result<void> edit_deck_file(LibraryIndex& index, std::string_view deck_id,
                            const std::function<Result<void>(model::Deck&)>& change) {
    auto editable = read_deck_for_edit(index, deck_id);
    if (!editable) return std::unexpected(std::move(editable.error()));
    model::Deck& deck = editable->on_disk.deck;
    const std::uint32_t old_format = deck.format;
    // The callback works on the in-memory deck, so when it returns an error its partial changes
    // are dropped and the file stays as it was.
    if (auto changed = change(deck); !changed) return std::unexpected(std::move(changed.error()));
    return write_back_deck(index, editable->path, editable->on_disk.bytes, old_format, std::move(deck));
}

// Unlike read_deck_for_edit, this accepts managed decks, since it only returns a deck and writes
// nothing.
Result<model::Deck> load_destination_deck(const LibraryIndex& index, std::string_view deck_id) {
    if (is_managed_deck(index, deck_id)) {
        // A shared deck's content as the index holds it; no file is read.
        if (auto found = find_deck_entry(index, deck_id)) return found->deck;
        // The deck counts as managed, but the index has no entry with its content to return.
        return std::unexpected(LibraryError{LibraryError::SharedUnavailable{}});
    }
    auto path = find_deck_for_edit(index, deck_id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto on_disk = read_deck_on_disk(index, *path);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    if (on_disk->deck.id.view() != deck_id) return conflict("the destination deck changed; review it again");
    // The explicit move is needed because the deck is a member of on_disk; returning it plainly
    // would copy every card.
    return std::move(on_disk->deck);
}

}  // namespace fernwick_core::library
