/*
 * Keeps study progress in an SQLite file: a row per card direction with its current state, a row
 * per answer, and at most one row for the memory model. Opening sets up the connection, copies a
 * version 1 file, migrates the schema and makes the indexes; the connection it returns is what the
 * loading and saving functions work on. An answer saves the new item together with a review row
 * that holds the old item as JSON, and undo reads that JSON back. SQLite errors go through small
 * helpers that turn them into ProgressError.
 */
#include "fernwick_core/progress.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

namespace fernwick_core::progress {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the case by the type held. A
// cause added to the variant without a lambda for it does not compile.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

// Returns a bare std::unexpected, which converts to Result<T> for whatever T the calling function
// returns.
std::unexpected<ProgressError> storage(sqlite::Error error) {
    return std::unexpected(ProgressError{ProgressError::Storage{std::move(error)}});
}

// A value read from the file that does not fit its column's meaning.
std::unexpected<ProgressError> storage(std::string message) {
    // No SQLite call failed here, so the datatype mismatch code is borrowed to let bad content
    // travel as the same Storage case.
    return storage(sqlite::Error{SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(message)});
}

// The schema steps. The runner sets `user_version` to the step's number in the
// same transaction.
constexpr std::string_view kSchema1 = R"(
CREATE TABLE item (
    deck TEXT NOT NULL,
    card TEXT NOT NULL,
    stability REAL NOT NULL,
    difficulty REAL NOT NULL,
    due INTEGER NOT NULL,
    last_review INTEGER NOT NULL,
    reps INTEGER NOT NULL,
    lapses INTEGER NOT NULL,
    learning INTEGER NOT NULL,
    introduced INTEGER NOT NULL,
    PRIMARY KEY (deck, card)
) WITHOUT ROWID;
CREATE TABLE review (
    id INTEGER PRIMARY KEY,
    deck TEXT NOT NULL,
    card TEXT NOT NULL,
    at INTEGER NOT NULL,
    rating INTEGER NOT NULL,
    elapsed_ms INTEGER NOT NULL,
    previous TEXT
);
CREATE INDEX review_at ON review (at);
)";

// Adds the card direction; every earlier row was studied forward.
constexpr std::string_view kSchema2 = R"(
CREATE TABLE item_v2 (
    deck TEXT NOT NULL,
    card TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('forward', 'reverse')),
    stability REAL NOT NULL,
    difficulty REAL NOT NULL,
    due INTEGER NOT NULL,
    last_review INTEGER NOT NULL,
    reps INTEGER NOT NULL,
    lapses INTEGER NOT NULL,
    learning INTEGER NOT NULL,
    introduced INTEGER NOT NULL,
    PRIMARY KEY (deck, card, direction)
) WITHOUT ROWID;
INSERT INTO item_v2 SELECT deck, card, 'forward', stability, difficulty, due, last_review, reps, lapses,
    learning, introduced FROM item;
DROP TABLE item;
ALTER TABLE item_v2 RENAME TO item;
ALTER TABLE review ADD COLUMN direction TEXT NOT NULL DEFAULT 'forward'
    CHECK (direction IN ('forward', 'reverse'));
)";

// The CHECK on `id` allows one row at most. The last CHECK ties the three fit columns together,
// all null or all set, so parameters without a `fitted_at` are refused.
constexpr std::string_view kSchema3 = R"(
CREATE TABLE model (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    parameters TEXT,
    fitted_at INTEGER,
    fitted_answers INTEGER,
    checked INTEGER NOT NULL,
    CHECK ((parameters IS NULL) = (fitted_at IS NULL) AND (fitted_at IS NULL) = (fitted_answers IS NULL))
);
)";

constexpr sqlite::Migration kSchemaSteps[] = {{1, kSchema1}, {2, kSchema2}, {3, kSchema3}};
// Stops the build when a step is added without raising the constant. With a fourth step and the
// constant left at 3, a file migrated to 4 would be refused as newer at its next opening.
static_assert(std::size(kSchemaSteps) == kCurrentSchema);

// Indexes for the study queries, made at every opening of a current file rather
// than in a schema step, so that they change no version: answers of one card
// direction (undo's "answered since", the histories in answer order) and the
// card directions introduced since a time (the day's new-card budget).
constexpr std::string_view kStudyIndexes = R"(
CREATE INDEX IF NOT EXISTS review_card ON review (deck, card, direction, at);
CREATE INDEX IF NOT EXISTS item_introduced ON item (introduced);
)";

// Statements

Result<sqlite::Statement> prepare(sqlite::Connection& db, std::string_view sql) {
    auto statement = db.prepare(sql);
    if (!statement) return storage(std::move(statement.error()));
    return std::move(*statement);
}

// Binds the key to ?1, ?2 and ?3.
Result<void> bind_key(sqlite::Statement& statement, const ProgressKey& key) {
    // Each bind runs only if the one before it worked, so `bound` ends up with the first error.
    // Statements that use a key leave ?1 to ?3 to it and number their own values from ?4.
    sqlite::Result<void> bound = statement.bind_text(1, key.deck);
    if (bound) bound = statement.bind_text(2, key.card);
    if (bound) bound = statement.bind_text(3, direction_text(key.direction));
    if (!bound) return storage(std::move(bound.error()));
    return {};
}

Result<void> bind_int64(sqlite::Statement& statement, int index, std::int64_t value) {
    if (auto bound = statement.bind_int64(index, value); !bound) return storage(std::move(bound.error()));
    return {};
}

// An empty optional becomes NULL rather than 0, which the CHECK on the model table depends on.
Result<void> bind_optional(sqlite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
    auto bound = value ? statement.bind_int64(index, *value) : statement.bind_null(index);
    if (!bound) return storage(std::move(bound.error()));
    return {};
}

// The answer has two layers: the Result tells whether SQLite failed, the bool whether a row is
// ready. That is why callers test `!row` before `!*row`.
Result<bool> step(sqlite::Statement& statement) {
    auto row = statement.step();
    if (!row) return storage(std::move(row.error()));
    return *row;
}

Result<void> run(sqlite::Statement& statement) {
    if (auto done = statement.run(); !done) return storage(std::move(done.error()));
    return {};
}

// The inverse of direction_text. Unknown text is an error rather than a default, so that such a
// row is not mistaken for a forward one.
Result<Direction> read_direction(const sqlite::Statement& row, int column) {
    std::string text = row.column_text(column);
    if (text == "forward") return Direction::Forward;
    if (text == "reverse") return Direction::Reverse;
    return storage(fmt::format("unknown direction \"{}\"", text));
}

// SQLite integers are signed and 64 bits wide, so the range is tested before narrowing: 4294967295
// passes, while 4294967296, which the cast would turn into 0, and -1 are refused.
Result<std::uint32_t> read_u32(const sqlite::Statement& row, int column) {
    std::int64_t value = row.column_int64(column);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return storage(fmt::format("integer {} is out of range at column {}", value, column));
    }
    return static_cast<std::uint32_t>(value);
}

// The eight columns of an item, from `first` on, in declaration order.
Result<Item> read_item(const sqlite::Statement& row, int first) {
    // Only the two counts can be refused, so they are read before the Item is built. With `first`
    // at 3, as for kItemColumns, reps is column 7 and lapses column 8.
    auto reps = read_u32(row, first + 4);
    if (!reps) return std::unexpected(std::move(reps.error()));
    auto lapses = read_u32(row, first + 5);
    if (!lapses) return std::unexpected(std::move(lapses.error()));
    return Item{
        .stability = static_cast<float>(row.column_double(first)),
        .difficulty = static_cast<float>(row.column_double(first + 1)),
        .due = row.column_int64(first + 2),
        .last_review = row.column_int64(first + 3),
        .reps = *reps,
        .lapses = *lapses,
        .learning = row.column_int64(first + 6) != 0,
        .introduced = row.column_int64(first + 7),
    };
}

// SQLite reads NULL as the integer 0, so without this test a model with no fit would seem to be
// fitted at time 0.
std::optional<std::int64_t> optional_int64(const sqlite::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_int64(column);
}

// Opening

Result<std::int32_t> read_version(sqlite::Connection& db) {
    auto version = db.user_version();
    if (!version) return storage(std::move(version.error()));
    return *version;
}

// Called after the version test. WAL mode is kept in the file itself, but the other two settings
// last only as long as the connection, so they are needed at every opening.
Result<void> configure(sqlite::Connection& db) {
    // journal_mode answers with the mode in effect; a file system that cannot
    // keep a write-ahead log keeps the old mode, which is not a failure.
    auto configured = db.execute("PRAGMA journal_mode = WAL");
    // In WAL mode this syncs at checkpoints instead of at each commit: a power cut may lose the
    // latest answers but does not damage the file.
    if (configured) configured = db.execute("PRAGMA synchronous = NORMAL");
    // Reads go straight to the file's pages instead of through a small private cache: the
    // library view passes over the whole item table and the time index of the answers each time.
    if (configured) configured = db.execute("PRAGMA mmap_size = 268435456");
    if (!configured) return storage(std::move(configured.error()));
    return {};
}

}  // namespace

std::string ProgressError::render() const {
    return std::visit(
        Overloaded{
            [](const Storage& e) { return fmt::format("study progress could not be read or saved: {}", e.error.render()); },
            [](const Folder& e) { return fmt::format("the progress folder could not be created: {}", e.error.render()); },
            [](const Backup& e) {
                return fmt::format("progress.sqlite was not upgraded, because a copy of it could not be saved first: {}",
                                   e.error.render());
            },
            [](const Corrupt& e) { return fmt::format("a stored answer could not be read back: {}", e.detail); },
            [](const Newer& e) {
                return fmt::format("progress.sqlite was written by a newer Fernwick (schema {}); this version reads up to {}",
                                   e.version, kCurrentSchema);
            },
            [](const AnswerGone&) { return std::string("that answer is no longer in the history"); },
            [](const AnsweredSince&) {
                return std::string("this card was answered again since, so the earlier answer cannot be taken back");
            },
        },
        cause);
}

// These words are stored in rows and named in the CHECK constraints, so changing one would cut the
// program off from what is already saved. Their alphabetical order matters too:
// load_progress_items_of_keys depends on it.
const char* direction_text(Direction direction) {
    return direction == Direction::Forward ? "forward" : "reverse";
}

Result<sqlite::Connection> open_progress_store(files::FileSystem& file_system,
                                               const std::filesystem::path& data_folder) {
    // SQLite creates a missing file but not a missing folder, so this comes before the opening.
    if (auto made = file_system.create_directories(data_folder); !made) {
        return std::unexpected(ProgressError{ProgressError::Folder{std::move(made.error())}});
    }
    // An absolute path can never be taken for a "file:" URI.
    const auto path = std::filesystem::absolute(data_folder / kProgressFileName);
    // Taken from the absolute path for the same reason: VACUUM INTO also reads a "file:" name as a
    // URI when the connection was opened with URIs on.
    const auto before_v2 = path.parent_path() / kBeforeV2FileName;

    // With `no_mutex` SQLite does not guard the connection itself, so two threads must not use it
    // at the same time.
    auto opened = sqlite::Connection::open(
        path.string(), {.access = sqlite::Access::ReadWriteCreate, .uri = true, .no_mutex = true});
    if (!opened) return storage(std::move(opened.error()));
    sqlite::Connection db = std::move(*opened);
    // The time-out comes first so that every later step waits for another
    // connection's lock instead of failing at once.
    if (auto set = db.set_busy_timeout(std::chrono::milliseconds(3000)); !set) {
        return storage(std::move(set.error()));
    }
    // A newer file is refused before switching the journal mode, which would
    // rewrite its header.
    auto version = read_version(db);
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version > kCurrentSchema) return std::unexpected(ProgressError{ProgressError::Newer{*version}});

    if (auto configured = configure(db); !configured) return std::unexpected(std::move(configured.error()));

    // Step 2 rebuilds the item table, so a version 1 file is copied before the migration; a new
    // file, at version 0, has nothing to keep. A copy that is already there stays: VACUUM INTO
    // refuses a target with content, so without this test a second try after a failed migration
    // would stop here.
    if (*version == 1 && !file_system.status(before_v2)) {
        if (auto copied = backup_progress_database(db, before_v2); !copied) {
            // std::get throws for any other cause, so backup_progress_database must go on failing
            // with Storage alone, as its helpers make it do.
            auto& failure = std::get<ProgressError::Storage>(copied.error().cause);
            return std::unexpected(ProgressError{ProgressError::Backup{std::move(failure.error)}});
        }
    }
    if (auto migrated = sqlite::migrate(db, kSchemaSteps); !migrated) return storage(std::move(migrated.error()));
    // Must follow the migration: review_card names the direction column, which `review` does not
    // have before step 2.
    if (auto indexed = db.execute(kStudyIndexes); !indexed) return storage(std::move(indexed.error()));
    return db;
}

// An empty optional means that the card direction has no row, which is not an error and which
// stage_of reads as New. The whole primary key is given, so at most one row can match and a single
// step is enough.
Result<std::optional<Item>> read_progress_item(sqlite::Connection& db, const ProgressKey& key) {
    auto select = prepare(db,
                          "SELECT stability, difficulty, due, last_review, reps, lapses, learning, introduced "
                          "FROM item WHERE deck = ?1 AND card = ?2 AND direction = ?3");
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = bind_key(*select, key); !bound) return std::unexpected(std::move(bound.error()));
    auto row = step(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Item>();
    auto item = read_item(*select, 0);
    if (!item) return std::unexpected(std::move(item.error()));
    return std::optional<Item>(*item);
}

// On a known key the row is updated in place and all eight values are replaced, `introduced`
// included. A caller that wants to keep the time of introduction must therefore carry it over into
// `item`; undo_answer relies on the full replacement to put an old state back.
Result<void> upsert_progress_item(sqlite::Connection& db, const ProgressKey& key, const Item& item) {
    auto upsert = prepare(db,
                          "INSERT INTO item (deck, card, direction, stability, difficulty, due, last_review, reps, "
                          "lapses, learning, introduced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                          "ON CONFLICT (deck, card, direction) DO UPDATE SET stability = excluded.stability, "
                          "difficulty = excluded.difficulty, due = excluded.due, last_review = excluded.last_review, "
                          "reps = excluded.reps, lapses = excluded.lapses, learning = excluded.learning, "
                          "introduced = excluded.introduced");
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    auto bound = bind_key(*upsert, key);
    if (!bound) return bound;
    sqlite::Result<void> values = upsert->bind_double(4, item.stability);
    if (values) values = upsert->bind_double(5, item.difficulty);
    if (values) values = upsert->bind_int64(6, item.due);
    if (values) values = upsert->bind_int64(7, item.last_review);
    if (values) values = upsert->bind_int64(8, item.reps);
    if (values) values = upsert->bind_int64(9, item.lapses);
    if (values) values = upsert->bind_int64(10, item.learning ? 1 : 0);
    if (values) values = upsert->bind_int64(11, item.introduced);
    if (!values) return storage(std::move(values.error()));
    return run(*upsert);
}

namespace {

// The readers depend on this order: the direction is taken from column 2 and the item from column
// 3 on. The text ends after the table name so that callers can add a WHERE or ORDER BY.
constexpr std::string_view kItemColumns =
    "SELECT deck, card, direction, stability, difficulty, due, last_review, reps, lapses, learning, introduced "
    "FROM item";

// Adds every row of a statement over kItemColumns to `items`.
Result<void> collect_items(sqlite::Statement& select, std::map<ProgressKey, Item>& items) {
    for (;;) {
        auto row = step(select);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
        auto direction = read_direction(select, 2);
        if (!direction) return std::unexpected(std::move(direction.error()));
        auto item = read_item(select, 3);
        if (!item) return std::unexpected(std::move(item.error()));
        // A deck named twice in load_progress_items_of_decks has its rows read twice; the second
        // pass only writes the same keys again.
        items.insert_or_assign(ProgressKey{select.column_text(0), select.column_text(1), *direction}, *item);
    }
}

}  // namespace

Result<std::map<ProgressKey, Item>> load_progress_items(sqlite::Connection& db) {
    auto select = prepare(db, kItemColumns);
    if (!select) return std::unexpected(std::move(select.error()));
    std::map<ProgressKey, Item> items;
    if (auto collected = collect_items(*select, items); !collected) return std::unexpected(std::move(collected.error()));
    return items;
}

Result<std::map<ProgressKey, Item>> load_progress_items_of_decks(sqlite::Connection& db,
                                                                 std::span<const std::string> decks) {
    // One statement serves all decks. `deck` leads the primary key, so each lookup reads one
    // stretch of the table instead of all of it.
    auto select = prepare(db, fmt::format("{} WHERE deck = ?1", kItemColumns));
    if (!select) return std::unexpected(std::move(select.error()));
    std::map<ProgressKey, Item> items;
    for (const std::string& deck : decks) {
        if (auto bound = select->bind_text(1, deck); !bound) return storage(std::move(bound.error()));
        if (auto collected = collect_items(*select, items); !collected) {
            return std::unexpected(std::move(collected.error()));
        }
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        select->reset();
    }
    return items;
}

// Merges two sorted lists, the table's rows and `keys`, in a single pass. `keys` must be sorted by
// deck, card and direction: a key that comes too late finds its row already passed and is left out
// of the result, just like a key that has no row.
Result<std::map<ProgressKey, Item>> load_progress_items_of_keys(sqlite::Connection& db,
                                                                std::span<const ProgressKey> keys) {
    // The table is ordered by its key, with text compared byte by byte as std::string does, and
    // "forward" sorts before "reverse" as Direction does: the rows come in the order of `keys`.
    // A stored direction other than these two is no wanted key's, so its row is passed over.
    auto select = prepare(db, fmt::format("{} ORDER BY deck, card, direction", kItemColumns));
    if (!select) return std::unexpected(std::move(select.error()));
    std::map<ProgressKey, Item> items;
    auto wanted = keys.begin();
    // Stops once the last key is settled, so later rows are not read, and empty `keys` read no row
    // at all.
    while (wanted != keys.end()) {
        auto row = step(*select);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        // The row's key is compared where SQLite holds it; only a wanted item is copied out.
        const auto order = [&]() {
            // Negative means that the wanted key sorts before the row, zero that they match,
            // positive that it sorts after. The parts are compared in the order of the ORDER BY;
            // any other order would break the merge.
            if (const auto deck = wanted->deck.compare(select->column_text_view(0)); deck != 0) return deck;
            if (const auto card = wanted->card.compare(select->column_text_view(1)); card != 0) return card;
            return std::string_view(direction_text(wanted->direction)).compare(select->column_text_view(2));
        };
        // Drops keys that sort before the row, since their own rows can no longer come. With keys
        // a, c, d and rows b, d: at row b key a is dropped and c lies ahead, so the next row is
        // fetched; at row d key c is dropped and d matches.
        int wanted_against_row = order();
        while (wanted_against_row < 0 && ++wanted != keys.end()) wanted_against_row = order();
        // When the keys run out, the last comparison is still negative, so without the first test
        // the row would be stored under a key past the end.
        if (wanted == keys.end() || wanted_against_row > 0) continue;
        auto item = read_item(*select, 3);
        if (!item) return std::unexpected(std::move(item.error()));
        // Matches come in rising key order, so the end of the map is the right place and the hint
        // saves a search.
        items.emplace_hint(items.end(), *wanted, *item);
        ++wanted;
    }
    return items;
}

// A card introduced exactly at `since` counts. Undoing the first answer of a card direction
// deletes its item, so the count goes down again.
Result<std::int64_t> count_introduced_since(sqlite::Connection& db, std::int64_t since) {
    auto select = prepare(db, "SELECT COUNT(*) FROM item WHERE introduced >= ?1");
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = bind_int64(*select, 1, since); !bound) return std::unexpected(std::move(bound.error()));
    auto row = step(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    // COUNT gives one row even when nothing matches, so only the error was tested above and not
    // the flag.
    return select->column_int64(0);
}

// `from` is included and `to` is not, so neighbouring periods can share a bound without both
// claiming an answer. EXISTS ends the search at the first hit.
Result<bool> any_review_between(sqlite::Connection& db, std::int64_t from, std::int64_t to) {
    auto select = prepare(db, "SELECT EXISTS (SELECT 1 FROM review WHERE at >= ?1 AND at < ?2)");
    if (!select) return std::unexpected(std::move(select.error()));
    auto bound = bind_int64(*select, 1, from);
    if (bound) bound = bind_int64(*select, 2, to);
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto row = step(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    return select->column_int64(0) != 0;
}

Result<std::vector<std::uint32_t>> count_reviews_between_bounds(sqlite::Connection& db,
                                                                std::span<const std::int64_t> bounds) {
    // A count over the time index per period, which never hands a single answer out of SQLite.
    auto select = prepare(db, "SELECT COUNT(*) FROM review WHERE at >= ?1 AND at < ?2");
    if (!select) return std::unexpected(std::move(select.error()));
    std::vector<std::uint32_t> counts;
    // Each pair of neighbours is one period, without its upper bound: bounds 0, 10, 20 give two
    // counts, and an answer at 10 falls into the second. Fewer than two bounds give an empty list;
    // writing `i + 1` instead of `size() - 1` keeps an empty span from wrapping around.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        auto bound = bind_int64(*select, 1, bounds[i]);
        if (bound) bound = bind_int64(*select, 2, bounds[i + 1]);
        if (!bound) return std::unexpected(std::move(bound.error()));
        auto row = step(*select);
        if (!row) return std::unexpected(std::move(row.error()));
        auto count = read_u32(*select, 0);
        if (!count) return std::unexpected(std::move(count.error()));
        counts.push_back(*count);
        select->reset();
    }
    return counts;
}

namespace {

// Rows of (deck, card, direction, at, rating) in key and answer order, grouped by card direction.
Result<std::vector<ReviewHistory>> read_review_histories(sqlite::Statement& select) {
    // Each row is compared with the last history only, so the statement must sort by key. Unsorted
    // rows would open several histories for the same card direction.
    std::vector<ReviewHistory> histories;
    for (;;) {
        auto row = step(select);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return histories;
        auto direction = read_direction(select, 2);
        if (!direction) return std::unexpected(std::move(direction.error()));
        std::int64_t rating = select.column_int64(4);
        // The two tests give different errors: 300 does not fit a byte and is a Storage error,
        // while 0 or 5 fits but is no grade and is Corrupt. After both, the cast to a byte keeps
        // the value.
        if (rating < 0 || rating > 255) {
            return storage(fmt::format("integer {} is out of range at column 4", rating));
        }
        if (rating < 1 || rating > 4) {
            return std::unexpected(ProgressError{ProgressError::Corrupt{fmt::format("an answer graded {}", rating)}});
        }
        ProgressKey key{select.column_text(0), select.column_text(1), *direction};
        // The first row or a change of key opens a history, and the answer is then added to the
        // last one in either case, so no history is without answers.
        if (histories.empty() || histories.back().key != key) histories.push_back({std::move(key), {}});
        histories.back().answers.push_back({select.column_int64(3), static_cast<std::uint8_t>(rating)});
    }
}

}  // namespace

Result<std::vector<ReviewHistory>> load_review_histories(sqlite::Connection& db) {
    // The key comes first for the grouping, then the time; the id settles the order of answers
    // given at the same time.
    auto select = prepare(db, "SELECT deck, card, direction, at, rating FROM review ORDER BY deck, card, direction, at, id");
    if (!select) return std::unexpected(std::move(select.error()));
    return read_review_histories(*select);
}

// An empty optional means that no model row was ever saved. A row with null parameters is
// different: it still carries `checked`.
Result<std::optional<StoredModel>> read_stored_model(sqlite::Connection& db) {
    auto select = prepare(db, "SELECT parameters, fitted_at, fitted_answers, checked FROM model WHERE id = 1");
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = step(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<StoredModel>();
    StoredModel model;
    if (!select->column_is_null(0)) model.parameters = select->column_text(0);
    model.fitted_at = optional_int64(*select, 1);
    model.fitted_answers = optional_int64(*select, 2);
    model.checked = select->column_int64(3);
    return std::optional<StoredModel>(std::move(model));
}

namespace {

// Opens no transaction of its own: the callers hold one, so that a failure halfway does not leave
// some items updated and others not. An UPDATE of a key without a row changes nothing, so an item
// removed by an undo since the fit is not brought back. Only the two memory values change; the due
// time stays.
Result<void> write_memory_states(sqlite::Connection& db, std::span<const FittedMemory> updates) {
    auto update = prepare(db,
                          "UPDATE item SET stability = ?4, difficulty = ?5 "
                          "WHERE deck = ?1 AND card = ?2 AND direction = ?3");
    if (!update) return std::unexpected(std::move(update.error()));
    for (const FittedMemory& memory : updates) {
        if (auto bound = bind_key(*update, memory.key); !bound) return bound;
        auto values = update->bind_double(4, memory.stability);
        if (values) values = update->bind_double(5, memory.difficulty);
        if (!values) return storage(std::move(values.error()));
        // The same statement is bound again in the next round with no reset here, so the loop
        // relies on run() leaving it ready for that.
        if (auto ran = run(*update); !ran) return ran;
    }
    return {};
}

Result<void> commit(sqlite::Transaction& transaction) {
    if (auto committed = transaction.commit(); !committed) return storage(std::move(committed.error()));
    return {};
}

}  // namespace

// The model row and the items' memory values are committed together, so no other connection sees
// values of the new fit beside the old parameters. Each early return leaves before the commit.
Result<void> save_memory_model(sqlite::Connection& db, const StoredModel& model,
                               std::span<const FittedMemory> updates) {
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return storage(std::move(transaction.error()));

    // The id is fixed at 1, so a later save replaces the one row. All four columns are
    // overwritten: a caller that only wants to move `checked` must pass the existing fit along.
    auto upsert = prepare(db,
                          "INSERT INTO model (id, parameters, fitted_at, fitted_answers, checked) "
                          "VALUES (1, ?1, ?2, ?3, ?4) ON CONFLICT (id) DO UPDATE SET "
                          "parameters = excluded.parameters, fitted_at = excluded.fitted_at, "
                          "fitted_answers = excluded.fitted_answers, checked = excluded.checked");
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    auto parameters = model.parameters ? upsert->bind_text(1, *model.parameters) : upsert->bind_null(1);
    if (!parameters) return storage(std::move(parameters.error()));
    Result<void> bound = bind_optional(*upsert, 2, model.fitted_at);
    if (bound) bound = bind_optional(*upsert, 3, model.fitted_answers);
    if (bound) bound = bind_int64(*upsert, 4, model.checked);
    if (bound) bound = run(*upsert);
    if (!bound) return bound;
    if (auto written = write_memory_states(db, updates); !written) return written;
    return commit(*transaction);
}

// For new memory values under an unchanged model: the model row is not touched.
Result<void> save_memory_states(sqlite::Connection& db, std::span<const FittedMemory> updates) {
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return storage(std::move(transaction.error()));
    if (auto written = write_memory_states(db, updates); !written) return written;
    return commit(*transaction);
}

// Temporary objects belong to this connection alone and vanish with it; every answer and undo of
// the program goes through the one progress connection, so the triggers see them all.
Result<void> watch_answer_changes(sqlite::Connection& db) {
    // The table holds each card direction once, however often it was answered or undone. The final
    // DELETE matters when watching is already on: the CREATE statements then do nothing, and the
    // list starts empty again. What a trigger writes belongs to the transaction that fired it, so
    // an answer that is rolled back is not noted.
    auto made = db.execute(R"(
CREATE TEMP TABLE IF NOT EXISTS changed_answers (
    deck TEXT NOT NULL, card TEXT NOT NULL, direction TEXT NOT NULL,
    PRIMARY KEY (deck, card, direction)) WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS answer_given AFTER INSERT ON main.review BEGIN
    INSERT OR IGNORE INTO changed_answers VALUES (new.deck, new.card, new.direction);
END;
CREATE TEMP TRIGGER IF NOT EXISTS answer_removed AFTER DELETE ON main.review BEGIN
    INSERT OR IGNORE INTO changed_answers VALUES (old.deck, old.card, old.direction);
END;
DELETE FROM temp.changed_answers;
)");
    if (!made) return storage(std::move(made.error()));
    return {};
}

Result<void> stop_watching_answer_changes(sqlite::Connection& db) {
    // The triggers go before the table they write to; with the table gone first, an answer given
    // in between would fail. IF EXISTS lets this run when nothing was being watched.
    auto dropped = db.execute(R"(
DROP TRIGGER IF EXISTS temp.answer_given;
DROP TRIGGER IF EXISTS temp.answer_removed;
DROP TABLE IF EXISTS temp.changed_answers;
)");
    if (!dropped) return storage(std::move(dropped.error()));
    return {};
}

// Gives the whole history of each noted card direction, not just the new answers. One whose
// answers were all taken back has no review rows and so does not appear. The list is not emptied
// here, and without watch_answer_changes before it the statement fails, because the table does not
// exist.
Result<std::vector<ReviewHistory>> load_changed_review_histories(sqlite::Connection& db) {
    auto select = prepare(db,
                          // CROSS JOIN keeps the few noted card directions as the outer loop, each
                          // looked up by the answers' key index rather than a pass over all answers.
                          "SELECT r.deck, r.card, r.direction, r.at, r.rating FROM temp.changed_answers c "
                          "CROSS JOIN main.review r ON r.deck = c.deck AND r.card = c.card AND r.direction = c.direction "
                          "ORDER BY r.deck, r.card, r.direction, r.at, r.id");
    if (!select) return std::unexpected(std::move(select.error()));
    return read_review_histories(*select);
}

// Item JSON

namespace {

// A name's position is the index that read_item_field switches on and the field's place in the
// array form, so moving a name changes both.
constexpr std::array<std::string_view, 8> kItemKeys = {"stability", "difficulty", "due", "last_review",
                                                      "reps", "lapses", "learning", "introduced"};

// Reads the value of field `index` into `item`, with the messages and names
// every JSON reader of the program uses ("invalid type: string \"x\", expected u32").
json::Result<void> read_item_field(json::Reader& reader, std::size_t index, Item& item) {
    if (index == 6) {
        auto flag = reader.read_bool("a boolean");
        if (!flag) return std::unexpected(flag.error());
        item.learning = *flag;
        return {};
    }
    // By the order of kItemKeys, 0 and 1 are floats, 4 and 5 counts, and what is left here, 2, 3
    // and 7, signed 64-bit integers. `expected` only names the type in error messages.
    const bool is_float = index < 2;
    const bool is_count = index == 4 || index == 5;
    const std::string_view expected = is_float ? "f32" : is_count ? "u32" : "i64";
    auto number = reader.read_number(expected);
    if (!number) return std::unexpected(number.error());
    if (is_float) {
        const float value = std::visit([](auto v) { return static_cast<float>(v); }, *number);
        (index == 0 ? item.stability : item.difficulty) = value;
        return {};
    }
    if (std::holds_alternative<double>(*number)) {
        return std::unexpected(json::invalid_type(json::describe_number(*number), expected));
    }
    // An unsigned number is compared with the upper bound in its own type, because a cast to
    // signed first would make a huge value negative. For a count, an unsigned 4294967296 is too
    // high and a signed -1 too low.
    const std::int64_t low = is_count ? 0 : std::numeric_limits<std::int64_t>::min();
    const std::uint64_t high = is_count ? std::numeric_limits<std::uint32_t>::max()
                                        : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool in_range = std::visit(
        [&](auto v) {
            if constexpr (std::is_same_v<decltype(v), std::uint64_t>) return v <= high;
            else return static_cast<std::int64_t>(v) >= low;
        },
        *number);
    if (!in_range) return std::unexpected(json::invalid_value(json::describe_number(*number), expected));
    const std::int64_t value = std::visit([](auto v) { return static_cast<std::int64_t>(v); }, *number);
    // 0, 1 and 6 have returned above, so the default case is 7. The range was tested, so these
    // casts keep the value.
    switch (index) {
        case 2: item.due = value; break;
        case 3: item.last_review = value; break;
        case 4: item.reps = static_cast<std::uint32_t>(value); break;
        case 5: item.lapses = static_cast<std::uint32_t>(value); break;
        default: item.introduced = value; break;
    }
    return {};
}

// Known keys may come in any order but must each come exactly once; unknown keys are skipped
// together with their values.
json::Result<Item> read_item_object(json::Reader& reader) {
    Item item;
    std::array<bool, kItemKeys.size()> seen{};
    for (bool first = true;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const auto known = std::find(kItemKeys.begin(), kItemKeys.end(), **key);
        if (known == kItemKeys.end()) {
            if (auto colon = reader.expect_colon(); !colon) return std::unexpected(colon.error());
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        const auto index = static_cast<std::size_t>(known - kItemKeys.begin());
        // Tested before the value is read, so a repeated key is an error instead of quietly
        // replacing the first value.
        if (seen[index]) return std::unexpected(reader.fix_position(json::duplicate_field(kItemKeys[index])));
        seen[index] = true;
        if (auto colon = reader.expect_colon(); !colon) return std::unexpected(colon.error());
        if (auto field = read_item_field(reader, index, item); !field) {
            return std::unexpected(reader.fix_position(field.error()));
        }
    }
    // Like every record reader, a missing key is reported after the closing brace.
    if (auto closed = reader.end_object(); !closed) return std::unexpected(closed.error());
    // Goes through the names in their fixed order, so when several are missing the error names the
    // first of them in that order.
    for (std::size_t index = 0; index < kItemKeys.size(); ++index) {
        if (!seen[index]) return std::unexpected(reader.fix_position(json::missing_field(kItemKeys[index])));
    }
    return item;
}

constexpr std::string_view kItemArrayExpectation = "struct Item with 8 elements";

json::Result<Item> read_item_array(json::Reader& reader) {
    Item item;
    std::size_t count = 0;
    // The count also goes up for elements that are skipped, so the length error gives the real
    // number: ten elements are reported as 10, not as 8.
    for (bool first = true;; ++count) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (count >= kItemKeys.size()) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (auto field = read_item_field(reader, count, item); !field) {
            return std::unexpected(reader.fix_position(field.error()));
        }
    }
    if (auto closed = reader.end_array(); !closed) return std::unexpected(closed.error());
    if (count != kItemKeys.size()) {
        return std::unexpected(reader.fix_position(json::invalid_length(count, kItemArrayExpectation)));
    }
    return item;
}

}  // namespace

// record_answer stores this text and undo_answer reads it back, possibly much later. The reader
// refuses an object that lacks a key, so a field made required in kItemKeys would turn the undo of
// answers stored before it into a Corrupt error.
std::string item_to_json(const Item& item) {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("stability");
    writer.number(item.stability);
    writer.key("difficulty");
    writer.number(item.difficulty);
    writer.key("due");
    writer.number(item.due);
    writer.key("last_review");
    writer.number(item.last_review);
    writer.key("reps");
    writer.number(item.reps);
    writer.key("lapses");
    writer.number(item.lapses);
    writer.key("learning");
    writer.boolean(item.learning);
    writer.key("introduced");
    writer.number(item.introduced);
    writer.end_object();
    return text;
}

// Takes the object form written by item_to_json, or an array of the same eight values in order;
// the first character decides which reader runs.
json::Result<Item> item_from_json(std::string_view text) {
    json::Reader reader(text);
    const auto opening = reader.peek();
    if (!opening) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*opening != '{' && *opening != '[') {
        return std::unexpected(reader.fix_position(reader.invalid_type_here("struct Item")));
    }
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(entered.error());
    auto item = *opening == '{' ? read_item_object(reader) : read_item_array(reader);
    if (!item) return item;
    if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
    return item;
}

Stage stage_of(const std::optional<Item>& item) {
    if (!item) return Stage::New;
    return item->learning ? Stage::Learning : Stage::Review;
}

// The names are looked up by the enum's value, so they must follow the order of Stage, and a new
// stage needs a name here or the index runs past the array. The writer must be inside an object,
// since a key is written.
void write_stage(json::Writer& writer, Stage stage) {
    static constexpr std::array<std::string_view, 3> names = {"new", "learning", "review"};
    writer.key("stage");
    writer.string(names[static_cast<std::size_t>(stage)]);
}

// Answers

Result<std::int64_t> record_answer(sqlite::Connection& db, const AnswerRecord& answer) {
    // The item and the review row are saved in one transaction. An item saved alone could not be
    // undone, and a review row alone would record an answer that did not move the schedule.
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return storage(std::move(transaction.error()));
    if (auto upserted = upsert_progress_item(db, answer.key, answer.next); !upserted) {
        return std::unexpected(std::move(upserted.error()));
    }
    auto insert = prepare(db,
                          "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms, previous) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    if (auto bound = bind_key(*insert, answer.key); !bound) return std::unexpected(std::move(bound.error()));
    sqlite::Result<void> values = insert->bind_int64(4, answer.at);
    if (values) values = insert->bind_int64(5, static_cast<std::int64_t>(answer.rating));
    // A time below 0 is stored as 0 and one above the limit as the limit, so an odd duration does
    // not make the answer fail.
    if (values) values = insert->bind_int64(6, std::clamp<std::int64_t>(answer.elapsed_ms, 0, kMaxElapsedMs));
    if (values) {
        // NULL marks the first answer of a card direction, which tells undo_answer to delete the
        // item instead of restoring one. The caller must pass the state from before this answer,
        // as it is not read from the table here.
        values = answer.previous ? insert->bind_text(7, item_to_json(*answer.previous)) : insert->bind_null(7);
    }
    if (!values) return storage(std::move(values.error()));
    if (auto inserted = run(*insert); !inserted) return std::unexpected(std::move(inserted.error()));
    // Read right after the insert, since a later insert on this connection could change it. This
    // is the id that undo_answer takes.
    const std::int64_t id = db.last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return storage(std::move(committed.error()));
    return id;
}

// Only the newest answer of a card direction can be taken back, because `previous` holds the state
// before that one answer, and restoring it under a later answer would lose the later one's effect.
// With answers 7 and 9 of one card direction, undoing 7 gives AnsweredSince until 9 has been
// undone.
Result<void> undo_answer(sqlite::Connection& db, std::int64_t answer_id) {
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return storage(std::move(transaction.error()));

    auto select = prepare(db, "SELECT deck, card, direction, previous FROM review WHERE id = ?1");
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = bind_int64(*select, 1, answer_id); !bound) return bound;
    auto row = step(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(ProgressError{ProgressError::AnswerGone{}});
    auto direction = read_direction(*select, 2);
    if (!direction) return std::unexpected(std::move(direction.error()));
    const ProgressKey key{select->column_text(0), select->column_text(1), *direction};
    std::optional<std::string> previous;
    if (!select->column_is_null(3)) previous = select->column_text(3);

    // Later is judged by id and not by time, so a clock set back between two answers does not
    // change which one is the newer.
    auto later = prepare(db,
                         "SELECT EXISTS (SELECT 1 FROM review WHERE deck = ?1 AND card = ?2 AND direction = ?3 "
                         "AND id > ?4)");
    if (!later) return std::unexpected(std::move(later.error()));
    Result<void> bound = bind_key(*later, key);
    if (bound) bound = bind_int64(*later, 4, answer_id);
    if (!bound) return bound;
    if (auto exists = step(*later); !exists) return std::unexpected(std::move(exists.error()));
    if (later->column_int64(0) != 0) return std::unexpected(ProgressError{ProgressError::AnsweredSince{}});

    if (previous) {
        auto item = item_from_json(*previous);
        // Nothing has been written so far, so a stored state that cannot be read leaves the item
        // and the answer as they were.
        if (!item) return std::unexpected(ProgressError{ProgressError::Corrupt{item.error().to_string()}});
        if (auto restored = upsert_progress_item(db, key, *item); !restored) return restored;
    } else {
        // This was the first answer, so the card direction goes back to having no item and counts
        // as new again.
        auto remove = prepare(db, "DELETE FROM item WHERE deck = ?1 AND card = ?2 AND direction = ?3");
        if (!remove) return std::unexpected(std::move(remove.error()));
        if (bound = bind_key(*remove, key); !bound) return bound;
        if (bound = run(*remove); !bound) return bound;
    }
    // Undoing the same id again then gives AnswerGone, but only until SQLite hands the id out
    // anew, which it may do if this was the highest one. Callers should drop the id after a
    // successful undo.
    auto remove = prepare(db, "DELETE FROM review WHERE id = ?1");
    if (!remove) return std::unexpected(std::move(remove.error()));
    if (bound = bind_int64(*remove, 1, answer_id); !bound) return bound;
    if (bound = run(*remove); !bound) return bound;
    if (auto committed = transaction->commit(); !committed) return storage(std::move(committed.error()));
    return {};
}

// VACUUM INTO writes a complete copy that includes changes still in the write-ahead log, which
// copying the main file alone would miss. SQLite does not allow it inside a transaction, and the
// target must not already hold data.
Result<void> backup_progress_database(sqlite::Connection& db, const std::filesystem::path& path) {
    auto vacuum = prepare(db, "VACUUM INTO ?1");
    if (!vacuum) return std::unexpected(std::move(vacuum.error()));
    if (auto bound = vacuum->bind_text(1, path.string()); !bound) return storage(std::move(bound.error()));
    return run(*vacuum);
}

}  // namespace fernwick_core::progress
