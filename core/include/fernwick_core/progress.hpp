// The progress store: `progress.sqlite` in the data folder, which keeps the
// learner's study progress apart from the deck files. It holds one scheduling
// state (`Item`) per answered card direction (`ProgressKey`), the log of every
// answer and the fitted memory model. This module opens the file and brings its
// schema to the current version, and runs every statement on it.
//
// Every answer is written with the item it replaced (`previous`, the item's JSON
// form), so that the answer can be taken back while nothing later touched the
// same card direction.
//
// The stored memory model is handed out as it is stored (`StoredModel`, with its
// parameters as JSON text); turning it into a model, and falling back to the
// default model when it cannot be used, belongs to the memory model.
//
// Thread-safety: the connection is used by one thread at a time; the program
// keeps it behind the lock of its shared state and runs every operation here
// with that lock held.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::progress {

inline constexpr char kProgressFileName[] = "progress.sqlite";
// A copy of the file as it was at schema 1, made before the upgrade to schema 2
// and never replaced.
inline constexpr char kBeforeV2FileName[] = "before-v2.sqlite";
inline constexpr std::int32_t kCurrentSchema = 3;

struct ProgressError {
    // A statement, the opening or an upgrade step failed.
    struct Storage {
        sqlite::Error error;
    };
    // The data folder could not be created.
    struct Folder {
        files::Error error;
    };
    // The copy before the schema 2 upgrade could not be made.
    struct Backup {
        sqlite::Error error;
    };
    // A stored value cannot be used.
    struct Corrupt {
        std::string detail;
    };
    // The file's schema is newer than this program's.
    struct Newer {
        std::int32_t version;
    };
    struct AnswerGone {};
    struct AnsweredSince {};

    std::variant<Storage, Folder, Backup, Corrupt, Newer, AnswerGone, AnsweredSince> cause;

    std::string render() const;
};

template <typename T>
using Result = std::expected<T, ProgressError>;

enum class Direction { Forward, Reverse };

// "forward" or "reverse", as stored.
const char* direction_text(Direction direction);

struct ProgressKey {
    std::string deck;
    std::string card;
    Direction direction = Direction::Forward;

    auto operator<=>(const ProgressKey&) const = default;
};

// The scheduling state of one card direction. Times are milliseconds since 1970.
struct Item {
    float stability = 0;
    float difficulty = 0;
    std::int64_t due = 0;
    std::int64_t last_review = 0;
    std::uint32_t reps = 0;
    std::uint32_t lapses = 0;
    bool learning = false;
    std::int64_t introduced = 0;

    bool operator==(const Item&) const = default;
};

// The JSON form of an item kept with each answer: one compact object with the
// keys in declaration order, floats in their shortest 32-bit form.
std::string item_to_json(const Item& item);
// Reads that object with its keys in any order (unknown keys are skipped; a
// missing, repeated or mistyped key fails), or an array of the eight values in
// declaration order.
json::Result<Item> item_from_json(std::string_view text);

// How an answer is graded, as stored.
enum class Rating : std::uint8_t { Again = 1, Hard = 2, Good = 3, Easy = 4 };

// The stage of a card direction: new without an item, learning while its
// latest answer was "again", review otherwise.
enum class Stage { New, Learning, Review };
Stage stage_of(const std::optional<Item>& item);
// Writes "stage" and the stage's name ("new", "learning", "review") into the
// object being written.
void write_stage(json::Writer& writer, Stage stage);

// The answers of one card direction, oldest first.
struct ReviewHistory {
    ProgressKey key;
    struct Answer {
        std::int64_t at;
        std::uint8_t rating;  // 1 again, 2 hard, 3 good, 4 easy

        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> answers;
};

// The `model` row as stored. `parameters`, `fitted_at` and `fitted_answers` are
// all set or all absent (never fitted).
struct StoredModel {
    std::optional<std::string> parameters;  // a JSON array of numbers
    std::optional<std::int64_t> fitted_at;
    std::optional<std::int64_t> fitted_answers;
    std::int64_t checked = 0;  // training items the latest fit attempt saw
};

// New memory values of one card direction, saved with a fitted model.
struct FittedMemory {
    ProgressKey key;
    float stability;
    float difficulty;
};

// Opens `progress.sqlite` in `data_folder` (creating the folder and the file when
// missing) in write-ahead-log mode with a 3 s busy time-out and upgrades it to
// kCurrentSchema, one transaction per version step. A file of schema 1 is first
// copied to `before-v2.sqlite` unless something is at that name already. A file
// of a newer schema is refused before anything in it changes.
Result<sqlite::Connection> open_progress_store(files::FileSystem& file_system,
                                               const std::filesystem::path& data_folder);

Result<std::optional<Item>> read_progress_item(sqlite::Connection& db, const ProgressKey& key);
Result<void> upsert_progress_item(sqlite::Connection& db, const ProgressKey& key, const Item& item);
Result<std::map<ProgressKey, Item>> load_progress_items(sqlite::Connection& db);
// The items of the given decks only: what a study session over them needs,
// read by the key's prefix instead of the whole table.
Result<std::map<ProgressKey, Item>> load_progress_items_of_decks(sqlite::Connection& db,
                                                                 std::span<const std::string> decks);
// The items under `keys` (in ascending order, each once), read in one pass over
// the table in key order: items under other keys are passed over unread.
Result<std::map<ProgressKey, Item>> load_progress_items_of_keys(sqlite::Connection& db,
                                                                std::span<const ProgressKey> keys);
// Card directions first answered at or after `since`.
Result<std::int64_t> count_introduced_since(sqlite::Connection& db, std::int64_t since);
// Whether any answer was given in [from, to).
Result<bool> any_review_between(sqlite::Connection& db, std::int64_t from, std::int64_t to);
// For each pair of neighbours in `bounds` (ascending), the answers given at or
// after the first and before the second: one count less than there are bounds.
Result<std::vector<std::uint32_t>> count_reviews_between_bounds(sqlite::Connection& db,
                                                                std::span<const std::int64_t> bounds);
// Every answer, grouped by card direction in key order.
Result<std::vector<ReviewHistory>> load_review_histories(sqlite::Connection& db);
Result<std::optional<StoredModel>> read_stored_model(sqlite::Connection& db);
// Stores the model and the card directions' new memory values in one transaction.
Result<void> save_memory_model(sqlite::Connection& db, const StoredModel& model,
                               std::span<const FittedMemory> updates);
// Stores card directions' memory values in one transaction, the model unchanged.
Result<void> save_memory_states(sqlite::Connection& db, std::span<const FittedMemory> updates);
// From now on, notes on this connection every card direction whose answers change (an answer
// given or undone), until the watch stops; starting it again forgets what was noted.
Result<void> watch_answer_changes(sqlite::Connection& db);
Result<void> stop_watching_answer_changes(sqlite::Connection& db);
// The whole answer histories of the card directions noted since the watch started.
Result<std::vector<ReviewHistory>> load_changed_review_histories(sqlite::Connection& db);
// The longest time an answer may report spending on a card (one hour); what
// an answer reports is kept within 0..kMaxElapsedMs.
inline constexpr std::int64_t kMaxElapsedMs = 3'600'000;

// One answer to write.
struct AnswerRecord {
    ProgressKey key;
    std::optional<Item> previous;  // the item before the answer, if any
    Item next;                     // the item after it
    Rating rating = Rating::Good;
    std::int64_t at = 0;          // ms since the Unix epoch
    std::int64_t elapsed_ms = 0;  // as reported; clamped when stored
};

// Writes the new item and the answer (with the item it replaced) in one
// transaction. Gives the answer's id, which undoes it.
Result<std::int64_t> record_answer(sqlite::Connection& db, const AnswerRecord& answer);

// Takes back the answer with this id in one transaction: the item it replaced
// is put back (or the item removed when it was the first answer) and the answer
// deleted. `AnswerGone` when the answer is not there, `AnsweredSince` when the
// same card direction was answered later, `Corrupt` when the replaced item
// cannot be read; nothing changes then.
Result<void> undo_answer(sqlite::Connection& db, std::int64_t answer_id);

// Copies the whole database to a new file at `path`; fails when a non-empty file
// is there.
Result<void> backup_progress_database(sqlite::Connection& db, const std::filesystem::path& path);

}  // namespace fernwick_core::progress
