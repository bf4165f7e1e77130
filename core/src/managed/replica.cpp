/*
 * Stores replica records in an SQLite table keyed by library root and local id, and converts their
 * metadata between a struct and JSON text. Writers run in an immediate transaction, so that their
 * checks on the stored state and the write form one unit. Readers pass the metadata text back
 * through the bounds used for writing, and check that it names the row it came from. Shared deck
 * content lives in the projection column, while the learner's study direction has a column of its
 * own. The listing of local ids keeps one result for the process behind a mutex and reuses it
 * while the store state is unchanged.
 */
#include "fernwick_core/managed/replica.hpp"

#include <mutex>
#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/hash.hpp"
#include "managed/json_records.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::bind_root_and;
using statements::changed;
using statements::failure;
using statements::prepare;
using statements::step;

// The position of a name is the index that read_replica_field switches on, so "hash" at position 5
// must match case 5 there. Reordering or inserting a name means changing that switch, the count in
// kReplicaShape and encode_replica_metadata as well.
constexpr std::string_view kReplicaFields[] = {"account", "remote",   "local", "root", "path",
                                               "hash",    "revision", "cards", "view"};
constexpr json_records::RecordShape kReplicaShape{"struct Replica", "struct Replica with 9 elements", kReplicaFields};

// Counted in bytes, not characters: 128 bytes pass and 129 are refused, so a text made of two-byte
// UTF-8 characters reaches the limit at 64 of them.
constexpr std::size_t kMaxIdentityBytes = 128;

// Keeps the JSON error inside the Metadata alternative, so callers can tell text that does not
// parse from a record that parses but breaks a rule, which goes through ManagedError::invalid.
std::unexpected<ManagedError> metadata_failure(json::Error error) {
    return std::unexpected(ManagedError{ManagedError::Metadata{std::move(error)}});
}

// Reads the map of card revisions, handing each card id and revision to `take`.
template <typename Take>
json::Result<void> read_cards(json::Reader& reader, Take take) {
    // The first character is examined before the container is entered, so that input which ends
    // here and a value of the wrong type each get an error of their own.
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{') return std::unexpected(reader.invalid_type_here("a map"));
    // The key is copied before the reader moves on; one buffer serves every key.
    std::string card;
    return json_records::within_container(reader, true, [&]() -> json::Result<void> {
        bool first = true;
        for (;;) {
            auto next = reader.next_key(first);
            if (!next) return std::unexpected(std::move(next.error()));
            // A successful result that holds no key marks the end of the map. An empty map returns
            // here without a call to `take`.
            if (!*next) return {};
            card.assign(**next);
            if (auto colon = reader.expect_colon(); !colon) return colon;
            // Card revisions may use the full 64-bit range. The bound kMaxReplicaRevision is
            // applied in validate_replica to the replica's own revision.
            auto revision = json_records::read_unsigned(reader, UINT64_MAX, "u64");
            if (!revision) return std::unexpected(std::move(revision.error()));
            // Entries are handed over as they are read, so a failure further on comes after `take`
            // has already seen the earlier ones. A caller that needs all or nothing must collect
            // them aside, as read_replica_field does.
            take(card, *revision);
        }
    });
}

// Reads field `index` into `replica`. With `card_entries`, the card revisions are only read and
// counted there, duplicates included, and `replica.cards` stays empty.
json::Result<void> read_replica_field(json::Reader& reader, Replica& replica, std::size_t index,
                                      std::size_t* card_entries = nullptr) {
    // `expected` is the wording for the error when the value is not a string. The text is copied
    // into `out`, so the field does not depend on the reader's buffer.
    auto read_text = [&](std::string& out, std::string_view expected) -> json::Result<void> {
        auto text = reader.read_string(expected);
        if (!text) return std::unexpected(std::move(text.error()));
        out.assign(*text);
        return {};
    };
    auto read_path = [&](std::filesystem::path& out) -> json::Result<void> {
        auto text = reader.read_string("path string");
        if (!text) return std::unexpected(std::move(text.error()));
        out = std::string(*text);
        return {};
    };
    auto read_number = [&](std::uint64_t& out) -> json::Result<void> {
        auto number = json_records::read_unsigned(reader, UINT64_MAX, "u64");
        if (!number) return std::unexpected(std::move(number.error()));
        out = *number;
        return {};
    };
    switch (index) {
        case 0:
            return read_text(replica.account, "a string");
        case 1:
            return read_text(replica.remote, "a string");
        case 2:
            return read_text(replica.local, "a string");
        case 3:
            return read_path(replica.root);
        case 4:
            return read_path(replica.path);
        case 5:
            return read_number(replica.hash);
        case 6:
            return read_number(replica.revision);
        case 7: {
            // The count restarts for this reading of the field and goes up once per entry, so
            // {"a":1,"a":2} counts 2 although it names one card.
            if (card_entries) {
                *card_entries = 0;
                return read_cards(reader, [&](const std::string&, std::uint64_t) { ++*card_entries; });
            }
            // Filled aside and moved in after success, so a failed read leaves `replica.cards` as
            // it was. For a repeated id the last revision wins: {"a":1,"a":2} leaves one card with
            // revision 2.
            std::map<std::string, std::uint64_t> cards;
            auto read =
                read_cards(reader, [&](const std::string& card, std::uint64_t revision) { cards[card] = revision; });
            if (!read) return read;
            replica.cards = std::move(cards);
            return {};
        }
        // Takes index 8, the view. Any JSON value is accepted at this point; validate_replica
        // later insists on an object.
        default: {
            auto view = json::read_value(reader);
            if (!view) return std::unexpected(std::move(view.error()));
            replica.view = std::move(*view);
            return {};
        }
    }
}

bool has_identity_length(std::string_view text) {
    return !text.empty() && text.size() <= kMaxIdentityBytes;
}

}  // namespace

// The rules shared by both directions: encode_replica_metadata applies them before writing and
// read_metadata after parsing. Whichever rule is broken, the caller gets the same kInvalidReplica
// error. The card limit looks at the size of the map, which is zero after a counting read, so
// check_metadata has to deal with that limit itself.
Result<void> validate_replica(const Replica& replica) {
    bool valid = has_identity_length(replica.account) && has_identity_length(replica.remote) &&
                 model::validate_id(replica.local).has_value() && is_strictly_inside(replica.path, replica.root) &&
                 replica.view.is_object() && replica.cards.size() <= kMaxReplicaCards &&
                 replica.revision <= kMaxReplicaRevision;
    if (!valid) return std::unexpected(ManagedError::invalid(kInvalidReplica));
    return {};
}

// Validates before producing text, so a replica outside the bounds cannot reach a row through this
// function. A path that cannot be turned into shared text is reported as a metadata error, not
// with the error of the conversion.
Result<std::string> encode_replica_metadata(const Replica& replica) {
    if (auto valid = validate_replica(replica); !valid) return std::unexpected(std::move(valid.error()));
    auto root = shared_path_str(replica.root);
    auto path = shared_path_str(replica.path);
    if (!root || !path) return metadata_failure(json::Error::data("path contains invalid UTF-8 characters"));
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("account");
    writer.string(replica.account);
    writer.key("remote");
    writer.string(replica.remote);
    writer.key("local");
    writer.string(replica.local);
    writer.key("root");
    writer.string(*root);
    writer.key("path");
    writer.string(*path);
    writer.key("hash");
    writer.number(replica.hash);
    writer.key("revision");
    writer.number(replica.revision);
    writer.key("cards");
    writer.begin_object();
    // The map iterates in key order, so equal card sets are written in the same order however they
    // were filled.
    for (const auto& [card, revision] : replica.cards) {
        writer.key(card);
        writer.number(revision);
    }
    writer.end_object();
    writer.key("view");
    json::write_value(writer, replica.view);
    writer.end_object();
    // Measured on the finished text, because escaping and the size of the view decide its length.
    // The limit is the one read_metadata applies, so text accepted here is not refused for its
    // size when read back.
    if (text.size() > kSharedValueLimit) return std::unexpected(ManagedError::invalid(kMetadataTooLarge));
    return text;
}

namespace {

// Reads one record into `replica`; `card_entries` as for read_replica_field.
json::Result<void> read_record_into(json::Reader& reader, Replica& replica, std::size_t* card_entries) {
    // read_record works out which field comes next and passes its index; the callback must consume
    // exactly that field's value from the same reader.
    return json_records::read_record(reader, kReplicaShape, [&](std::size_t index) {
        return read_replica_field(reader, replica, index, card_entries);
    });
}

}  // namespace

// Reads one record from wherever the caller's reader stands. It neither calls validate_replica nor
// checks for trailing input nor compares root and local id, so those checks remain with the
// caller.
json::Result<Replica> read_replica_record(json::Reader& reader) {
    Replica replica;
    auto read = read_record_into(reader, replica, nullptr);
    if (!read) return std::unexpected(std::move(read.error()));
    return replica;
}

namespace {

// Reads metadata text as Replica::deserialize does; with `card_entries`, the card revisions are
// only counted there, as read_replica_field does.
Result<Replica> read_metadata(std::string_view text, const std::filesystem::path& root, std::string_view local,
                              std::size_t* card_entries) {
    // Checked before parsing, so oversized text costs no parsing work.
    if (text.size() > kSharedValueLimit) return std::unexpected(ManagedError::invalid(kMetadataTooLarge));
    json::Reader reader(text);
    Replica replica;
    auto read = read_record_into(reader, replica, card_entries);
    if (!read) return metadata_failure(std::move(read.error()));
    // Anything left after the record makes the whole text invalid, even when the record itself was
    // complete.
    if (auto end = reader.finish(); !end) return metadata_failure(std::move(end.error()));
    if (auto valid = validate_replica(replica); !valid) return std::unexpected(std::move(valid.error()));
    // The metadata repeats the root and local id that key its row. Text stored under another key
    // is reported as an identity conflict. Roots are compared as paths, local ids byte for byte.
    if (!same_path(replica.root, root) || replica.local != local) {
        return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    }
    return replica;
}

// Whether the metadata text reads back as Replica::deserialize reads it, with the same error when
// it does not, without keeping its card revisions.
Result<void> check_metadata(std::string_view text, const std::filesystem::path& root, std::string_view local) {
    std::size_t card_entries = 0;
    // In this pass `cards` stays empty, so validate_replica cannot judge the card limit. Text with
    // kMaxReplicaCards + 1 entries, two of them for the same id, is still within the limit, and
    // the full reading below is what finds that out.
    auto checked = read_metadata(text, root, local, &card_entries);
    // The limit counts distinct card ids: past it in entries, the full reading decides.
    if (card_entries > kMaxReplicaCards) checked = Replica::deserialize(text, root, local);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
}

}  // namespace

// Passing no counter makes the reading keep the card revisions, with the last one winning for a
// repeated id.
Result<Replica> Replica::deserialize(std::string_view text, const std::filesystem::path& root, std::string_view local) {
    return read_metadata(text, root, local, nullptr);
}

// Compares what must stay fixed for a stored replica. Root and local id are left out because the
// callers in this code fetched the stored record by those two. Revision, cards, hash and view may
// differ here and are judged by the caller.
Result<void> same_replica_identity(const Replica& stored, const Replica& given) {
    if (stored.account != given.account || stored.remote != given.remote || !same_path(stored.path, given.path)) {
        return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    }
    return {};
}

// Finds one replica by its key. The unary plus in the query stops SQLite from using an index for
// those terms, which is what forces the scan. A missing row is a success with an empty optional,
// while a row whose metadata does not read back is an error, so callers must test both levels.
Result<std::optional<Replica>> read_replica_metadata(sqlite::Connection& connection, const std::filesystem::path& root,
                                                     std::string_view local) {
    // A scan rather than a search by key, as in select_replicas_of_root: the search would copy the
    // whole record of every row it compares, blobs included.
    auto statement = prepare(connection, "SELECT metadata FROM replica WHERE +root=? AND +local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Replica>();
    auto replica = Replica::deserialize(statement->column_text(0), root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    return std::optional<Replica>(std::move(*replica));
}

// Looks a replica up by its remote side, when the local id is not yet known. The first matching
// row is taken, and no match gives an empty optional, not an error.
Result<std::optional<Replica>> find_replica_by_remote(sqlite::Connection& connection, const std::filesystem::path& root,
                                                      std::string_view account, std::string_view remote) {
    auto statement = prepare(connection, "SELECT local,metadata FROM replica WHERE root=? AND account=? AND remote=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, account); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind_text(3, remote); !bound) return failure(std::move(bound.error()));
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Replica>();
    // The row's own local column serves as the expected id, so metadata that names a different
    // replica than its row is still caught.
    auto replica = Replica::deserialize(statement->column_text(1), root, statement->column_text(0));
    if (!replica) return std::unexpected(std::move(replica.error()));
    return std::optional<Replica>(std::move(*replica));
}

// EXISTS yields one row holding 0 or 1, so a missing replica and a replica without a projection
// both come back as false. The projection bytes are not handed over for this test.
Result<bool> replica_has_projection(sqlite::Connection& connection, const std::filesystem::path& root,
                                    std::string_view local) {
    auto statement =
        prepare(connection, "SELECT EXISTS(SELECT 1 FROM replica WHERE root=? AND local=? AND projection IS NOT NULL)");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    return *row && statement->column_int64(0) != 0;
}

Result<std::optional<std::string>> read_replica_projection(sqlite::Connection& connection,
                                                           const std::filesystem::path& root, std::string_view local) {
    auto statement = prepare(connection, "SELECT projection FROM replica WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    // A missing row and a null column give the same empty result. A caller that must tell them
    // apart has to look for the row first, as upsert_replica does.
    if (!*row || statement->column_is_null(0)) return std::optional<std::string>();
    return std::optional<std::string>(statement->column_blob(0));
}

// Rewrites the metadata of an existing replica and leaves its projection alone. Identity, revision
// and cards must equal the stored ones, so in practice this is the way to save a new view.
Result<void> update_replica_metadata(sqlite::Connection& connection, const Replica& replica) {
    // Immediate takes the write lock before the stored record is read, so no other connection can
    // change the row between the comparison and the UPDATE.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto old = read_replica_metadata(connection, replica.root, replica.local);
    if (!old) return std::unexpected(std::move(old.error()));
    if (!*old) return changed();
    if (auto same = same_replica_identity(**old, replica); !same) return same;
    // A difference in either direction is refused: with revision 5 stored, both 4 and 6 return
    // changed(). Revision and cards describe the stored projection, and this function does not
    // write that column, so letting them move would part the two.
    if (replica.revision != (*old)->revision || replica.cards != (*old)->cards) {
        return changed();
    }
    // The caller's hash is ignored in favour of the stored one, so a stale copy of the replica
    // cannot overwrite it.
    Replica kept = replica;
    kept.hash = (*old)->hash;
    auto metadata = encode_replica_metadata(kept);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto statement = prepare(connection, "UPDATE replica SET metadata=? WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto root = shared_path_str(replica.root);
    if (!root) return std::unexpected(std::move(root.error()));
    // Each step runs only if the one before succeeded, so `done` ends up holding the first error,
    // and the UPDATE does not run with a parameter left unbound.
    sqlite::Result<void> done = statement->bind_text(1, *metadata);
    if (done) done = statement->bind_text(2, *root);
    if (done) done = statement->bind_text(3, replica.local);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    return commit_store_transaction(*transaction);
}

// Changes the learner's direction alone; metadata and projection are not touched, so the shared
// content and its revision stay the same.
Result<void> set_replica_study_reverse(sqlite::Connection& connection, const std::filesystem::path& root,
                                       std::string_view local, bool on) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Checked inside the transaction, so that the answer still holds when the row is written.
    if (auto settled = ensure_no_pending_retention(connection, root, local); !settled) return settled;
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = prepare(connection, "UPDATE replica SET study_reverse=? WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite::Result<void> done = statement->bind_int64(1, on ? 1 : 0);
    if (done) done = statement->bind_text(2, *root_text);
    if (done) done = statement->bind_text(3, local);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    // SQLite counts a matched row even when the new value equals the old one. Setting the same
    // direction twice therefore succeeds, and zero means that no such replica exists.
    if (connection.changes() == 0) return changed();
    return commit_store_transaction(*transaction);
}

namespace {

// Whatever goes wrong while parsing is reported as kInvalidProjection. A deck that parses but
// carries another id is an identity conflict instead, so content cannot be filed under the wrong
// replica.
Result<check::LoadedDeck> read_projection(std::string_view local, std::string_view bytes) {
    auto loaded = deck_file::read_deck_file(bytes);
    if (!loaded) return std::unexpected(ManagedError::invalid(kInvalidProjection));
    if (loaded->deck.id.view() != local) return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    return std::move(*loaded);
}

}  // namespace

// Accepts a deck with its direction set, unlike read_shared_projection. That makes it usable for
// the learner's own file, as insert_replica does.
Result<model::Deck> parse_projection(std::string_view local, std::string_view bytes) {
    auto loaded = read_projection(local, bytes);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::move(loaded->deck);
}

Result<check::LoadedDeck> read_shared_projection(std::string_view local, std::string_view bytes) {
    auto loaded = read_projection(local, bytes);
    // The direction is personal and belongs in the study_reverse column, so shared content that
    // has it set is refused. A failed read skips this test and is returned unchanged below.
    if (loaded && loaded->deck.reverse) return std::unexpected(ManagedError::invalid(kPersonalDirectionInProjection));
    return loaded;
}

// Checks the projection and passes the parsed deck on, so that the other overload need not parse
// it again.
Result<void> insert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            std::string_view file_bytes) {
    auto shared = read_shared_projection(replica.local, projection);
    if (!shared) return std::unexpected(std::move(shared.error()));
    return insert_replica(connection, replica, projection, shared->deck, file_bytes);
}

// Expects `shared` to be the deck that read_shared_projection got from `projection`; nothing here
// compares the two. The file is parsed and the metadata encoded before the transaction begins,
// which keeps that work outside the write lock.
Result<void> insert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            const model::Deck& shared, std::string_view file_bytes) {
    auto file = parse_projection(replica.local, file_bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    // The direction is saved and then cleared before the comparison. Shared content has it off, so
    // a file studied in reverse would otherwise count as different even with identical cards.
    bool study_reverse = file->reverse;
    file->reverse = false;
    // A file that differs from the shared content only by the learner's direction is a mirror.
    bool mirrors = deck_json::deck_to_value(*file) == deck_json::deck_to_value(shared);
    // The caller's hash is discarded. For a mirror it becomes the FNV-1a hash of the exact file
    // bytes, direction included; for a file that differs it is 0. A reversed file with the same
    // content thus gets study_reverse 1, its own hash and its bytes as mirror_base.
    Replica kept = replica;
    kept.hash = mirrors ? hash::fnv1a_64(file_bytes) : 0;
    auto metadata = encode_replica_metadata(kept);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto root = shared_path_str(replica.root);
    if (!root) return std::unexpected(std::move(root.error()));
    auto path = shared_path_str(replica.path);
    if (!path) return std::unexpected(std::move(path.error()));

    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto leaving = ensure_no_pending_retention(connection, replica.root, replica.local); !leaving) return leaving;
    auto existing = read_replica_metadata(connection, replica.root, replica.local);
    if (!existing) return std::unexpected(std::move(existing.error()));
    // Inserting over an existing replica is a conflict, not an update. Replacing stored content is
    // the work of upsert_replica.
    if (*existing) return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    auto statement = prepare(connection,
                             "INSERT INTO replica(root,local,account,remote,path,metadata,projection,mirror_base,"
                             "study_reverse) VALUES (?,?,?,?,?,?,?,?,?)");
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite::Result<void> done = statement->bind_text(1, *root);
    if (done) done = statement->bind_text(2, replica.local);
    if (done) done = statement->bind_text(3, replica.account);
    if (done) done = statement->bind_text(4, replica.remote);
    if (done) done = statement->bind_text(5, *path);
    if (done) done = statement->bind_text(6, *metadata);
    if (done) done = statement->bind_blob(7, projection);
    // Goes together with the hash set above: the bytes that were hashed for a mirror, null when
    // the hash is 0.
    if (done) done = mirrors ? statement->bind_blob(8, file_bytes) : statement->bind_null(8);
    if (done) done = statement->bind_int64(9, study_reverse ? 1 : 0);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    return commit_store_transaction(*transaction);
}

// Checks the projection and hands over the parsed deck, as the insert_replica overload without a
// deck does.
Result<void> upsert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection) {
    auto shared = read_shared_projection(replica.local, projection);
    if (!shared) return std::unexpected(std::move(shared.error()));
    return upsert_replica(connection, replica, projection, shared->deck);
}

// Inserts a replica or moves a stored one forward; `shared` must be the deck parsed from
// `projection`. With revision 7 stored, 6 returns changed(), 7 is accepted if cards and deck are
// the same, and 8 replaces metadata and projection. The identity must match in each of these
// cases.
Result<void> upsert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            const model::Deck& shared) {
    auto root = shared_path_str(replica.root);
    if (!root) return std::unexpected(std::move(root.error()));
    auto path = shared_path_str(replica.path);
    if (!path) return std::unexpected(std::move(path.error()));

    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto leaving = ensure_no_pending_retention(connection, replica.root, replica.local); !leaving) return leaving;
    auto old = read_replica_metadata(connection, replica.root, replica.local);
    if (!old) return std::unexpected(std::move(old.error()));
    Replica kept = replica;
    // A new row starts with hash 0 and an existing one keeps its stored hash, so the value in the
    // caller's replica is not used.
    kept.hash = 0;
    std::string written(projection);
    if (*old) {
        const Replica& stored = **old;
        if (auto same = same_replica_identity(stored, replica); !same) return same;
        if (replica.revision < stored.revision) return changed();
        kept.hash = stored.hash;
        // One revision must stand for one content, so the same number with other cards or another
        // deck is reported as a change instead of being overwritten.
        if (replica.revision == stored.revision) {
            if (replica.cards != stored.cards) return changed();
            auto stored_projection = read_replica_projection(connection, replica.root, replica.local);
            if (!stored_projection) return std::unexpected(std::move(stored_projection.error()));
            // A stored replica without a projection has nothing to compare, so the given one fills
            // the gap at the same revision.
            if (*stored_projection) {
                auto stored_deck = parse_projection(replica.local, **stored_projection);
                if (!stored_deck) return std::unexpected(std::move(stored_deck.error()));
                if (!(*stored_deck == shared)) return changed();
                // The same deck keeps the bytes it was stored with, whatever their formatting.
                written = std::move(**stored_projection);
            }
        }
    }
    auto metadata = encode_replica_metadata(kept);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // On conflict only metadata and projection are replaced, so study_reverse and mirror_base
    // survive an update. Account, remote and path need no update because the identity check has
    // already matched them. ON CONFLICT(root,local) requires a uniqueness constraint on exactly
    // these two columns.
    auto statement = prepare(connection,
                             "INSERT INTO replica(root,local,account,remote,path,metadata,projection) "
                             "VALUES (?,?,?,?,?,?,?) ON CONFLICT(root,local) DO UPDATE "
                             "SET metadata=excluded.metadata, projection=excluded.projection");
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite::Result<void> done = statement->bind_text(1, *root);
    if (done) done = statement->bind_text(2, replica.local);
    if (done) done = statement->bind_text(3, replica.account);
    if (done) done = statement->bind_text(4, replica.remote);
    if (done) done = statement->bind_text(5, *path);
    if (done) done = statement->bind_text(6, *metadata);
    // Binds `written`, not `projection`: at an unchanged revision it may hold the bytes already
    // stored.
    if (done) done = statement->bind_blob(7, written);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    return commit_store_transaction(*transaction);
}

// Returns the stored projection as raw bytes, with the path from the metadata and the learner's
// direction. A missing replica is reported through changed(), not as an empty result.
Result<SharedProjection> load_replica_deck(sqlite::Connection& connection, const std::filesystem::path& root,
                                           std::string_view local) {
    // The two SELECTs below run in one read transaction, so path and projection come from the same
    // state of the store. Deferred is enough because nothing is written.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Deferred);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto replica = read_replica_metadata(connection, root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    if (!*replica) return changed();
    auto statement = prepare(connection, "SELECT projection,study_reverse FROM replica WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return changed();
    std::optional<std::string> projection;
    // A null column stays an empty optional, so the caller can tell a replica without a projection
    // from one with content.
    if (!statement->column_is_null(0)) projection = statement->column_blob(0);
    bool study_reverse = statement->column_int64(1) != 0;
    auto id = model::validate_id(local);
    if (!id) return std::unexpected(ManagedError::invalid(kInvalidLocalId));
    if (auto committed = commit_store_transaction(*transaction); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return SharedProjection{
        .local = std::move(*id),
        .path = std::move((*replica)->path),
        .projection = std::move(projection),
        .study_reverse = study_reverse,
    };
}

namespace {

// Hands the local id and metadata text of each replica of the library to `take`, in ascending
// order of local id; the first failure ends the listing.
template <typename Take>
Result<void> for_each_replica_row(sqlite::Connection& connection, const std::filesystem::path& root, Take take) {
    // A scan of the table in key order: searching by key for `root` would compare each row's whole
    // record, blobs included, to find the end of the range.
    auto statement = prepare(connection, "SELECT local,metadata FROM replica WHERE +root=? ORDER BY root,local");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    if (auto bound = statement->bind_text(1, *root_text); !bound) return failure(std::move(bound.error()));
    for (;;) {
        auto row = step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
        // The metadata is a view into the current row and becomes invalid at the next step, so
        // `take` must copy whatever it wants to keep. The local id is passed as a string of its
        // own.
        if (auto taken = take(statement->column_text(0), statement->column_text_view(1)); !taken) return taken;
    }
}

}  // namespace

// Reads the full record of each replica in the library. One row that does not read back fails the
// whole call, so a caller does not get a partial list; a library without replicas gives an empty
// vector.
Result<std::vector<Replica>> select_replicas_of_root(sqlite::Connection& connection,
                                                     const std::filesystem::path& root) {
    std::vector<Replica> replicas;
    // A starting capacity, not a limit.
    replicas.reserve(4);
    auto listed =
        for_each_replica_row(connection, root, [&](std::string local, std::string_view metadata) -> Result<void> {
            auto replica = Replica::deserialize(metadata, root, local);
            if (!replica) return std::unexpected(std::move(replica.error()));
            replicas.push_back(std::move(*replica));
            return {};
        });
    if (!listed) return std::unexpected(std::move(listed.error()));
    return replicas;
}

namespace {

// The last listing of local ids that succeeded, with the store state it was read in. The file sync
// lists one library of one store at a time, so one slot serves the process.
struct ListedReplicas {
    // Empty means that the slot holds no usable listing; `root` and `locals` count only while this
    // is set.
    std::optional<StoreState> store;
    std::string root;
    std::vector<std::string> locals;
};

// Guards listed_replicas. It is held while the rows are read too, so concurrent listings wait for
// one another and a slot is not seen half filled.
std::mutex listed_replicas_mutex;
ListedReplicas listed_replicas;

}  // namespace

// Checks each row's metadata in full but keeps just the ids, and skips the rows when the last
// listing still applies. Without a store file, inside an open transaction or with a root that has
// no text form there is no state to compare, so the rows are read and the result is not kept.
Result<std::vector<std::string>> list_replica_ids_of_root(sqlite::Connection& connection,
                                                          const std::filesystem::path& root) {
    const std::string store_path = connection.file_name();
    auto root_text = shared_path_str(root);
    std::lock_guard lock(listed_replicas_mutex);
    ListedReplicas& listed = listed_replicas;
    // Read before the rows: a commit after this moves the state for the next listing. Changes of
    // an open transaction commit later, or never.
    const auto store =
        store_path.empty() || !connection.autocommit() || !root_text ? std::nullopt : watch_store(store_path);
    // The test of `store` comes first because two empty optionals compare equal. Without it, an
    // emptied slot would match a call that has no state, and `root_text` could be dereferenced
    // while it holds an error.
    if (store && store == listed.store && listed.root == *root_text) return listed.locals;
    // Dropped before the rows are read, so a listing that fails leaves an empty slot behind and
    // not the outdated ids.
    listed.store.reset();
    std::vector<std::string> locals;
    auto checked = for_each_replica_row(connection, root, [&](std::string local, std::string_view metadata) {
        auto valid = check_metadata(metadata, root, local);
        // The id is moved after the check has used it. An invalid row returns its error to
        // for_each_replica_row, which ends the listing there.
        if (valid) locals.push_back(std::move(local));
        return valid;
    });
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (store) {
        listed.store = store;
        listed.root = *root_text;
        // The slot keeps a copy because `locals` itself goes to the caller, who may change it
        // without affecting later listings.
        listed.locals = locals;
    }
    return locals;
}

// Gathers for a whole library what load_replica_deck returns for one replica, in order of local
// id. A library without replicas gives an empty vector, and one unreadable row fails the call.
Result<std::vector<SharedProjection>> load_shared_projections(sqlite::Connection& connection,
                                                              const std::filesystem::path& root) {
    // One statement, so that every replica is read from the same state of the store, inside or
    // outside the caller's transaction.
    auto statement =
        prepare(connection, "SELECT local,metadata,projection,study_reverse FROM replica WHERE root=? ORDER BY local");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    if (auto bound = statement->bind_text(1, *root_text); !bound) return failure(std::move(bound.error()));
    std::vector<SharedProjection> projections;
    for (;;) {
        auto row = step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return projections;
        std::string local = statement->column_text(0);
        // Only the path is used from the record, but the full reading also confirms that the
        // metadata is valid and belongs to this row.
        auto replica = Replica::deserialize(statement->column_text(1), root, local);
        if (!replica) return std::unexpected(std::move(replica.error()));
        auto id = model::validate_id(local);
        if (!id) return std::unexpected(ManagedError::invalid(kInvalidLocalId));
        std::optional<std::string> projection;
        // A replica without a projection still gets an entry, with this field left empty, so
        // callers must test it before using the bytes.
        if (!statement->column_is_null(2)) projection = statement->column_blob(2);
        projections.push_back(SharedProjection{
            .local = std::move(*id),
            .path = std::move(replica->path),
            .projection = std::move(projection),
            .study_reverse = statement->column_int64(3) != 0,
        });
    }
}

}  // namespace fernwick_core::managed
