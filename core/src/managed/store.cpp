#include "fernwick_core/managed/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fernwick_core/text.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the one for the alternative
// held. There is no catch-all, so a new error cause without its own lambda fails to compile.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

using statements::failure;

// --- Schema ---------------------------------------------------------------------------------
//
// Each table is written with its columns and constraints in the order of the layout it belongs
// to; steps that add columns use ALTER TABLE, which appends them. Every batch but those of the
// two rebuilds ends by setting its version.

constexpr std::string_view kStep1 = R"(
CREATE TABLE replica (
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    metadata TEXT NOT NULL CHECK(length(CAST(metadata AS BLOB))<=8388608),
    projection BLOB CHECK(length(projection)<=8388608),
    mirror_base BLOB CHECK(length(mirror_base)<=8388608),
    study_reverse INTEGER NOT NULL DEFAULT 0 CHECK(study_reverse IN (0,1)),
    PRIMARY KEY(root,local),
    UNIQUE(root,path),
    UNIQUE(root,account,remote)
) WITHOUT ROWID;
CREATE TABLE publication (
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    id TEXT NOT NULL UNIQUE,
    revision INTEGER NOT NULL CHECK(revision>=0),
    bytes BLOB NOT NULL CHECK(length(bytes)<=8388608),
    base BLOB CHECK(length(base)<=8388608),
    observed INTEGER NOT NULL DEFAULT 0 CHECK(observed IN (0,1)),
    PRIMARY KEY(root,local),
    FOREIGN KEY(root,local) REFERENCES replica(root,local)
) WITHOUT ROWID;
CREATE TABLE oldfern_migration (root TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;
CREATE TABLE library_root (
    root TEXT PRIMARY KEY NOT NULL,
    canonical TEXT UNIQUE,
    file_id TEXT CHECK(length(file_id)<=256),
    CHECK((canonical IS NULL)=(file_id IS NULL))
) WITHOUT ROWID;
PRAGMA user_version=1;
)";

// The partial unique index allows one unfinished request per deck, while finished ones may pile
// up. `completed<=confirmed` refuses a request that is completed (1) but not confirmed (0). No
// foreign key ties a request to `replica`, so it can outlast the replica's row.
constexpr std::string_view kStep2 = R"(
CREATE TABLE retention (
    id TEXT PRIMARY KEY NOT NULL,
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    metadata TEXT NOT NULL CHECK(length(CAST(metadata AS BLOB))<=8388608),
    bytes BLOB CHECK(length(bytes)<=8388608),
    keep INTEGER NOT NULL CHECK(keep IN (0,1)),
    action TEXT NOT NULL CHECK(action IN ('leave','stop')),
    confirmed INTEGER NOT NULL DEFAULT 0 CHECK(confirmed IN (0,1)),
    publication TEXT,
    completed INTEGER NOT NULL DEFAULT 0 CHECK(completed IN (0,1)),
    CHECK(completed<=confirmed)
) WITHOUT ROWID;
CREATE UNIQUE INDEX active_retention ON retention(root,local) WHERE completed=0;
PRAGMA user_version=2;
)";

// Requests that exist at the upgrade are numbered 1, 2, 3, ... in ascending order of id.
constexpr std::string_view kStep3 = R"(
ALTER TABLE retention ADD COLUMN accepted_drafts INTEGER NOT NULL DEFAULT 0 CHECK(accepted_drafts>=0);
ALTER TABLE retention ADD COLUMN sequence INTEGER NOT NULL DEFAULT 0;
WITH ordered AS (SELECT id,row_number() OVER (ORDER BY id) AS n FROM retention)
UPDATE retention SET sequence=(SELECT n FROM ordered WHERE ordered.id=retention.id);
CREATE UNIQUE INDEX retention_sequence ON retention(sequence);
PRAGMA user_version=3;
)";

// A receipt is present exactly in the phases 'applied' and 'complete', and a refusal exactly in
// 'refused', so an update of the phase must set or clear them in the same statement. The partial
// index allows one row per deck in 'ready', 'sent' or 'applied'; rows in the other three phases
// drop out of it and remain as history.
constexpr std::string_view kStep4 = R"(
CREATE TABLE review_apply (
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    source TEXT NOT NULL,
    request BLOB NOT NULL CHECK(length(request)<=8388608),
    candidate BLOB NOT NULL CHECK(length(candidate)<=8388608),
    base BLOB CHECK(length(base)<=8388608),
    operations INTEGER NOT NULL CHECK(operations BETWEEN 1 AND 20000),
    phase TEXT NOT NULL CHECK(phase IN ('ready','sent','applied','complete','refused','cancelled')),
    attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts BETWEEN 0 AND 4294967295),
    receipt TEXT CHECK(length(CAST(receipt AS BLOB))<=1024),
    refusal TEXT CHECK(length(CAST(refusal AS BLOB))<=128),
    CHECK((phase IN ('applied','complete'))=(receipt IS NOT NULL)),
    CHECK((phase='refused')=(refusal IS NOT NULL))
);
CREATE UNIQUE INDEX pending_review_apply ON review_apply(root,local)
    WHERE phase IN ('ready','sent','applied');
CREATE INDEX review_apply_account ON review_apply(root,account,sequence);
PRAGMA user_version=4;
)";

// Rows that exist at the upgrade get seen=0 and no details. Details are allowed only while the
// phase is 'refused', so a row that leaves that phase must lose them in the same update.
constexpr std::string_view kStep5 = R"(
ALTER TABLE review_apply ADD COLUMN seen INTEGER NOT NULL DEFAULT 0 CHECK(seen IN (0,1));
ALTER TABLE review_apply ADD COLUMN
    details TEXT CHECK(details IS NULL OR (phase='refused' AND length(CAST(details AS BLOB))<=65536));
CREATE INDEX review_apply_history ON review_apply(root,local,account,sequence);
PRAGMA user_version=5;
)";

// Both times stay NULL for rows written before this step. A CHECK that evaluates to NULL passes,
// so such rows remain valid, and readers must be ready for a missing time.
constexpr std::string_view kStep6 = R"(
ALTER TABLE review_apply ADD COLUMN created_at INTEGER CHECK(created_at BETWEEN 0 AND 9007199254740991);
ALTER TABLE review_apply ADD COLUMN settled_at INTEGER CHECK(settled_at BETWEEN 0 AND 9007199254740991);
PRAGMA user_version=6;
)";

// A paused row leaves the pending index, so a deck can hold paused change sets beside one that is
// active; unpausing fails while another is active. SQLite cannot alter an index's condition, hence
// the drop and new creation. `admission_required` needs phase 'sent' and paused=0, so pausing such
// a row must clear it in the same update.
constexpr std::string_view kStep7 = R"(
ALTER TABLE review_apply ADD COLUMN
    paused INTEGER NOT NULL DEFAULT 0 CHECK(paused IN (0,1) AND (paused=0 OR phase IN ('sent','applied')));
ALTER TABLE review_apply ADD COLUMN
    control_revision INTEGER NOT NULL DEFAULT 0 CHECK(control_revision BETWEEN 0 AND 9007199254740991);
ALTER TABLE review_apply ADD COLUMN
    admission_required INTEGER NOT NULL DEFAULT 0
    CHECK(admission_required IN (0,1) AND (admission_required=0 OR (phase='sent' AND paused=0)));
DROP INDEX pending_review_apply;
CREATE UNIQUE INDEX pending_review_apply ON review_apply(root,local)
    WHERE paused=0 AND phase IN ('ready','sent','applied');
PRAGMA user_version=7;
)";

// Raises the request limit from 8 MiB to 16 MiB.
constexpr std::string_view kStep8 = R"(
CREATE TABLE review_apply_v8 (
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    source TEXT NOT NULL,
    request BLOB NOT NULL CHECK(length(request)<=16777216),
    candidate BLOB NOT NULL CHECK(length(candidate)<=8388608),
    base BLOB CHECK(length(base)<=8388608),
    operations INTEGER NOT NULL CHECK(operations BETWEEN 1 AND 20000),
    phase TEXT NOT NULL CHECK(phase IN ('ready','sent','applied','complete','refused','cancelled')),
    attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts BETWEEN 0 AND 4294967295),
    receipt TEXT CHECK(length(CAST(receipt AS BLOB))<=1024),
    refusal TEXT CHECK(length(CAST(refusal AS BLOB))<=128),
    seen INTEGER NOT NULL DEFAULT 0 CHECK(seen IN (0,1)),
    details TEXT CHECK(details IS NULL OR (phase='refused' AND length(CAST(details AS BLOB))<=65536)),
    created_at INTEGER CHECK(created_at BETWEEN 0 AND 9007199254740991),
    settled_at INTEGER CHECK(settled_at BETWEEN 0 AND 9007199254740991),
    paused INTEGER NOT NULL DEFAULT 0 CHECK(paused IN (0,1) AND (paused=0 OR phase IN ('sent','applied'))),
    control_revision INTEGER NOT NULL DEFAULT 0 CHECK(control_revision BETWEEN 0 AND 9007199254740991),
    admission_required INTEGER NOT NULL DEFAULT 0
        CHECK(admission_required IN (0,1) AND (admission_required=0 OR (phase='sent' AND paused=0))),
    CHECK((phase IN ('applied','complete'))=(receipt IS NOT NULL)),
    CHECK((phase='refused')=(refusal IS NOT NULL))
);
INSERT INTO review_apply_v8 SELECT * FROM review_apply;
DROP TABLE review_apply;
ALTER TABLE review_apply_v8 RENAME TO review_apply;
CREATE UNIQUE INDEX pending_review_apply ON review_apply(root,local)
    WHERE paused=0 AND phase IN ('ready','sent','applied');
CREATE INDEX review_apply_account ON review_apply(root,account,sequence);
CREATE INDEX review_apply_history ON review_apply(root,local,account,sequence);
)";

// A `file_sync` row is valid only for the exact replica it was made for. Deleting the replica
// removes it through the cascade, which works only with foreign keys switched on, and changing
// account, remote or path removes it through the trigger. The WHEN clause keeps the row when an
// update writes the same values again; `!=` is enough there because none of the three columns can
// be NULL.
constexpr std::string_view kStep9 = R"(
ALTER TABLE review_apply ADD COLUMN
    automatic_policy TEXT CHECK(automatic_policy IS NULL OR length(automatic_policy)=36);
CREATE TABLE file_sync (
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    token TEXT NOT NULL CHECK(length(token)=36),
    PRIMARY KEY(root,local),
    FOREIGN KEY(root,local) REFERENCES replica(root,local) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TRIGGER file_sync_identity AFTER UPDATE OF account,remote,path ON replica
WHEN old.account!=new.account OR old.remote!=new.remote OR old.path!=new.path
BEGIN DELETE FROM file_sync WHERE root=old.root AND local=old.local; END;
PRAGMA user_version=9;
)";

// Both columns may be NULL, so rows from the step before stay valid; an anchor that is present has
// exactly 32 bytes.
constexpr std::string_view kStep10 = R"(
ALTER TABLE file_sync ADD COLUMN accepted_base BLOB CHECK(length(accepted_base)<=8388608);
ALTER TABLE file_sync ADD COLUMN mirror_anchor BLOB CHECK(length(mirror_anchor)=32);
PRAGMA user_version=10;
)";

// Holds 32-byte values for request, candidate and base instead of full payloads, and has no
// foreign key, so a proof can stay when its journal row is gone. A proof needs a receipt, a
// settling time and at least one attempt, and cannot expire before it settled. The index on
// `expires_at` lets expired rows be found without reading the whole table.
constexpr std::string_view kStep11 = R"(
CREATE TABLE review_proof (
    id TEXT PRIMARY KEY NOT NULL,
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    source TEXT NOT NULL,
    policy TEXT NOT NULL CHECK(length(policy)=36),
    request BLOB NOT NULL CHECK(length(request)=32),
    candidate BLOB NOT NULL CHECK(length(candidate)=32),
    base BLOB CHECK(base IS NULL OR length(base)=32),
    operations INTEGER NOT NULL CHECK(operations BETWEEN 1 AND 20000),
    attempts INTEGER NOT NULL CHECK(attempts BETWEEN 1 AND 4294967295),
    receipt TEXT NOT NULL CHECK(length(CAST(receipt AS BLOB))<=1024),
    created_at INTEGER CHECK(created_at BETWEEN 0 AND 9007199254740991),
    settled_at INTEGER NOT NULL CHECK(settled_at BETWEEN 0 AND 9007199254740991),
    expires_at INTEGER NOT NULL CHECK(expires_at>=settled_at)
) WITHOUT ROWID;
CREATE INDEX review_proof_expiry ON review_proof(expires_at);
CREATE INDEX review_proof_deck ON review_proof(root,local,account,settled_at);
PRAGMA user_version=11;
)";

// Moves every change set's payload out of the journal into `review_payload`.
constexpr std::string_view kStep12 = R"(
ALTER TABLE review_apply RENAME TO review_apply_v11;
DROP INDEX pending_review_apply;
DROP INDEX review_apply_account;
DROP INDEX review_apply_history;
CREATE TABLE review_apply (
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    root TEXT NOT NULL,
    local TEXT NOT NULL,
    account TEXT NOT NULL,
    remote TEXT NOT NULL,
    path TEXT NOT NULL,
    source TEXT NOT NULL,
    operations INTEGER NOT NULL CHECK(operations BETWEEN 1 AND 20000),
    phase TEXT NOT NULL CHECK(phase IN ('ready','sent','applied','complete','refused','cancelled')),
    attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts BETWEEN 0 AND 4294967295),
    receipt TEXT CHECK(length(CAST(receipt AS BLOB))<=1024),
    refusal TEXT CHECK(length(CAST(refusal AS BLOB))<=128),
    seen INTEGER NOT NULL DEFAULT 0 CHECK(seen IN (0,1)),
    details TEXT CHECK(details IS NULL OR (phase='refused' AND length(CAST(details AS BLOB))<=65536)),
    created_at INTEGER CHECK(created_at BETWEEN 0 AND 9007199254740991),
    settled_at INTEGER CHECK(settled_at BETWEEN 0 AND 9007199254740991),
    paused INTEGER NOT NULL DEFAULT 0 CHECK(paused IN (0,1) AND (paused=0 OR phase IN ('sent','applied'))),
    control_revision INTEGER NOT NULL DEFAULT 0 CHECK(control_revision BETWEEN 0 AND 9007199254740991),
    admission_required INTEGER NOT NULL DEFAULT 0
        CHECK(admission_required IN (0,1) AND (admission_required=0 OR (phase='sent' AND paused=0))),
    automatic_policy TEXT CHECK(automatic_policy IS NULL OR length(automatic_policy)=36),
    CHECK((phase IN ('applied','complete'))=(receipt IS NOT NULL)),
    CHECK((phase='refused')=(refusal IS NOT NULL))
);
CREATE TABLE review_payload (
    sequence INTEGER PRIMARY KEY REFERENCES review_apply(sequence) ON DELETE CASCADE,
    request BLOB NOT NULL CHECK(length(request)<=16777216),
    candidate BLOB NOT NULL CHECK(length(candidate)<=8388608),
    base BLOB CHECK(length(base)<=8388608)
);
INSERT INTO review_apply SELECT sequence,id,root,local,account,remote,path,source,operations,phase,
    attempts,receipt,refusal,seen,details,created_at,settled_at,paused,control_revision,
    admission_required,automatic_policy FROM review_apply_v11;
INSERT INTO review_payload SELECT sequence,request,candidate,base FROM review_apply_v11;
DROP TABLE review_apply_v11;
CREATE UNIQUE INDEX pending_review_apply ON review_apply(root,local)
    WHERE paused=0 AND phase IN ('ready','sent','applied');
CREATE INDEX review_apply_account ON review_apply(root,account,sequence);
CREATE INDEX review_apply_history ON review_apply(root,local,account,sequence);
CREATE TRIGGER review_payload_immutable BEFORE UPDATE ON review_payload
BEGIN SELECT RAISE(ABORT,'an admitted review packet cannot change'); END;
)";

struct UpgradeStep {
    std::string_view batch;
    // The batch rebuilds `review_apply` and so must carry its AUTOINCREMENT counter across.
    bool rebuilds_review_apply;
};

// Step n brings version n - 1 to version n.
constexpr UpgradeStep kUpgradeSteps[] = {
    {kStep1, false}, {kStep2, false}, {kStep3, false}, {kStep4, false},  {kStep5, false},  {kStep6, false},
    {kStep7, false}, {kStep8, true},  {kStep9, false}, {kStep10, false}, {kStep11, false}, {kStep12, true},
};
// The upgrade loop indexes this array with version numbers up to `kSharedSchemaVersion`, so a step
// added without raising that constant, or the reverse, must not compile.
static_assert(std::size(kUpgradeSteps) == kSharedSchemaVersion);

// Reads the highest sequence number handed out so far, or nothing when the journal has no counter
// row. The `sqlite_sequence` table has to exist already: SQLite creates it with the first
// AUTOINCREMENT table, here in step 4, ahead of both rebuilds.
Result<std::optional<std::int64_t>> review_apply_counter(sqlite::Connection& connection) {
    auto statement = connection.prepare("SELECT seq FROM sqlite_sequence WHERE name='review_apply'");
    if (!statement) return failure(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return failure(std::move(row.error()));
    if (!*row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement->column_int64(0));
}

// Dropping and renaming tables moves and deletes their `sqlite_sequence` rows, so the counter is
// read before the batch and put back after it: a rebuilt journal never hands out a sequence
// number that was used before.
Result<void> rebuild_review_apply(sqlite::Connection& connection, std::string_view batch) {
    auto counter = review_apply_counter(connection);
    if (!counter) return std::unexpected(std::move(counter.error()));
    if (auto executed = connection.execute(batch); !executed) return failure(std::move(executed.error()));
    // Without an earlier counter there is no used number to protect.
    if (!*counter) return {};
    // Copying rows sets the new counter only to the highest number copied. If number 9 was handed
    // out but the last row left is 7, the copy leaves 7, `max(7,9)` restores 9, and the next row
    // gets 10.
    auto raise = connection.prepare("UPDATE sqlite_sequence SET seq=max(seq,?) WHERE name='review_apply'");
    if (!raise) return failure(std::move(raise.error()));
    if (auto bound = raise->bind_int64(1, **counter); !bound) return failure(std::move(bound.error()));
    if (auto done = raise->run(); !done) return failure(std::move(done.error()));
    // Zero changes means the rebuilt table has no counter row to raise, so one is inserted with
    // the old value.
    if (connection.changes() > 0) return {};
    auto insert = connection.prepare("INSERT INTO sqlite_sequence(name,seq) VALUES ('review_apply',?)");
    if (!insert) return failure(std::move(insert.error()));
    if (auto bound = insert->bind_int64(1, **counter); !bound) return failure(std::move(bound.error()));
    if (auto done = insert->run(); !done) return failure(std::move(done.error()));
    return {};
}

Result<std::int32_t> read_version(sqlite::Connection& connection) {
    auto version = connection.user_version();
    if (!version) return failure(std::move(version.error()));
    return *version;
}

// A version this program never wrote: a newer one, or a negative one, which no version of the
// store writes. Either way the file is left exactly as it is.
Result<void> ensure_known_version(std::int32_t version) {
    // Zero passes: SQLite reports it for a new file, and the upgrade then begins at step 1.
    if (version > kSharedSchemaVersion || version < 0) {
        return std::unexpected(ManagedError{ManagedError::NewerSchema{version}});
    }
    return {};
}

// Two connections that switch one file to write-ahead logging at the same moment both hold a
// read lock and both need the exclusive one; SQLite fails one of them at once, without its busy
// handler, to break the deadlock. That one tries again, for as long as the busy timeout allows.
sqlite::Result<void> enter_write_ahead_log(sqlite::Connection& connection) {
    constexpr auto kPause = std::chrono::milliseconds(5);
    // A steady clock keeps the limit right when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + kSharedStoreBusyTimeout;
    for (;;) {
        auto set = connection.execute("PRAGMA journal_mode=WAL");
        // The deadline is looked at after the attempt, so at least one attempt is made. Success,
        // an error other than a busy file, and running out of time all end the loop, and the
        // caller gets the result of the last attempt.
        if (set || set.error().code != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return set;
        std::this_thread::sleep_for(kPause);
    }
}

// The components by which paths are compared: empty names and "." inside a path are dropped,
// so "/a//./b/" has the components "/", "a", "b".
std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path) {
        const std::string& name = part.native();
        // A path that ends in a slash yields an empty last name; dropping it makes "/a/" equal to
        // "/a".
        if (name.empty()) continue;
        // Only a leading "." is kept, so "a/./b" equals "a/b" but "./a" differs from "a". A ".."
        // stays as a name and is not resolved: "a/../b" is not "b".
        if (name == "." && !components.empty()) continue;
        components.push_back(name);
    }
    return components;
}

// SQLite names the columns of a failed unique or primary-key constraint after this prefix.
constexpr std::string_view kUniqueFailedPrefix = "UNIQUE constraint failed: ";

// Whether the failure is a clash with another replica of the same library: a unique or
// primary-key constraint whose columns all belong to `replica`.
bool is_replica_identity_clash(const sqlite::Error& error) {
    // The general constraint code also covers failed CHECK, NOT NULL and foreign-key rules, so
    // only the extended codes can single out uniqueness.
    if (error.extended_code != SQLITE_CONSTRAINT_UNIQUE && error.extended_code != SQLITE_CONSTRAINT_PRIMARYKEY) {
        return false;
    }
    std::string_view message = error.message;
    if (!message.starts_with(kUniqueFailedPrefix)) return false;
    message.remove_prefix(kUniqueFailedPrefix.size());
    constexpr std::string_view kTable = "replica.";
    // Walks the list of columns. For "replica.root, replica.path" the first pass cuts up to and
    // including the comma and space, and the second finds no further comma and ends with true. A
    // clash on "publication.id" fails at the first name and remains an ordinary store failure.
    while (!message.empty()) {
        if (!message.starts_with(kTable)) return false;
        auto comma = message.find(", ");
        if (comma == std::string_view::npos) break;
        message.remove_prefix(comma + 2);
    }
    return true;
}

}  // namespace

// Causes that wrap a lower error put its own rendering after a short context, while library errors
// and ready-made texts are passed on unchanged.
std::string ManagedError::render() const {
    return std::visit(
        Overloaded{
            [](const OldfernFiles& e) {
                return fmt::format("shared oldfern files could not be read: {}", e.error.render());
            },
            [](const Store& e) {
                return fmt::format("shared content could not be read or saved: {}", e.error.render());
            },
            [](const Metadata& e) {
                return fmt::format("shared metadata could not be read or saved: {}", e.error.to_string());
            },
            [](const Library& e) { return e.error.render(); },
            [](const Invalid& e) { return e.text; },
            [](const RootUnchecked& e) {
                return fmt::format("the saved shared library at {} could not be checked: {}", e.root.string(),
                                   e.error.render());
            },
            [](const RootAmbiguous& e) {
                return fmt::format("the saved shared library at {} cannot be distinguished from the selected folder",
                                   e.root.string());
            },
            [](const IdentityConflict&) {
                return std::string("this local deck belongs to a different shared deck or account");
            },
            [](const Changed&) { return std::string("the shared deck changed before this operation completed"); },
            [](const PublicationPending&) {
                return std::string("a file publication for this deck needs to finish or recover first");
            },
            [](const Leaving&) { return std::string("this shared deck is finishing a leave or stop-sharing request"); },
            [](const ReviewPending&) {
                return std::string("this shared deck has reviewed changes awaiting confirmation");
            },
            [](const ReviewUnknown&) { return std::string("the earlier reviewed submission has an unknown outcome"); },
            [](const ReviewRefreshing&) {
                return std::string("the reviewed changes are applied; this local copy is still updating");
            },
            [](const ReviewStorageFull&) {
                return std::string("review history has reached its storage limit; no saved work was removed");
            },
            [](const NewerSchema& e) {
                return fmt::format("sharing.sqlite uses schema {}; this version reads up to {}", e.version,
                                   kSharedSchemaVersion);
            },
        },
        cause);
}

// The check reads the message, so it must come before the error is moved into the result.
ManagedError map_unique_violation(sqlite::Error error) {
    if (is_replica_identity_clash(error)) return ManagedError{ManagedError::IdentityConflict{}};
    return ManagedError{ManagedError::Store{std::move(error)}};
}

Result<sqlite::Connection> open_shared_store(const std::filesystem::path& path) {
    auto connection = sqlite::Connection::open(path.string());
    if (!connection) return failure(std::move(connection.error()));
    if (auto set_up = set_up_shared_store(*connection); !set_up) return std::unexpected(std::move(set_up.error()));
    return std::move(*connection);
}

Result<void> set_up_shared_store(sqlite::Connection& connection) {
    // The timeout comes first because every later statement may meet a lock held by another
    // connection.
    if (auto timeout = connection.set_busy_timeout(kSharedStoreBusyTimeout); !timeout) {
        return failure(std::move(timeout.error()));
    }
    auto version = read_version(connection);
    if (!version) return std::unexpected(std::move(version.error()));
    // Checked before the switch to write-ahead logging, since that switch is stored in the file
    // and would alter one of an unknown version.
    if (auto known = ensure_known_version(*version); !known) return known;
    // None of these three takes effect inside a transaction, so they come first.
    if (auto wal = enter_write_ahead_log(connection); !wal) return failure(std::move(wal.error()));
    // Both settings belong to the connection and not to the file, so each connection has to make
    // them again. The cascades in the schema depend on `foreign_keys`.
    for (std::string_view pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=1"}) {
        if (auto set = connection.execute(pragma); !set) return failure(std::move(set.error()));
    }
    // An immediate transaction takes the write lock at its start. Of two programs opening an old
    // file together, one upgrades while the other waits, and the second then reads the new version
    // and finds no steps left. With a deferred one, both could read the old version and set out to
    // run the same steps.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Another connection may have upgraded the file since the first read.
    version = read_version(connection);
    if (!version) return std::unexpected(std::move(version.error()));
    if (auto known = ensure_known_version(*version); !known) return known;
    // `user_version` is part of the transaction, so all steps and the version they reach are
    // committed together; a failing step returns before the commit.
    if (auto upgraded = upgrade_shared_store_schema(connection, kSharedSchemaVersion); !upgraded) return upgraded;
    return commit_store_transaction(*transaction);
}

// Runs the steps after the stored version up to `target`, in order. From version 7 with target 9
// it runs steps 8 and 9; a target at or below the stored version runs none, and one above the
// supported version is capped. It opens no transaction itself, so a caller that needs all or
// nothing must hold one, as the set-up does.
Result<void> upgrade_shared_store_schema(sqlite::Connection& connection, std::int32_t target) {
    auto version = read_version(connection);
    if (!version) return std::unexpected(std::move(version.error()));
    if (auto known = ensure_known_version(*version); !known) return known;
    for (std::int32_t next = *version + 1; next <= std::min(target, kSharedSchemaVersion); ++next) {
        // Step n sits at index n - 1: the move from version 7 to 8 uses index 7. A stored version
        // of 0 gives index 0, and the version check above rules out negative ones.
        const UpgradeStep& step = kUpgradeSteps[next - 1];
        if (!step.rebuilds_review_apply) {
            if (auto executed = connection.execute(step.batch); !executed) return failure(std::move(executed.error()));
            continue;
        }
        if (auto rebuilt = rebuild_review_apply(connection, step.batch); !rebuilt) return rebuilt;
        // The version goes up last, so that it never claims a rebuild whose counter was not
        // restored.
        if (auto set = connection.set_user_version(next); !set) return failure(std::move(set.error()));
    }
    return {};
}

// Starts the transaction and turns a SQLite failure into the store's error type, so callers handle
// a single kind of error.
Result<sqlite::Transaction> begin_store_transaction(sqlite::Connection& connection, sqlite::TransactionKind kind) {
    auto transaction = sqlite::Transaction::begin(connection, kind);
    if (!transaction) return failure(std::move(transaction.error()));
    return std::move(*transaction);
}

// The write is final only when this succeeds, so its result must be checked like that of any
// statement.
Result<void> commit_store_transaction(sqlite::Transaction& transaction) {
    if (auto committed = transaction.commit(); !committed) return failure(std::move(committed.error()));
    return {};
}

// The text is the path's own bytes without any normalising. "/a" and "/a/" are equal to
// `same_path` but different as keys in the database, so callers have to keep to one spelling.
// Bytes that are not valid UTF-8 are refused, not replaced, because a replacement could make two
// paths share one key.
Result<std::string> shared_path_str(const std::filesystem::path& path) {
    if (!text::is_valid_utf8(path.native())) return std::unexpected(ManagedError::invalid(kPathNotUnicode));
    return path.native();
}

// Compares names only and never asks the file system, so a symbolic link and its target count as
// different paths.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) == path_components(b);
}

// Orders by component, not by character: "a/b" comes before "a.b" because "a" is shorter than
// "a.b", although "." sorts before "/" in plain text. Two paths are equivalent under this order
// exactly when `same_path` holds, so it can serve as the order of a map or set.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) < path_components(b);
}

// Whole components are compared, so "/lib2/x" does not start with "/lib". A path counts as
// starting with itself. The size test goes first because std::equal would otherwise read past the
// end of a shorter path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto whole = path_components(path);
    auto prefix = path_components(base);
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto whole = path_components(path);
    auto prefix = path_components(root);
    // Equal sizes are refused as well, which makes the folder itself not inside.
    if (prefix.size() >= whole.size() || !std::equal(prefix.begin(), prefix.end(), whole.begin())) return false;
    // A ".." after the folder could lead out again: "/lib/a/../../x" begins with the components of
    // "/lib" yet names "/x". Any ".." there is refused, even one that would stay inside, such as
    // "/lib/a/../b".
    return std::none_of(whole.begin() + static_cast<std::ptrdiff_t>(prefix.size()), whole.end(),
                        [](const std::string& name) { return name == ".."; });
}

files::Result<std::string> read_shared_data_file(files::FileSystem& file_system, const std::filesystem::path& path,
                                                 std::uint64_t limit) {
    // One byte more than allowed is asked for, so that a file of exactly the limit can be told
    // from a longer one. With a limit of 10, ten bytes are accepted and an eleventh leads to the
    // refusal.
    auto bytes = file_system.read_file(path, limit + 1);
    if (!bytes) return bytes;
    if (bytes->size() > limit) {
        return std::unexpected(files::Error::refused("the shared data file exceeds its size limit"));
    }
    return bytes;
}

namespace {

// The device and inode of the file a path names. While a connection holds a file open, no other
// file can take its inode, so an equal identity later is the same file.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
    struct stat info {};
    // Every failure of `stat` gives no identity, not only a missing file. Symbolic links are
    // followed, so the identity is that of the target.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// State of the one store being watched at a time. `openings` only grows: SQLite's data version can
// be compared only within one connection, and the count keeps values from different connections
// apart.
struct StoreWatch {
    std::mutex mutex;
    std::string path;                              // under mutex
    std::pair<dev_t, ino_t> file{};                // under mutex: the file `connection` has open
    std::optional<sqlite::Connection> connection;  // under mutex
    std::uint64_t openings = 0;                    // under mutex
};

StoreWatch& store_watch() {
    // Built on the first call, which C++ guarantees happens once even when several threads arrive
    // together.
    static StoreWatch watch;
    return watch;
}

}  // namespace

// Gives a value that callers compare with an earlier one: a different value means that the store
// may have changed, and none means that its state could not be read. The lock is held throughout,
// so calls from several threads run one after another. Watching a second path drops the connection
// to the first, so switching between two paths counts as a new opening each time.
std::optional<StoreState> watch_store(const std::string& path) {
    StoreWatch& watch = store_watch();
    std::lock_guard lock(watch.mutex);
    const auto identity = file_identity(path);
    if (!identity) {
        // The held connection would go on reading the removed file. Dropping it makes a file that
        // appears here later count as a new opening, even one with the same inode.
        watch.connection.reset();
        return std::nullopt;
    }
    // A file put in place of the old one has the same path but another identity, so comparing
    // paths alone would leave the watch on the old file.
    if (!watch.connection || watch.path != path || watch.file != *identity) {
        watch.connection.reset();
        // Counted before the attempt, so a failed opening uses up a number too. That does no harm,
        // since the numbers only need to differ.
        ++watch.openings;
        auto opened = sqlite::Connection::open(path, {.access = sqlite::Access::ReadWrite});
        if (!opened) return std::nullopt;
        auto version = opened->data_version();
        // The file opened must be the one whose identity was read, not one put at the path meanwhile.
        if (!version || file_identity(path) != identity) return std::nullopt;
        // Stored only after both checks have passed, together with path and identity, so that the
        // three describe the same file whenever a connection is held.
        watch.connection.emplace(std::move(*opened));
        watch.path = path;
        watch.file = *identity;
        return StoreState{watch.openings, *version};
    }
    // SQLite changes this number when some other connection commits, not for commits of the
    // connection asking. The watch writes nothing through its own connection, so commits made
    // elsewhere in this program show up as well.
    auto version = watch.connection->data_version();
    if (!version) {
        // A connection that fails to answer is not used again; the next call opens a new one and
        // raises `openings`.
        watch.connection.reset();
        return std::nullopt;
    }
    return StoreState{watch.openings, *version};
}

// Whether the deck has a request that is not completed yet, confirmed or not. The condition
// `completed=0` matches that of the `active_retention` index, which lets SQLite answer from the
// index.
Result<bool> has_pending_retention(sqlite::Connection& connection, const std::filesystem::path& root,
                                   std::string_view local) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement =
        connection.prepare("SELECT EXISTS(SELECT 1 FROM retention WHERE root=? AND local=? AND completed=0)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> bound = statement->bind_text(1, *root_text);
    // The second value is bound only if the first succeeded, so `bound` holds the first failure.
    if (bound) bound = statement->bind_text(2, local);
    if (!bound) return failure(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return failure(std::move(row.error()));
    // EXISTS yields a single row with 0 or 1, so the answer is in the column and not in whether a
    // row came back.
    return *row && statement->column_int64(0) != 0;
}

// A failed lookup is returned as an error and never taken to mean that nothing is pending. The
// answer can go stale as soon as another connection writes, so a caller about to change the deck
// should hold one transaction over both the check and the change.
Result<void> ensure_no_pending_retention(sqlite::Connection& connection, const std::filesystem::path& root,
                                         std::string_view local) {
    auto pending = has_pending_retention(connection, root, local);
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (*pending) return std::unexpected(ManagedError{ManagedError::Leaving{}});
    return {};
}

// The query must select root, local, account, remote, path and source next to each other in this
// order, beginning at column `first`: with first = 2 they are read from columns 2 to 7. The types
// are not checked here; in `review_apply` and `review_proof` all six are declared TEXT NOT NULL.
ReviewIdentity read_review_identity(const sqlite::Statement& row, int first) {
    return ReviewIdentity{
        .root = row.column_text(first),
        .local = row.column_text(first + 1),
        .account = row.column_text(first + 2),
        .remote = row.column_text(first + 3),
        .path = row.column_text(first + 4),
        .source = row.column_text(first + 5),
    };
}

}  // namespace fernwick_core::managed
