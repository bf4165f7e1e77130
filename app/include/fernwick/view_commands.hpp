// The read-only commands that show the library to the interface: `library` answers the whole
// library at a glance (every deck with its counts, the files that cannot be used, today's study
// figures and the last fit of the memory model); `deck` answers one deck with each card, its
// revision and its study progress.
//
// Each holds the `Shared` lock for its whole work, the reads of the progress store included, and
// emits nothing.
//
// Thread-safety: the registered bodies may run on any thread.
#pragma once

#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick_core/library_view.hpp"

namespace fernwick {

// Why a deck view could not be given: the library's failure as library_error_to_command_error
// maps it, the progress store's, or "not-found" "This deck no longer exists.".
CommandError deck_view_error(fernwick_core::library::DeckViewError error);

// library, deck.
void register_view_commands(CommandTable& table);

}  // namespace fernwick
