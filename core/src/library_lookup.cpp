// Questions about the library index that need no walk of the folder, and the two small
// changes to it: recording a file the program wrote and releasing a managed place.
#include <utility>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/library.hpp"

namespace fernwick_core::library {
namespace stdfs = std::filesystem;

bool is_managed_deck(const LibraryIndex& index, std::string_view id) {
    // An id that fails validation can't be a key of the managed map, so malformed input gives
    // false rather than an error.
    auto valid = model::validate_id(id);
    return valid && index.managed.contains(*valid);
}

// Compares path text only, ignoring letter case: "/lib/A.json" matches a place stored as
// "/lib/a.json". The file system is not asked, unlike in a rescan, which compares canonical paths
// once the keys match.
bool is_managed_path(const LibraryIndex& index, const stdfs::path& path) {
    if (index.managed.empty()) return false;
    const std::string key = lowercase_path_key(path);
    for (const auto& [id, place] : index.managed) {
        if (lowercase_path_key(place) == key) return true;
    }
    return false;
}

void release_managed_deck(LibraryIndex& index, std::string_view id) {
    auto valid = model::validate_id(id);
    if (!valid) return;
    auto place = index.managed.find(*valid);
    if (place == index.managed.end()) return;
    // The entry goes first, while the iterator still gives its path. Were it left in the index,
    // the rescan could find its stamp unchanged and keep the old state; without it, a file still
    // there is read as a new one.
    index.entries.erase(place->second);
    index.managed.erase(place);
    rescan_library(index);
}

void record_written_deck(LibraryIndex& index, const stdfs::path& path, std::string_view bytes,
                         check::LoadedDeck loaded) {
    LibraryEntry entry;
    // When the status fails, the entry has no stamp. The next rescan then reads the file again,
    // but equal bytes give the same hash, so the state is kept without parsing.
    if (auto status = index.file_system->status(path)) entry.stamp = FileStamp{status->size, status->modified_ns};
    entry.state = std::move(loaded);
    entry.hash = hash::fnv1a_64(bytes);
    index.entries.insert_or_assign(path, std::move(entry));
    // The ids and conflicts are derived from the entries, so they are rebuilt after each change to
    // them.
    index_decks_by_id(index);
}

namespace {

// The index's entry of the loaded deck that holds the id, or nullptr.
const std::pair<const stdfs::path, LibraryEntry>* loaded_entry(const LibraryIndex& index, std::string_view id) {
    auto valid = model::validate_id(id);
    if (!valid) return nullptr;
    // When several files hold one id, this map names only the file that keeps it; the others can't
    // be reached by id.
    auto file = index.ids.find(*valid);
    if (file == index.ids.end()) return nullptr;
    auto entry = index.entries.find(file->second);
    // An unconfirmed entry holds its id too, so finding a file here does not yet mean there is a
    // deck.
    if (entry == index.entries.end() || loaded_deck(entry->second) == nullptr) return nullptr;
    return &*entry;
}

}  // namespace

std::optional<DeckRef> find_deck_entry(const LibraryIndex& index, std::string_view id) {
    const auto* entry = loaded_entry(index, id);
    if (entry == nullptr) return std::nullopt;
    const check::LoadedDeck& loaded = *loaded_deck(entry->second);
    return DeckRef{display_path_in_library(index.root, entry->first), loaded.deck, entry->first, loaded.findings};
}

const model::Deck* find_loaded_deck(const LibraryIndex& index, std::string_view id) {
    const auto* entry = loaded_entry(index, id);
    return entry == nullptr ? nullptr : &loaded_deck(entry->second)->deck;
}

LibraryError deck_not_found() {
    return LibraryError{LibraryError::NotFound{"this deck no longer exists"}};
}

Result<stdfs::path> find_deck_for_edit(const LibraryIndex& index, std::string_view id) {
    if (auto found = find_deck_entry(index, id)) return found->path;
    // Reached only without a loaded deck: a managed deck that has loaded gives its path above.
    if (is_managed_deck(index, id)) return std::unexpected(LibraryError{LibraryError::SharedUnavailable{}});
    return std::unexpected(deck_not_found());
}

progress::Direction study_direction(const model::Deck& deck, const model::Card& card) {
    return model::studied_in_reverse(deck, card) ? progress::Direction::Reverse : progress::Direction::Forward;
}

std::optional<CardRef> find_card_for_key(const LibraryIndex& index, const progress::ProgressKey& key) {
    auto found = find_deck_entry(index, key.deck);
    if (!found) return std::nullopt;
    for (const model::Card& card : found->deck.cards) {
        if (card.id.view() != key.card) continue;
        // Only the first card with the id counts, in either direction.
        if (study_direction(found->deck, card) != key.direction) return std::nullopt;
        return CardRef{std::move(*found), card};
    }
    return std::nullopt;
}

const model::Card* find_card_in_both_libraries(const LibraryIndex& first, const LibraryIndex& second,
                                               std::uint64_t& counter, const progress::ProgressKey& key) {
    // Counts calls, including those that find no card.
    ++counter;
    if (!find_card_for_key(first, key)) return nullptr;
    auto found = find_card_for_key(second, key);
    return found ? &found->card : nullptr;
}

}  // namespace fernwick_core::library
