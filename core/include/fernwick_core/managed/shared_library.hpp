// Shared decks in the library index. A deck the learner holds through the shared-deck store is
// shown and studied from its confirmed shared content (the replica's projection), not from
// whatever the file at its place holds: applying a replica puts an entry built from the
// projection at the deck's place and records the place as managed, so that the scan leaves it
// alone and the deck keeps its id against any other file.
//
// Thread-safety: these functions touch only the index they are given (never the store); the
// caller holds whatever lock guards it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick_core::managed {

// The refusals of apply_shared_projection (`LibraryError::Conflict`).
inline constexpr std::string_view kManagedPathOutside = "the managed deck path is outside this library";
inline constexpr std::string_view kManagedIdentityChanged = "the managed deck identity changed";
inline constexpr std::string_view kProjectionOfAnotherDeck = "the projection belongs to a different deck";
inline constexpr std::string_view kConfirmedContentKept = "confirmed shared content cannot be made unavailable";

// Records one shared deck in the index: the place must be a path of ordinary names strictly inside
// the index's folder, and neither the deck nor the place may already be paired otherwise. With
// content, the entry is the projection read as a deck file (a projection that does not load is
// `Invalid` with its findings) with the learner's direction applied and the projection's FNV-1a
// as hash; without, an unconfirmed entry holding the id, which may not replace confirmed content.
// True unless the deck was already applied with the same loaded deck. A refusal leaves the index
// unchanged.
library::Result<bool> apply_shared_projection(library::LibraryIndex& index, const SharedProjection& shared);
// The same with the projection's bytes already read as a deck file (read_shared_projection), which
// saves reading them again.
library::Result<bool> apply_shared_projection(library::LibraryIndex& index, const SharedProjection& shared,
                                              check::LoadedDeck read);

// A new index of `folder` with the shared decks applied in order (the first refusal ends the
// opening), then scanned. Fails with `Io` only when the folder could not be listed and the index
// holds no shared deck.
library::Result<library::LibraryIndex> open_library_with_shared_decks(
    const std::filesystem::path& folder, const std::vector<SharedProjection>& shared_decks,
    files::FileSystem& file_system = files::linux_file_system());

}  // namespace fernwick_core::managed
