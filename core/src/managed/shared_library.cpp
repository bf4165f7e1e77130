/*
 * Places shared decks into a library index at paths under its root folder and reports whether what
 * the index holds changed. Both public overloads lead to one routine that checks place, id and
 * content before it writes, so a refused projection leaves the index as it was. `managed` maps a
 * deck's local id to its place and `entries` maps that place to what is held there, so the two are
 * written together. Opening a library applies the shared decks to a fresh index first and scans
 * the folder afterwards.
 */
#include "fernwick_core/managed/shared_library.hpp"

#include <optional>
#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"

namespace fernwick_core::managed {
namespace {

std::unexpected<library::LibraryError> conflict(std::string_view text) {
    return std::unexpected(library::LibraryError{library::LibraryError::Conflict{std::string(text)}});
}

// The deck's place as the scan names the file: the index's folder joined with the names after
// it. None, with the refusal's text, for a path outside the folder or one whose part after the
// folder is empty or holds anything but ordinary names.
std::expected<std::filesystem::path, std::string_view> place_in_library(const std::filesystem::path& root,
                                                                        const std::filesystem::path& path) {
    auto relative = library::relative_to_root(root, path);
    if (!relative) return std::unexpected(kManagedPathOutside);
    if (relative->empty()) return std::unexpected(kManagedIdentityChanged);
    for (const auto& part : *relative) {
        const std::string& name = part.native();
        // A trailing slash gives an empty last part, and ".." could climb out of the folder
        // although the path starts with it.
        if (name.empty() || name == "." || name == ".." || name == "/") {
            return std::unexpected(kManagedIdentityChanged);
        }
    }
    return root / *relative;
}

// `read` is the projection read as a deck file when the caller has already read it.
library::Result<bool> apply_projection(library::LibraryIndex& index, const SharedProjection& shared,
                                       std::optional<check::LoadedDeck> read) {
    auto place = place_in_library(index.root, shared.path);
    if (!place) return conflict(place.error());

    auto known = index.managed.find(shared.local);
    const bool applied_before = known != index.managed.end();
    // A deck applied before stays at its first place: a projection naming another path is refused,
    // not treated as a move.
    if (applied_before && !same_path(known->second, *place)) return conflict(kManagedIdentityChanged);
    // The map is keyed by id, so finding another deck at this place takes a walk over all of it.
    // Two ids at one place would overwrite each other's entry.
    for (const auto& [id, other_place] : index.managed) {
        if (id != shared.local && same_path(other_place, *place)) return conflict(kManagedIdentityChanged);
    }

    auto held = index.entries.find(*place);
    // Points into `index.entries`, so it has to be used before the entry is replaced further down.
    const check::LoadedDeck* held_deck = held == index.entries.end() ? nullptr : library::loaded_deck(held->second);

    library::LibraryEntry entry;
    if (shared.projection) {
        if (!read) {
            auto loaded = deck_file::read_deck_file(*shared.projection);
            if (!loaded) {
                return std::unexpected(
                    library::LibraryError{library::LibraryError::Invalid{std::move(loaded.error())}});
            }
            read = std::move(*loaded);
        }
        if (read->deck.id != shared.local) return conflict(kProjectionOfAnotherDeck);
        entry.state = deck_file::set_loaded_deck_reverse(std::move(*read), shared.study_reverse);
        // The hash covers the projection's bytes alone; a different `study_reverse` leaves it the
        // same.
        entry.hash = hash::fnv1a_64(*shared.projection);
    } else {
        // A projection without content never replaces a loaded deck that was applied earlier.
        if (applied_before && held_deck) return conflict(kConfirmedContentKept);
        entry.state = library::Unconfirmed{shared.local};
    }

    // A place held without content always counts as a change, as does a deck applied for the
    // first time.
    const check::LoadedDeck* new_deck = library::loaded_deck(entry);
    const bool changed = !(applied_before && held_deck && new_deck && *held_deck == *new_deck);

    // The place is copied here because the next line moves it away.
    index.managed.insert_or_assign(shared.local, *place);
    index.entries.insert_or_assign(std::move(*place), std::move(entry));
    library::index_decks_by_id(index);
    return changed;
}

}  // namespace

library::Result<bool> apply_shared_projection(library::LibraryIndex& index, const SharedProjection& shared) {
    return apply_projection(index, shared, std::nullopt);
}

// `read` must come from the bytes in `shared.projection`, which are still the ones hashed. It is
// ignored when there is no projection.
library::Result<bool> apply_shared_projection(library::LibraryIndex& index, const SharedProjection& shared,
                                              check::LoadedDeck read) {
    return apply_projection(index, shared, std::move(read));
}

library::Result<library::LibraryIndex> open_library_with_shared_decks(const std::filesystem::path& folder,
                                                                      const std::vector<SharedProjection>& shared_decks,
                                                                      files::FileSystem& file_system) {
    library::LibraryIndex index(folder, file_system);
    for (const SharedProjection& shared : shared_decks) {
        // The first refusal ends the opening, and the decks applied so far are dropped with the
        // local index.
        if (auto applied = apply_shared_projection(index, shared); !applied) {
            return std::unexpected(std::move(applied.error()));
        }
    }
    library::rescan_library(index);
    // An unreadable folder is fatal only when no shared deck was applied; otherwise the index is
    // returned with `folder_error` still set.
    if (index.managed.empty() && index.folder_error) {
        return std::unexpected(library::LibraryError{library::LibraryError::Io{std::move(*index.folder_error)}});
    }
    return index;
}

}  // namespace fernwick_core::managed
