/*
 * Brings a deck answered by the service into the sharing store and the local library.
 * place_shared_deck lets store_shared_deck do the work and announces the change only if that
 * succeeds. Inside one guarded step the answer is checked, a local id and path are chosen, the
 * replica is written to the store, and what the store then holds is applied to the library.
 * refresh_after_deck_edit takes the same route for an edit the service has already made, so there
 * a local failure counts as a pending refresh and not as a failed edit.
 */
#include "fernwick/sharing/placing.hpp"

#include <fmt/format.h>

#include "fernwick/library_watch.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace library = fernwick_core::library;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;
namespace files = fernwick_core::files;

namespace {

// Only newly chosen places use this name. A replica already in the store keeps the path recorded
// with it.
constexpr std::string_view kSharedDecksFolder = "Shared decks";

// Whether anything is at `path`: a missing file or folder counts as free; a file another program
// holds, or one that is there but cannot be looked at, counts as taken.
Checked<bool> path_is_taken(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto type = file_system.entry_type(path);
    // Whatever kind of entry is found counts, so a folder at the path blocks it just as a file
    // does.
    if (type) return true;
    const auto& error = type.error();
    if (error.is_not_found()) return false;
    if (error.kind == files::ErrorKind::SharingViolation || error.kind == files::ErrorKind::LockViolation ||
        (error.kind == files::ErrorKind::System && (error.code == EACCES || error.code == EPERM))) {
        return true;
    }
    // Other errors leave it open whether the path is free, so placing stops instead of risking a
    // file that may be there.
    return std::unexpected(text_io_error(error.render()));
}

// The local id and path belong together: the id becomes both the replica's local id and the id
// written into the projection, and the path becomes the replica's path.
struct Place {
    std::string local;
    std::filesystem::path path;
};

// Which local deck the answer is, by the source, the stored replica, or a new place.
Checked<Place> choose_place(AppContext& context, const std::filesystem::path& root, const std::string& account,
                            const std::string& remote, const std::optional<LocalShareSource>& source) {
    auto found = managed::find_replica_by_remote(context.sharing_store, root, account, remote);
    if (!found) return std::unexpected(managed_error_to_command_error(std::move(found.error())));
    // Sharing an own deck needs the same library as when the file was read, no replica for this
    // remote yet, and a deck that is still not managed. The last was tested before the request
    // went out, but may have changed while the service worked.
    if (source) {
        if (!managed::same_path(source->library_root, root) || *found ||
            library::is_managed_deck(context.library, source->deck)) {
            return std::unexpected(
                managed_error_to_command_error(managed::ManagedError{managed::ManagedError::IdentityConflict{}}));
        }
        return Place{source->deck, source->path};
    }
    // A deck that is already stored keeps its id and path, so placing it again updates it where it
    // is.
    if (*found) return Place{(*found)->local, (*found)->path};
    // For remote R the local id is shared-R and the file is shared-R.json in the shared folder
    // under the root.
    Place place{fmt::format("shared-{}", remote), {}};
    place.path = root / kSharedDecksFolder / (place.local + ".json");
    auto taken = path_is_taken(*context.library.file_system, place.path);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // Path and id are tested separately, because a file elsewhere in the library may carry the
    // same id.
    if (*taken || library_has_deck_id(context.library, place.local)) return std::unexpected(path_taken_error());
    return place;
}

// The projection: the answer's deck under the local id, as its deck file.
Checked<std::string> projection_of(const json::Value& answer, const std::string& local) {
    const auto member = answer.find("deck");
    // A missing deck is passed on as null, which shared_deck_from_value refuses, so absent and
    // malformed decks end in the same error.
    auto deck = shared_deck_from_value(member == answer.end() ? json::Value() : *member);
    if (!deck) return std::unexpected(incomplete_share_error());
    auto id = model::validate_id(local);
    if (!id) return std::unexpected(incomplete_share_error());
    // The service's own deck id is replaced, so the file written out matches the replica's local
    // id.
    deck->id = std::move(*id);
    auto text = fernwick_core::deck_file::write_deck_file(*deck);
    if (!text)
        return std::unexpected(
            managed_error_to_command_error(managed::ManagedError::invalid(managed::kInvalidProjection)));
    return std::move(*text);
}

// The unsigned test comes first, so a value too large for int64_t does not reach the signed read.
// Thus 5 is accepted, while -1, 5.0 and the string "5" give nothing.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

}  // namespace

CommandError path_taken_error() {
    return CommandError("io", "A local file already uses this shared deck's path or identity. It has been left untouched.");
}

// Compares the id inside each loaded deck and not the index key. Paths without an entry and
// entries without a loaded deck are passed over.
bool library_has_deck_id(const library::LibraryIndex& index, std::string_view id) {
    for (const auto& [ignored, path] : index.ids) {
        const auto entry = index.entries.find(path);
        if (entry == index.entries.end()) continue;
        const auto* loaded = library::loaded_deck(entry->second);
        if (loaded && loaded->deck.id.str() == id) return true;
    }
    return false;
}

// One bad revision voids the whole map: {"a": 3, "b": -1} gives nothing. An empty object is valid
// and gives an empty map.
std::optional<std::map<std::string, std::uint64_t>> card_revisions_from_value(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::uint64_t> revisions;
    for (const auto& [card, revision] : value.items()) {
        auto number = non_negative_integer(revision);
        if (!number) return std::nullopt;
        revisions.emplace(card, *number);
    }
    return revisions;
}

std::optional<model::Deck> shared_deck_from_value(const json::Value& value) {
    // The deck-file reader takes both forms and refuses unknown keys and a wrong field count.
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto deck = fernwick_core::deck_json::read_deck_object(json::to_text(value));
    if (!deck) return std::nullopt;
    return std::move(*deck);
}

// The checks on the answer and the choice of place come before the first store write, so a refused
// answer leaves the store unchanged. The result is the deck's local id.
Checked<std::string> store_shared_deck(const account::SessionHandle& session, AppHandle& app,
                                       const std::filesystem::path& library_root, const json::Value& answer,
                                       const std::optional<LocalShareSource>& source) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<std::string> {
        if (auto same = require_same_library(library_root, context.library.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        const auto id = answer.is_object() ? answer.find("id") : answer.end();
        if (!answer.is_object() || id == answer.end() || !id->is_string()) {
            return std::unexpected(incomplete_share_error());
        }
        const auto remote = id->get<std::string>();
        // The remote id goes into the local id and file name of a new place, so it must parse as a
        // UUID before choose_place sees it.
        if (!fernwick_core::uuid::Uuid::parse(remote)) return std::unexpected(incomplete_share_error());
        auto place = choose_place(context, library_root, session.account_id, remote, source);
        if (!place) return std::unexpected(std::move(place.error()));
        auto projection = projection_of(answer, place->local);
        if (!projection) return std::unexpected(std::move(projection.error()));

        const auto revision_member = answer.find("revision");
        const auto revision =
            revision_member == answer.end() ? std::nullopt : non_negative_integer(*revision_member);
        if (!revision) return std::unexpected(incomplete_share_error());
        const auto cards_member = answer.find("card_revisions");
        auto cards = cards_member == answer.end() ? std::nullopt : card_revisions_from_value(*cards_member);
        if (!cards) return std::unexpected(incomplete_share_error());
        // Unlike the revision and the card revisions, the sharing view may be absent and is then
        // stored as null.
        const auto sharing = answer.find("sharing");

        managed::Replica replica;
        replica.account = session.account_id;
        replica.remote = remote;
        replica.local = place->local;
        replica.root = library_root;
        replica.path = place->path;
        replica.hash = 0;
        replica.revision = *revision;
        replica.cards = std::move(*cards);
        replica.view = sharing == answer.end() ? json::Value() : *sharing;

        // The projection is read once, for the store's checks and for the library.
        auto read = managed::read_shared_projection(place->local, *projection);
        if (!read) return std::unexpected(managed_error_to_command_error(std::move(read.error())));
        // With a source, choose_place has made sure that no replica exists for this remote, so the
        // row is inserted along with the file's original bytes. Without one the deck may already
        // be stored, so the row is inserted or updated.
        auto written =
            source ? managed::insert_replica(context.sharing_store, replica, *projection, read->deck, source->bytes)
                   : managed::upsert_replica(context.sharing_store, replica, *projection, read->deck);
        if (!written) return std::unexpected(managed_error_to_command_error(std::move(written.error())));
        // The library is given what the store now holds and not what was just sent to it. The deck
        // parsed above may be reused only if both texts are equal.
        auto stored = managed::load_replica_deck(context.sharing_store, library_root, place->local);
        if (!stored) return std::unexpected(managed_error_to_command_error(std::move(stored.error())));
        // The store keeps earlier bytes of an unchanged deck; those are read as they are.
        auto shown = stored->projection == *projection
                         ? managed::apply_shared_projection(context.library, *stored, std::move(*read))
                         : managed::apply_shared_projection(context.library, *stored);
        if (!shown) {
            return std::unexpected(library_error_to_command_error(std::move(shown.error())));
        }
        return place->local;
    });
}

Checked<std::string> place_shared_deck(SharingService& service, AppHandle& app, const account::SessionHandle& session,
                                       const std::filesystem::path& library_root, const json::Value& answer,
                                       const std::optional<LocalShareSource>& source) {
    // The events and the wake wait until the guarded step has succeeded, so listeners find the new
    // deck in place and a failure announces nothing.
    auto local = store_shared_deck(session, app, library_root, answer, source);
    if (!local) return local;
    emit_library_changed(app);
    app.emit("sharing-changed");
    service.files_wake.signal();
    return local;
}

// The feed is woken first, so a sync pass can still catch up if the placing below fails. A local
// failure is reported to the app and marked in the answer; only a changed account turns the result
// into an error.
Checked<json::Value> refresh_after_deck_edit(SharingService& service, AppHandle& app,
                                             const account::SessionHandle& session, const DeckEditContext& context,
                                             const json::Value& deck_answer, json::Value answer) {
    service.feed_wake.signal();
    // If the replica is no longer current the deck is not placed, and the reason is carried on as
    // if placing had failed, so both cases share the handling below.
    auto current = check_replica_in_root(app, session, context.replica, context.library_root, true);
    Checked<std::string> placed = current ? place_shared_deck(service, app, session, context.library_root, deck_answer,
                                                              std::nullopt)
                                          : Checked<std::string>(std::unexpected(std::move(current.error())));
    if (!placed) app.report("fernwick: saved deck edit awaits local refresh: " + placed.error().message);
    // True tells the caller that the edit is saved on the service but the local copy has yet to
    // follow.
    answer["refreshing"] = !placed.has_value();
    // The account stays locked from this check until the function returns, so it cannot change in
    // between.
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    return answer;
}

}  // namespace fernwick::sharing
