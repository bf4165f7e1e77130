// The learner's memory model: the FSRS-6 parameters in use (the defaults, or
// parameters fitted from the answer log), the slot that carries a fit's result
// until it can be applied, the training items built from the answer log, and
// the fit itself, which runs on whatever thread its caller gives it.
//
// Thread-safety: `MemoryModel`, `FitSlot` and the functions on them are plain
// values and functions; the application context keeps its model, its slot and
// its progress-store connection behind its shared lock, and the functions
// that take a connection or a slot expect that lock to be held. `run_fit`
// takes the lock only through `FitHost`, and holds it only to take a snapshot
// and to store the outcome, never while fitting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/fsrs.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::memory {

// When and from how many answers the parameters were fitted.
struct Fitted {
    std::int64_t at;  // ms since the Unix epoch
    std::uint32_t answers;
    bool operator==(const Fitted&) const = default;
};

struct MemoryModel {
    std::optional<Fitted> fitted;  // absent while the defaults are in use
    fsrs::Parameters parameters = fsrs::default_parameters;
    std::uint32_t checked = 0;  // training items seen by the latest fit attempt
    bool operator==(const MemoryModel&) const = default;
};

const fsrs::Parameters& default_memory_parameters();

// The model a stored row describes. The stored parameter list (a JSON array
// of numbers, null for a non-finite one) goes through the algorithm's
// parameter check; a list that cannot be read or used is `Corrupt` with the
// detail "the memory model's parameters: {error}". The counts are taken as
// stored (within 0..2^32 - 1).
progress::Result<MemoryModel> memory_model_from_row(const progress::StoredModel& row);

// The stored form of a model: each parameter in the shortest form that reads
// back to the same 32-bit float, a non-finite one as null.
progress::StoredModel stored_memory_model(const MemoryModel& model);

// The model stored in an opened progress store: the default model when no
// model row is stored; when the row cannot be read or its parameters cannot be
// used, `report` gets "fernwick: the memory model will be fitted again: {error}"
// and the default model is used (the row stays as it is), so opening the store
// never fails for its model.
MemoryModel load_memory_model(sqlite::Connection& progress_store,
                              const std::function<void(std::string_view)>& report);

// Writes "memory" and the fitted model's `at` and `answers` into the object
// being written, or null while the default parameters are in use.
void write_memory_view(json::Writer& writer, const MemoryModel& model);

// The scheduler for checked parameters.
fsrs::Scheduler build_memory_model(const fsrs::Parameters& parameters);

// What one fit found: new parameters only when they predict better than the
// parameters in use; always the number of training items it saw (`checked`)
// and the number of answers they came from.
struct FitOutcome {
    std::optional<fsrs::Parameters> parameters;
    std::uint32_t checked = 0;
    std::uint32_t answers = 0;
};

// The model after a fit: the current one with `checked` replaced, or the new
// parameters fitted `now` (ms since the Unix epoch).
std::expected<MemoryModel, fsrs::Error> next_memory_model(const MemoryModel& current,
                                                          const FitOutcome& outcome,
                                                          std::int64_t now);

// Fitted parameters waiting until no study session is open.
struct PendingFit {
    fsrs::Parameters parameters;
    std::uint32_t checked;
    std::uint32_t answers;
    bool operator==(const PendingFit&) const = default;
};

// Whether a fit is running or its result is waiting: empty -> running ->
// pending -> empty (applied), or running -> empty (nothing better found).
class FitSlot {
public:
    enum class State { empty, running, pending };

    State state() const { return state_; }
    const std::optional<PendingFit>& pending() const { return pending_; }

    void start() {
        state_ = State::running;
        pending_.reset();
    }
    void hold(const PendingFit& result) {
        state_ = State::pending;
        pending_ = result;
    }
    void clear() {
        state_ = State::empty;
        pending_.reset();
    }
    // Takes a waiting result out (the slot becomes empty); a running or empty
    // slot stays as it is and gives nothing.
    std::optional<PendingFit> take();

private:
    State state_ = State::empty;
    std::optional<PendingFit> pending_;
};

using Answer = progress::ReviewHistory::Answer;

// The study-day number of a time, as the learner's study clock counts days.
using StudyDay = std::function<std::int64_t(std::int64_t)>;

// A history as the algorithm sees it: each answer's rating with the study days
// since the previous answer (never below 0; 0 for the first).
std::vector<fsrs::Review> history_reviews(std::span<const Answer> answers, const StudyDay& study_day);

// The memory state that a history leads to, from no state, under `scheduler`.
std::expected<fsrs::MemoryState, fsrs::Error> replay_answers(const fsrs::Scheduler& scheduler,
                                                             std::span<const Answer> answers,
                                                             const StudyDay& study_day);

// The training items of a fit: for every answer after the first that came on a
// later study day, its history up to and including it; ordered by that
// answer's time, then by the history's position. Items are views into
// `reviews`, so a set can be moved but not copied.
class TrainingSet {
public:
    TrainingSet() = default;
    TrainingSet(TrainingSet&&) = default;
    TrainingSet& operator=(TrainingSet&&) = default;
    TrainingSet(const TrainingSet&) = delete;
    TrainingSet& operator=(const TrainingSet&) = delete;

    std::span<const fsrs::TrainingItem> items() const { return items_; }
    // The number of items and of answers, both saturating at 2^32 - 1.
    std::uint32_t item_count() const;
    std::uint32_t answer_count() const { return answers_; }

    friend TrainingSet build_training_items(std::span<const progress::ReviewHistory> histories,
                                            const StudyDay& study_day);

private:
    std::vector<std::vector<fsrs::Review>> reviews_;
    std::vector<fsrs::TrainingItem> items_;
    std::uint32_t answers_ = 0;
};

TrainingSet build_training_items(std::span<const progress::ReviewHistory> histories,
                                const StudyDay& study_day);

// Whether a fit is worth running: at least 8 items, and 8 items or a fifth
// more (whichever is larger) than the latest attempt saw.
bool enough_new_items(std::uint32_t items, std::uint32_t checked);

// Why a pending result could not be applied: the new parameters or a
// replayed state were refused (the application answers "internal" with the
// message), or the progress store failed.
struct UpdateError {
    std::variant<fsrs::Error, progress::ProgressError> cause;
    // "The memory model could not be updated: {error}", or the store's message.
    std::string message() const;
};

// Applies a pending fit result, with the shared lock held: nothing while a
// study session is open (the result keeps waiting) or when no result waits;
// otherwise the result leaves the slot, every card direction's stability and
// difficulty is replayed from its answers under the new parameters (fitted
// `now`), and model and states are saved in one transaction before `model`
// is replaced. Answers whether a new model was applied.
std::expected<bool, UpdateError> apply_pending_fit(FitSlot& slot, MemoryModel& model,
                                                   sqlite::Connection& progress_store,
                                                   bool study_session_open,
                                                   const StudyDay& study_day, std::int64_t now);

// A failure to reach the application context, as the message to report.
struct ContextError {
    std::string message;
};

// What a fit needs from the application context.
class FitHost {
public:
    // The context with its shared lock held, for as long as this object lives.
    class Locked {
    public:
        virtual ~Locked() = default;
        virtual FitSlot& fit_slot() = 0;
        virtual MemoryModel& memory_model() = 0;
        virtual sqlite::Connection& progress_store() = 0;
        // The learner's study days; kept and used after the lock is released,
        // so it must not reach into the context.
        virtual StudyDay study_day() = 0;
        virtual bool study_session_open() = 0;
        virtual std::int64_t now() = 0;  // ms since the Unix epoch
    };

    virtual ~FitHost() = default;
    // Takes the shared lock; a poisoned lock or a context that failed to open
    // is an error.
    virtual std::expected<std::unique_ptr<Locked>, ContextError> lock() = 0;
    // Called without the lock after a new model was applied (to announce
    // that the library changed).
    virtual void memory_model_applied() = 0;
    // One line about a failure in the background; standard error by default.
    virtual void report(std::string_view line);
};

// How one fit ended.
enum class FitRun {
    lock_failed,     // reported
    busy,            // another fit is running or its result waits
    load_failed,     // reported
    too_few_items,   // nothing changed
    kept,            // no better parameters (or the fit failed, reported); `checked` saved
    pending,         // better parameters wait for the open sessions to end
    applied,         // better parameters are in use
    dropped,         // the slot changed meanwhile; the outcome was dropped
    store_failed,    // storing the outcome failed, reported
};

// How every report of a fit that did not happen begins.
inline constexpr std::string_view kNotFittedPrefix = "fernwick: the memory model was not fitted: ";

// Runs one fit at once on the calling thread.
FitRun run_fit(FitHost& host);

}  // namespace fernwick_core::memory
