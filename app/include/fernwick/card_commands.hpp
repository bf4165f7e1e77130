// The commands that save and delete one card: `save_card` adds a card to a deck or replaces the
// version the interface loaded (its `revision`), optionally adding answer languages to the deck,
// and answers the saved card as the deck view shows it; `delete_card` removes a card, only while
// it is still the version the interface saw (`base`) when one is given.
//
// Both change private decks in their files under the `Shared` lock and emit "library-changed"
// after releasing it. Shared decks are refused with "shared-deck" until the sharing service can
// carry card edits.
//
// Thread-safety: the registered bodies may run on any thread.
#pragma once

#include "fernwick/dispatcher.hpp"

namespace fernwick {

// save_card, delete_card.
void register_card_commands(CommandTable& table);

}  // namespace fernwick
