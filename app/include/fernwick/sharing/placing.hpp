// Placing a shared deck in the library: the last step of every sharing operation whose answer
// carries one whole shared deck (join, start, the list refresh, card edits, accepted deck edits).
//
// The placement decides which local deck the shared deck is (the deck its replica already links,
// the local deck a new share starts from, or "shared-<id>" under "Shared decks"), refuses to take
// over any file or deck id that is not already this shared deck's, records the replica with its
// projection in the shared-deck store and shows the projection in the library index. The deck file
// itself is written later by the shared-files worker, which placing wakes.
//
// Thread-safety: any thread. The locked work holds the account-state lock and, inside it, the
// `Shared` lock; both are released before any event is emitted or any worker is woken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

// The local deck a new share starts from, read from its file before the request was sent.
struct LocalShareSource {
    std::filesystem::path library_root;
    std::filesystem::path path;
    std::string deck;
    std::string bytes;
};

// io "A local file already uses this shared deck's path or identity. It has been left untouched."
CommandError path_taken_error();

// Places the service's answer for one shared deck; answers the local deck id. On success, with
// every lock released, emits "library-changed" and "sharing-changed" and wakes the shared-files
// worker once; on failure emits nothing and wakes nothing.
Checked<std::string> place_shared_deck(SharingService& service, AppHandle& app, const account::SessionHandle& session,
                                       const std::filesystem::path& library_root,
                                       const fernwick_core::json::Value& answer,
                                       const std::optional<LocalShareSource>& source);

// The locked work of place_shared_deck: checks the answer and the place, writes the replica and
// updates the library index.
Checked<std::string> store_shared_deck(const account::SessionHandle& session, AppHandle& app,
                                       const std::filesystem::path& library_root,
                                       const fernwick_core::json::Value& answer,
                                       const std::optional<LocalShareSource>& source);

// Whether a loaded deck of the index carries exactly `id`.
bool library_has_deck_id(const fernwick_core::library::LibraryIndex& index, std::string_view id);

// A JSON object whose values are all non-negative integers; none for any other shape.
std::optional<std::map<std::string, std::uint64_t>> card_revisions_from_value(const fernwick_core::json::Value& value);

// A deck as the service sends it: an object with the deck's own keys or an array of its eleven
// fields; none for anything else.
std::optional<fernwick_core::model::Deck> shared_deck_from_value(const fernwick_core::json::Value& value);

// What a request that edited a shared deck knows of it when it started.
struct DeckEditContext {
    std::filesystem::path library_root;
    std::string deck;
    fernwick_core::managed::Replica replica;
};

// Ends a request whose deck edit the service accepted: brings the local copy up to date while the
// request's context still holds and sets `refreshing` in `answer` (true when the copy waits for the
// change feed, with one line reported). cancelled when the session changed by the end.
Checked<fernwick_core::json::Value> refresh_after_deck_edit(SharingService& service, AppHandle& app,
                                                            const account::SessionHandle& session,
                                                            const DeckEditContext& context,
                                                            const fernwick_core::json::Value& deck_answer,
                                                            fernwick_core::json::Value answer);

}  // namespace fernwick::sharing
