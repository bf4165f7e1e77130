#include "fernwick_core/memory.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <thread>
#include <tuple>
#include <variant>

#include "fernwick_core/json.hpp"

namespace fernwick_core::memory {

namespace {

constexpr std::uint32_t max_count = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, max_count));
}

}  // namespace

const fsrs::Parameters& default_memory_parameters() { return fsrs::default_parameters; }

namespace {

// A float from a JSON number; beyond the float range it is infinite, which
// the parameter check then refuses.
float to_float(const json::Number& number) {
    return std::visit(
        [](auto value) {
            const double wide = static_cast<double>(value);
            if (wide > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
            if (wide < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
            return static_cast<float>(wide);
        },
        number);
}

// The stored parameter list: a JSON array of numbers, null for a non-finite one.
json::Result<std::vector<float>> read_parameter_list(std::string_view text) {
    json::Reader reader(text);
    const auto opening = reader.peek();
    if (!opening || *opening != '[') return std::unexpected(reader.fix_position(reader.invalid_type_here("a sequence")));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(entered.error());
    std::vector<float> values;
    for (bool first = true;;) {
        const auto more = reader.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const auto null = reader.read_null();
        if (!null) return std::unexpected(null.error());
        if (*null) {
            values.push_back(std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        const auto number = reader.read_number("f32");
        if (!number) return std::unexpected(reader.fix_position(number.error()));
        values.push_back(to_float(*number));
    }
    if (auto closed = reader.end_array(); !closed) return std::unexpected(closed.error());
    if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
    return values;
}

progress::ProgressError unusable_parameters(std::string_view error) {
    return {progress::ProgressError::Corrupt{fmt::format("the memory model's parameters: {}", error)}};
}

std::uint32_t stored_count(std::int64_t count) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, max_count));
}

}  // namespace

progress::Result<MemoryModel> memory_model_from_row(const progress::StoredModel& row) {
    MemoryModel model;
    model.checked = stored_count(row.checked);
    if (!row.parameters) return model;
    const auto values = read_parameter_list(*row.parameters);
    if (!values) return std::unexpected(unusable_parameters(values.error().to_string()));
    const auto parameters = fsrs::check_parameters(*values);
    if (!parameters) return std::unexpected(unusable_parameters(parameters.error().message()));
    model.parameters = *parameters;
    if (row.fitted_at && row.fitted_answers)
        model.fitted = Fitted{*row.fitted_at, stored_count(*row.fitted_answers)};
    return model;
}

progress::StoredModel stored_memory_model(const MemoryModel& model) {
    progress::StoredModel row;
    row.checked = model.checked;
    if (!model.fitted) return row;
    std::string text;
    json::Writer writer(text);
    writer.begin_array();
    for (const float value : model.parameters) {
        writer.number(value);  // the float's shortest form; null when not finite
    }
    writer.end_array();
    row.parameters = std::move(text);
    row.fitted_at = model.fitted->at;
    row.fitted_answers = model.fitted->answers;
    return row;
}

MemoryModel load_memory_model(sqlite::Connection& progress_store,
                              const std::function<void(std::string_view)>& report) {
    const auto row = progress::read_stored_model(progress_store);
    const auto model = row ? (*row ? memory_model_from_row(**row) : MemoryModel{})
                           : progress::Result<MemoryModel>(std::unexpected(row.error()));
    if (model) return *model;
    report(fmt::format("fernwick: the memory model will be fitted again: {}", model.error().render()));
    return MemoryModel{};
}

void write_memory_view(json::Writer& writer, const MemoryModel& model) {
    writer.key("memory");
    if (!model.fitted) {
        writer.null();
        return;
    }
    writer.begin_object();
    writer.key("at");
    writer.number(model.fitted->at);
    writer.key("answers");
    writer.number(model.fitted->answers);
    writer.end_object();
}

fsrs::Scheduler build_memory_model(const fsrs::Parameters& parameters) {
    return fsrs::Scheduler(parameters);
}

std::expected<MemoryModel, fsrs::Error> next_memory_model(const MemoryModel& current,
                                                          const FitOutcome& outcome,
                                                          std::int64_t now) {
    MemoryModel next = current;
    next.checked = outcome.checked;
    if (!outcome.parameters) return next;
    const auto parameters = fsrs::check_parameters(*outcome.parameters);
    if (!parameters) return std::unexpected(parameters.error());
    next.parameters = *parameters;
    next.fitted = Fitted{now, outcome.answers};
    return next;
}

std::optional<PendingFit> FitSlot::take() {
    if (state_ != State::pending) return std::nullopt;
    std::optional<PendingFit> result = std::move(pending_);
    clear();
    return result;
}

std::vector<fsrs::Review> history_reviews(std::span<const Answer> answers, const StudyDay& study_day) {
    std::vector<fsrs::Review> reviews;
    reviews.reserve(answers.size());
    std::int64_t previous_day = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::int64_t day = study_day(answers[i].at);
        const std::int64_t days = i == 0 ? 0 : std::clamp<std::int64_t>(day - previous_day, 0, max_count);
        reviews.push_back({answers[i].rating, static_cast<std::uint32_t>(days)});
        previous_day = day;
    }
    return reviews;
}

std::expected<fsrs::MemoryState, fsrs::Error> replay_answers(const fsrs::Scheduler& scheduler,
                                                             std::span<const Answer> answers,
                                                             const StudyDay& study_day) {
    return scheduler.replay(history_reviews(answers, study_day));
}

std::uint32_t TrainingSet::item_count() const { return saturate(items_.size()); }

TrainingSet build_training_items(std::span<const progress::ReviewHistory> histories,
                                const StudyDay& study_day) {
    TrainingSet set;
    set.reviews_.reserve(histories.size());
    // (time of the predicted answer, history position, item length)
    std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> order;
    std::uint64_t answers = 0;
    for (std::size_t position = 0; position < histories.size(); ++position) {
        const std::vector<Answer>& history = histories[position].answers;
        set.reviews_.push_back(history_reviews(history, study_day));
        answers += history.size();
        const std::vector<fsrs::Review>& reviews = set.reviews_.back();
        for (std::size_t i = 1; i < reviews.size(); ++i) {
            if (reviews[i].delta_days > 0) order.emplace_back(history[i].at, position, i + 1);
        }
    }
    std::sort(order.begin(), order.end());
    set.items_.reserve(order.size());
    for (const auto& [at, position, length] : order)
        set.items_.emplace_back(set.reviews_[position].data(), length);
    set.answers_ = saturate(answers);
    return set;
}

bool enough_new_items(std::uint32_t items, std::uint32_t checked) {
    const std::uint32_t more = std::max<std::uint32_t>(8, checked / 5);
    const std::uint32_t needed = checked > max_count - more ? max_count : checked + more;
    return items >= 8 && items >= needed;
}

std::string UpdateError::message() const {
    if (const auto* refused = std::get_if<fsrs::Error>(&cause))
        return fmt::format("The memory model could not be updated: {}", refused->message());
    return std::get<progress::ProgressError>(cause).render();
}

namespace {

// The memory state of each history replayed under `parameters`, in the same order; a card
// direction without answers has nothing to replay and is passed over.
std::expected<std::vector<progress::FittedMemory>, UpdateError> replayed_memory(
    std::span<const progress::ReviewHistory> histories, const fsrs::Parameters& parameters,
    const StudyDay& study_day) {
    const fsrs::Scheduler scheduler = build_memory_model(parameters);
    std::vector<progress::FittedMemory> updates;
    updates.reserve(histories.size());
    for (const progress::ReviewHistory& history : histories) {
        if (history.answers.empty()) continue;
        const auto state = replay_answers(scheduler, history.answers, study_day);
        if (!state) return std::unexpected(UpdateError{state.error()});
        updates.push_back({history.key, state->stability, state->difficulty});
    }
    return updates;
}

}  // namespace

std::expected<bool, UpdateError> apply_pending_fit(FitSlot& slot, MemoryModel& model,
                                                   sqlite::Connection& progress_store,
                                                   bool study_session_open,
                                                   const StudyDay& study_day, std::int64_t now) {
    if (study_session_open) return false;
    const std::optional<PendingFit> pending = slot.take();
    if (!pending) return false;
    const auto next = next_memory_model(model, {pending->parameters, pending->checked, pending->answers}, now);
    if (!next) return std::unexpected(UpdateError{next.error()});
    const auto histories = progress::load_review_histories(progress_store);
    if (!histories) return std::unexpected(UpdateError{histories.error()});
    const auto updates = replayed_memory(*histories, next->parameters, study_day);
    if (!updates) return std::unexpected(updates.error());
    if (auto saved = progress::save_memory_model(progress_store, stored_memory_model(*next), *updates); !saved)
        return std::unexpected(UpdateError{saved.error()});
    model = *next;
    return true;
}

void FitHost::report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

namespace {

// Fits parameters to `items` and keeps them only when their log loss is
// strictly lower than that of `in_use`; a failure of the fit or of the
// evaluation is returned for reporting.
std::expected<std::optional<fsrs::Parameters>, fsrs::Error> fit_better_parameters(
    std::span<const fsrs::TrainingItem> items, const fsrs::Parameters& in_use) {
    const auto fitted = fsrs::fit_parameters(items);
    if (!fitted) return std::unexpected(fitted.error());
    // The fitted list must pass the same check as a stored one.
    const auto parameters = fsrs::check_parameters(*fitted);
    if (!parameters) return std::unexpected(parameters.error());
    const auto by_fit = fsrs::evaluate(*parameters, items);
    if (!by_fit) return std::unexpected(by_fit.error());
    const auto by_use = fsrs::evaluate(in_use, items);
    if (!by_use) return std::unexpected(by_use.error());
    for (const fsrs::Evaluation& evaluation : {*by_fit, *by_use}) {
        if (!std::isfinite(evaluation.log_loss) || !std::isfinite(evaluation.rmse_bins))
            return std::unexpected(fsrs::Error{.code = fsrs::ErrorCode::evaluation_not_finite});
    }
    if (by_fit->log_loss < by_use->log_loss) return *parameters;
    return std::nullopt;
}

// Stops noting changed answers; a failure only leaves the notes to the connection's end.
void stop_watching(FitHost& host, FitHost::Locked& context) {
    if (auto stopped = progress::stop_watching_answer_changes(context.progress_store()); !stopped)
        host.report(fmt::format("fernwick: {}", stopped.error().render()));
}

// Empties the slot of a fit that stops early, unless it changed meanwhile.
void release_slot(FitHost& host) {
    auto locked = host.lock();
    if (!locked) {
        host.report(fmt::format("fernwick: {}", locked.error().message));
        return;
    }
    FitSlot& slot = (*locked)->fit_slot();
    if (slot.state() == FitSlot::State::running) {
        slot.clear();
        stop_watching(host, **locked);
    }
}

// Card directions whose memory states are written under one taking of the lock: a few
// milliseconds of writing, so that an answer never waits long on a fit.
constexpr std::size_t states_per_batch = 256;

enum class BatchesEnd { written, session_opened, failed };

// A second read-write connection to the store's file that copies the write-ahead log into the
// database between batches, outside the lock. Without it a batch's commit now and then passes the
// log's size limit and copies a thousand pages while answers wait on the lock. A store without a
// file, or a checkpoint that fails, leaves that work to the study connection as before.
class Checkpointer {
public:
    explicit Checkpointer(const std::string& store_file) {
        if (store_file.empty()) return;
        auto opened = sqlite::Connection::open(store_file, {.access = sqlite::Access::ReadWrite});
        if (opened) connection_.emplace(std::move(*opened));
    }
    void run() {
        if (connection_) (void)connection_->execute("PRAGMA wal_checkpoint(PASSIVE)");
    }

private:
    std::optional<sqlite::Connection> connection_;
};

// Writes `updates` from `written` on, one transaction per batch, each under its own taking of the
// lock; answers given between batches are noted by the watch on changed answers. With
// `stop_for_session` a batch that finds a study session open writes nothing and stops.
BatchesEnd write_in_batches(FitHost& host, std::span<const progress::FittedMemory> updates,
                            bool stop_for_session, std::size_t& written, Checkpointer& checkpointer) {
    while (written < updates.size()) {
        if (written > 0) {
            checkpointer.run();
            // Gives an answer waiting on the lock its turn before the next batch takes it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("fernwick: {}", locked.error().message));
            return BatchesEnd::failed;
        }
        if (stop_for_session && (*locked)->study_session_open()) return BatchesEnd::session_opened;
        const auto batch = updates.subspan(written, std::min(states_per_batch, updates.size() - written));
        if (auto saved = progress::save_memory_states((*locked)->progress_store(), batch); !saved) {
            host.report(fmt::format("fernwick: {}", saved.error().render()));
            return BatchesEnd::failed;
        }
        written += batch.size();
    }
    return BatchesEnd::written;
}

// Under the lock, in one transaction: replays under `parameters` the card directions whose
// answers changed since the fit's snapshot and stores them, with `model` when given.
std::expected<void, UpdateError> write_changed(FitHost::Locked& context, const fsrs::Parameters& parameters,
                                               const StudyDay& study_day, const MemoryModel* model) {
    sqlite::Connection& store = context.progress_store();
    const auto changed = progress::load_changed_review_histories(store);
    if (!changed) return std::unexpected(UpdateError{changed.error()});
    const auto updates = replayed_memory(*changed, parameters, study_day);
    if (!updates) return std::unexpected(updates.error());
    const auto saved = model ? progress::save_memory_model(store, stored_memory_model(*model), *updates)
                             : progress::save_memory_states(store, *updates);
    if (!saved) return std::unexpected(UpdateError{saved.error()});
    return {};
}

// Puts back the memory states under the parameters in use after an apply stopped part way:
// the `written` first histories of the snapshot and every card direction answered since.
void restore_memory_states(FitHost& host, std::span<const progress::ReviewHistory> snapshot,
                           std::size_t written, const fsrs::Parameters& in_use, const StudyDay& study_day,
                           Checkpointer& checkpointer) {
    const auto updates = replayed_memory(snapshot.first(written), in_use, study_day);
    if (!updates) {
        host.report(fmt::format("fernwick: {}", updates.error().message()));
        return;
    }
    std::size_t restored = 0;
    if (write_in_batches(host, *updates, false, restored, checkpointer) != BatchesEnd::written) return;
    auto locked = host.lock();
    if (!locked) {
        host.report(fmt::format("fernwick: {}", locked.error().message));
        return;
    }
    if (auto rewritten = write_changed(**locked, in_use, study_day, nullptr); !rewritten)
        host.report(fmt::format("fernwick: {}", rewritten.error().message()));
    stop_watching(host, **locked);
}

// Applies new parameters: the snapshot's histories are replayed under them without the lock and
// their states written in batches; the last, short taking of the lock replays the card directions
// answered meanwhile and stores the model with them, so the model in use changes at once. An
// apply stopped part way puts the states under the parameters in use back.
FitRun apply_outcome(FitHost& host, const MemoryModel& next, const fsrs::Parameters& in_use,
                     std::span<const progress::ReviewHistory> snapshot, const StudyDay& study_day,
                     Checkpointer& checkpointer) {
    const auto clear_slot = [&host](std::optional<PendingFit> pending) {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("fernwick: {}", locked.error().message));
            return;
        }
        FitSlot& slot = (*locked)->fit_slot();
        if (slot.state() != FitSlot::State::running) return;
        if (pending) {
            slot.hold(std::move(*pending));
        } else {
            slot.clear();
        }
    };
    const auto updates = replayed_memory(snapshot, next.parameters, study_day);
    if (!updates) {
        host.report(fmt::format("fernwick: {}", updates.error().message()));
        restore_memory_states(host, snapshot, 0, in_use, study_day, checkpointer);
        clear_slot(std::nullopt);
        return FitRun::store_failed;
    }
    std::size_t written = 0;
    BatchesEnd end = write_in_batches(host, *updates, true, written, checkpointer);
    if (end == BatchesEnd::written) {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("fernwick: {}", locked.error().message));
            end = BatchesEnd::failed;
        } else if ((*locked)->study_session_open()) {
            end = BatchesEnd::session_opened;
        } else if (auto stored = write_changed(**locked, next.parameters, study_day, &next); !stored) {
            host.report(fmt::format("fernwick: {}", stored.error().message()));
            end = BatchesEnd::failed;
        } else {
            FitHost::Locked& context = **locked;
            context.memory_model() = next;
            context.fit_slot().clear();
            stop_watching(host, context);
            locked->reset();
            host.memory_model_applied();
            return FitRun::applied;
        }
    }
    restore_memory_states(host, snapshot, written, in_use, study_day, checkpointer);
    if (end == BatchesEnd::session_opened) {
        // The session's answers go on under the model in use; the result waits for its end.
        clear_slot(PendingFit{next.parameters, next.checked, next.fitted->answers});
        return FitRun::pending;
    }
    clear_slot(std::nullopt);
    return FitRun::store_failed;
}

// Stores the outcome of a fit: new parameters are applied when no session is open, and otherwise
// kept in the slot until it ends; without them only the count of items seen is saved.
FitRun store_outcome(FitHost& host, const FitOutcome& outcome, std::span<const progress::ReviewHistory> snapshot) {
    MemoryModel next;
    fsrs::Parameters in_use{};
    StudyDay study_day;
    std::string store_file;
    {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("fernwick: {}", locked.error().message));
            return FitRun::store_failed;
        }
        FitHost::Locked& context = **locked;
        FitSlot& slot = context.fit_slot();
        if (slot.state() != FitSlot::State::running) return FitRun::dropped;
        if (outcome.parameters && context.study_session_open()) {
            slot.hold({*outcome.parameters, outcome.checked, outcome.answers});
            stop_watching(host, context);
            return FitRun::pending;
        }
        // Without new parameters only `checked` changes; the time is then unused.
        const auto checked_next = next_memory_model(context.memory_model(), outcome, context.now());
        if (!checked_next) {
            host.report(fmt::format("fernwick: {}", UpdateError{checked_next.error()}.message()));
            slot.clear();
            stop_watching(host, context);
            return FitRun::store_failed;
        }
        if (!outcome.parameters) {
            slot.clear();
            stop_watching(host, context);
            if (auto saved = progress::save_memory_model(context.progress_store(), stored_memory_model(*checked_next), {});
                !saved) {
                host.report(fmt::format("fernwick: {}", saved.error().render()));
                return FitRun::store_failed;
            }
            context.memory_model() = *checked_next;
            return FitRun::kept;
        }
        next = *checked_next;
        store_file = context.progress_store().file_name();
        in_use = context.memory_model().parameters;
        study_day = context.study_day();
    }
    Checkpointer checkpointer(store_file);
    return apply_outcome(host, next, in_use, snapshot, study_day, checkpointer);
}

// The answer log, as one read.
std::expected<std::vector<progress::ReviewHistory>, std::string> load_answer_log(sqlite::Connection& connection) {
    auto loaded = progress::load_review_histories(connection);
    if (!loaded) return std::unexpected(loaded.error().render());
    return std::move(*loaded);
}

// A second, read-only connection to the store's file. Write-ahead logging lets it read the answer
// log while studying goes on through the first, so a fit reads without holding the shared lock;
// the read sees the log as it was when it began.
std::expected<sqlite::Connection, std::string> open_log_reader(const std::string& file) {
    auto reader = sqlite::Connection::open(file, {.access = sqlite::Access::ReadOnly});
    if (!reader) return std::unexpected(reader.error().render());
    if (auto waits = reader->set_busy_timeout(std::chrono::seconds(3)); !waits) {
        return std::unexpected(waits.error().render());
    }
    return std::move(*reader);
}

}  // namespace

FitRun run_fit(FitHost& host) {
    // Under the lock only what the fit starts from: the slot is marked running so that no
    // second fit starts, and the study days and the parameters in use are copied. The answer log
    // is read after the lock is released (see open_log_reader).
    std::vector<progress::ReviewHistory> histories;
    StudyDay study_day;
    fsrs::Parameters in_use{};
    std::uint32_t checked = 0;
    std::string store_file;
    {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("{}{}", kNotFittedPrefix, locked.error().message));
            return FitRun::lock_failed;
        }
        FitHost::Locked& context = **locked;
        if (context.fit_slot().state() != FitSlot::State::empty) return FitRun::busy;
        store_file = context.progress_store().file_name();
        if (store_file.empty()) {
            // A store without a file (in memory) has no second connection: read it here.
            auto loaded = load_answer_log(context.progress_store());
            if (!loaded) {
                host.report(fmt::format("{}{}", kNotFittedPrefix, loaded.error()));
                return FitRun::load_failed;
            }
            histories = std::move(*loaded);
        }
        // Answers given or undone from here on are replayed again when the result is applied.
        if (auto watched = progress::watch_answer_changes(context.progress_store()); !watched) {
            host.report(fmt::format("{}{}", kNotFittedPrefix, watched.error().render()));
            return FitRun::load_failed;
        }
        study_day = context.study_day();
        in_use = context.memory_model().parameters;
        checked = context.memory_model().checked;
        context.fit_slot().start();
    }
    if (!store_file.empty()) {
        auto reader = open_log_reader(store_file);
        auto loaded = reader ? load_answer_log(*reader) : std::unexpected(std::move(reader.error()));
        if (!loaded) {
            host.report(fmt::format("{}{}", kNotFittedPrefix, loaded.error()));
            release_slot(host);
            return FitRun::load_failed;
        }
        histories = std::move(*loaded);
    }

    FitOutcome outcome;
    bool counted = false;
    try {
        const TrainingSet training = build_training_items(histories, study_day);
        outcome.checked = training.item_count();
        outcome.answers = training.answer_count();
        counted = true;
        if (!enough_new_items(outcome.checked, checked)) {
            release_slot(host);
            return FitRun::too_few_items;
        }
        const auto better = fit_better_parameters(training.items(), in_use);
        if (better)
            outcome.parameters = *better;
        else
            host.report(fmt::format("{}{}", kNotFittedPrefix, better.error().message()));
    } catch (const std::exception& failure) {
        // Out of memory, most likely. A failed fit still records what it
        // saw; without even the items the slot is simply released.
        host.report(fmt::format("{}{}", kNotFittedPrefix, failure.what()));
        outcome.parameters.reset();
        if (!counted) {
            release_slot(host);
            return FitRun::load_failed;
        }
    }
    return store_outcome(host, outcome, histories);
}

}  // namespace fernwick_core::memory
