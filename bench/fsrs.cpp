// The FSRS-6 engine from the command line, and its benchmarks.
//
//   fernwick-fsrs-bench fit ITEMS.jsonl
//   fernwick-fsrs-bench evaluate ITEMS.jsonl --parameters '[21 numbers]'
//   fernwick-fsrs-bench next --parameters '[21 numbers]' --state S,D|new --days N --retention R
//   fernwick-fsrs-bench [Google Benchmark flags]
//
// Training items are JSON lines, each `[[rating, delta_days], ...]`: one whole
// history whose last review is the one predicted, oldest first (the order
// sets the evaluation's recency weights). Each command prints one
// JSON object. Without a command the benchmarks run: fitting 10k, 100k and 1M
// synthetic reviews, and how long a fit holds the shared lock for its
// snapshot and for applying its result.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../core/tests/scratch_folder.hpp"
#include "../testing/fsrs_synthetic.hpp"
#include "../testing/memory_host.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/fsrs.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/memory.hpp"
#include "fernwick_core/progress.hpp"

namespace fsrs = fernwick_core::fsrs;
namespace memory = fernwick_core::memory;
namespace progress = fernwick_core::progress;
namespace json = fernwick_core::json;

namespace {

// A usage or input error, with the message to print.
struct Failure {
    // `main` prints this after the program's name, so it needs no prefix of its own.
    std::string message;
};

// A float as the shortest decimal that reads back to it, so that 0.212f
// prints as 0.212; non-finite numbers print as null.
void write_float(json::Writer& writer, float value) {
    // Widening 0.212f straight to double would print about 0.2119999975. The shortest float text,
    // read back as a double, keeps 0.212. JSON has no form for NaN or infinity, hence the null.
    if (std::isfinite(value))
        writer.number(std::stod(fmt::format("{}", value)));
    else
        writer.null();
}

// Two stages with their own messages: the text must be an array of numbers, then check_parameters
// judges the list as a whole. An empty array passes the first stage and is left to the second.
std::expected<fsrs::Parameters, Failure> parse_parameters(std::string_view text) {
    const Failure not_numbers{"--parameters is not a JSON array of numbers"};
    const auto value = json::parse_value(text);
    if (!value || !value->is_array()) return std::unexpected(not_numbers);
    std::vector<float> numbers;
    for (const json::Value& element : *value) {
        if (!element.is_number()) return std::unexpected(not_numbers);
        numbers.push_back(element.get<float>());
    }
    const auto checked = fsrs::check_parameters(numbers);
    if (!checked) return std::unexpected(Failure{checked.error().message()});
    return *checked;
}

// The histories of an items file; items are views into them.
struct ItemsFile {
    // Moving an ItemsFile leaves the review buffers where they are, so the views survive the
    // return from read_items. The items of a copy would still point into the original, which then
    // has to outlive them.
    std::vector<std::vector<fsrs::Review>> histories;
    std::vector<fsrs::TrainingItem> items;
};

std::expected<ItemsFile, Failure> read_items(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::unexpected(Failure{fmt::format("{} could not be opened", path)});
    ItemsFile read;
    std::string line;
    // Blank lines are skipped but still counted, so the number in an error is the line's place in
    // the file.
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        // Counting \r as blank lets an empty line of a file with CRLF endings pass as empty.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto invalid = [&] {
            return std::unexpected(Failure{fmt::format("{} line {}: not a list of [rating, delta_days] pairs", path, number)});
        };
        const auto value = json::parse_value(line);
        if (!value || !value->is_array()) return invalid();
        std::vector<fsrs::Review> history;
        for (const json::Value& pair : *value) {
            // The shape is tested before the elements are indexed, and the limits are tested in 64
            // bits before the narrowing below: a delta of 4294967296 would otherwise become 0.
            // Negative and fractional numbers fail the unsigned test, and a rating of 5 fails the
            // limit.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
                !pair[1].is_number_unsigned() || pair[0].get<std::uint64_t>() > 4 ||
                pair[1].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
                return invalid();
            history.push_back({pair[0].get<std::uint32_t>(), pair[1].get<std::uint32_t>()});
        }
        read.histories.push_back(std::move(history));
    }
    // The views are made in a second pass, once `histories` has stopped growing. Items keep the
    // order of the lines.
    for (const auto& history : read.histories) read.items.emplace_back(history);
    return read;
}

// `--name value` pairs after the command's positional arguments.
std::expected<std::map<std::string, std::string>, Failure> read_options(int argc, char** argv, int first,
                                                                        std::initializer_list<std::string_view> names) {
    std::map<std::string, std::string> options;
    // Steps by pairs, so the argument after a name is taken as its value whatever it looks like,
    // even with a leading dash. A name given twice keeps its last value.
    for (int i = first; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name.size() < 3 || name.substr(0, 2) != "--" ||
            std::find(names.begin(), names.end(), name.substr(2)) == names.end())
            return std::unexpected(Failure{fmt::format("unknown option {}", name)});
        if (i + 1 >= argc) return std::unexpected(Failure{fmt::format("{} needs a value", name)});
        options[std::string(name.substr(2))] = argv[i + 1];
    }
    // Every listed name is required, which is why the commands can call `at` on the result without
    // a test.
    for (std::string_view name : names) {
        if (!options.contains(std::string(name)))
            return std::unexpected(Failure{fmt::format("--{} is missing", name)});
    }
    return options;
}

template <class T>
std::optional<T> parse_scalar(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "3.5" read as a whole number stops at the point and gives
    // nothing, as does "7x". Empty text, leading spaces and numbers out of range for T are refused
    // as well.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Adds two members to an object that the caller has opened and will close.
void write_evaluation(json::Writer& writer, const fsrs::Evaluation& evaluation) {
    writer.key("log_loss");
    write_float(writer, evaluation.log_loss);
    writer.key("rmse_bins");
    write_float(writer, evaluation.rmse_bins);
}

// Each command gives the JSON text to print.
std::expected<std::string, Failure> fit_command(int argc, char** argv) {
    // Exactly the program, the command and the path: this command takes no options.
    if (argc != 3) return std::unexpected(Failure{"usage: fernwick-fsrs-bench fit ITEMS.jsonl"});
    const auto file = read_items(argv[2]);
    if (!file) return std::unexpected(file.error());
    // The clock covers the fit alone; reading the file and the evaluation below stay outside
    // `seconds`.
    const auto started = std::chrono::steady_clock::now();
    const auto fitted = fsrs::fit_parameters(file->items);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    if (!fitted) return std::unexpected(Failure{fitted.error().message()});
    // Scored on the items it was fitted to, so the figures tell how well the parameters match this
    // history, not how they predict new reviews.
    const auto evaluation = fsrs::evaluate(*fitted, file->items);
    if (!evaluation) return std::unexpected(Failure{evaluation.error().message()});
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("parameters");
    writer.begin_array();
    for (float value : *fitted) write_float(writer, value);
    writer.end_array();
    write_evaluation(writer, *evaluation);
    writer.key("seconds");
    writer.number(seconds.count());
    writer.end_object();
    return text;
}

std::expected<std::string, Failure> evaluate_command(int argc, char** argv) {
    if (argc < 3) return std::unexpected(Failure{"usage: fernwick-fsrs-bench evaluate ITEMS.jsonl --parameters '[...]'"});
    // Options start at index 3, after the program, the command and the file. They are checked
    // before the file is read, so a mistyped option fails without waiting for a large file.
    const auto options = read_options(argc, argv, 3, {"parameters"});
    if (!options) return std::unexpected(options.error());
    const auto parameters = parse_parameters(options->at("parameters"));
    if (!parameters) return std::unexpected(parameters.error());
    const auto file = read_items(argv[2]);
    if (!file) return std::unexpected(file.error());
    const auto evaluation = fsrs::evaluate(*parameters, file->items);
    if (!evaluation) return std::unexpected(Failure{evaluation.error().message()});
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    write_evaluation(writer, *evaluation);
    writer.end_object();
    return text;
}

std::expected<std::string, Failure> next_command(int argc, char** argv) {
    // No positional argument here, so the options start right after the command.
    const auto options = read_options(argc, argv, 2, {"parameters", "state", "days", "retention"});
    if (!options) return std::unexpected(options.error());
    const auto parameters = parse_parameters(options->at("parameters"));
    if (!parameters) return std::unexpected(parameters.error());
    // Stays empty for "new", which is how the scheduler is told that there is no earlier memory
    // state.
    std::optional<fsrs::MemoryState> state;
    const std::string& state_text = options->at("state");
    if (state_text != "new") {
        const auto comma = state_text.find(',');
        const auto stability = parse_scalar<float>(std::string_view(state_text).substr(0, comma));
        // The test for a missing comma is needed because npos + 1 wraps to 0: "5" would then be
        // read as both stability and difficulty. "12.5,4" gives 12.5 and 4, while "1,2,3" fails
        // because "2,3" is not one number.
        const auto difficulty = comma == std::string::npos
                                    ? std::nullopt
                                    : parse_scalar<float>(std::string_view(state_text).substr(comma + 1));
        if (!stability || !difficulty)
            return std::unexpected(Failure{"--state is neither S,D nor new"});
        state = fsrs::MemoryState{*stability, *difficulty};
    }
    const auto days = parse_scalar<std::uint32_t>(options->at("days"));
    if (!days) return std::unexpected(Failure{"--days is not a whole number of days"});
    const auto retention = parse_scalar<float>(options->at("retention"));
    // Written as a negated "inside the range" so that NaN, for which both comparisons are false,
    // is refused too. 0 and 1 themselves are outside.
    if (!retention || !(*retention > 0.0f && *retention < 1.0f))
        return std::unexpected(Failure{"--retention is not a number between 0 and 1"});

    const auto next = fsrs::Scheduler(*parameters).next_states(state, *retention, *days);
    if (!next) return std::unexpected(Failure{next.error().message()});
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    // One call gives all four outcomes; the list fixes their order in the output.
    for (const auto& [name, item] : {std::pair{"again", next->again}, std::pair{"hard", next->hard},
                                     std::pair{"good", next->good}, std::pair{"easy", next->easy}}) {
        writer.key(name);
        writer.begin_object();
        writer.key("stability");
        write_float(writer, item.memory.stability);
        writer.key("difficulty");
        write_float(writer, item.memory.difficulty);
        writer.key("interval");
        // Printed as the engine gives it, with no rounding to whole days.
        write_float(writer, item.interval);
        writer.end_object();
    }
    writer.end_object();
    return text;
}

// Synthetic review logs of about `reviews` reviews, 10 to a card, made once.
const fernwick_testing::SyntheticReviews& synthetic_log(std::int64_t reviews) {
    // References into a std::map stay valid when other sizes are added, so a benchmark can hold
    // its log. The simulation runs only when the size is not there yet: 10,000 reviews make 1,000
    // cards.
    static std::map<std::int64_t, fernwick_testing::SyntheticReviews> logs;
    auto found = logs.find(reviews);
    if (found == logs.end())
        found = logs.emplace(reviews, fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(),
                                                                         static_cast<std::size_t>(reviews / 10), 10, 42))
                    .first;
    return found->second;
}

void fit_reviews(benchmark::State& state) {
    const auto& log = synthetic_log(state.range(0));
    for (auto _ : state) {
        auto fitted = fsrs::fit_parameters(log.items);
        benchmark::DoNotOptimize(fitted);
    }
    // The log's own count, since its size is only about the number asked for.
    state.counters["reviews"] = static_cast<double>(log.review_count);
    state.counters["items"] = static_cast<double>(log.items.size());
    // The rate flag gives reviews per second over all iterations, and kInvert turns it into
    // seconds per review: 1,000,000 reviews in 2 s show as 2 microseconds.
    state.counters["per_review"] = benchmark::Counter(static_cast<double>(log.review_count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// One whole fit through the fit slot, against a progress store holding the
// log. The iteration time is the longest time the shared lock was held at one
// taking: for the snapshot (the first taking), or while storing the outcome and
// applying it (every later taking: the outcome, each batch of memory states and
// storing the model); `total_ms` adds up the latter and `holds` counts them.
void lock_hold(benchmark::State& state, bool snapshot) {
    // For holds of 40, 3, 5 and 4 ms, the snapshot variant reports 40; the other reports 5, with
    // `total_ms` 12 and `holds` 3.
    const auto& log = synthetic_log(state.range(0));
    const auto histories = fernwick_testing::answer_histories(log);
    for (auto _ : state) {
        // A fit changes the store, so each iteration starts from a new one. The folder is declared
        // before the host that takes over the store, and so is destroyed after it.
        fernwick_test::ScratchFolder folder;
        auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
        if (!store || !fernwick_testing::record_histories(*store, histories)) {
            state.SkipWithError("the progress store could not be written");
            break;
        }
        fernwick_testing::ProgressFitHost host(std::move(*store));
        const memory::FitRun run = memory::run_fit(host);
        // Two holds are the least that make sense of the split below: the first is the snapshot,
        // and the rest must not be empty, or max_element would give an end iterator that is then
        // dereferenced.
        if (run != memory::FitRun::applied || host.hold_times.size() < 2) {
            state.SkipWithError("the fit did not apply a new model");
            break;
        }
        if (snapshot) {
            state.SetIterationTime(std::chrono::duration<double>(host.hold_times.front()).count());
            continue;
        }
        const auto applying = std::span(host.hold_times).subspan(1);
        const std::chrono::nanoseconds total = std::accumulate(applying.begin(), applying.end(), std::chrono::nanoseconds{});
        // The longest hold rather than the sum, because the lock is free again between takings.
        state.SetIterationTime(std::chrono::duration<double>(*std::ranges::max_element(applying)).count());
        state.counters["total_ms"] = std::chrono::duration<double, std::milli>(total).count();
        state.counters["holds"] = static_cast<double>(applying.size());
    }
    state.counters["reviews"] = static_cast<double>(log.review_count);
    state.counters["cards"] = static_cast<double>(log.histories.size());
}

// Both variants run the whole fit and differ only in which holds they report.
void snapshot_lock(benchmark::State& state) { lock_hold(state, true); }
void apply_lock(benchmark::State& state) { lock_hold(state, false); }

// One iteration keeps Google Benchmark from repeating a long fit to fill its minimum time.
BENCHMARK(fit_reviews)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
// Manual time is what makes SetIterationTime count; otherwise the figure would be the time of the
// whole loop body, with filling the store and fitting.
BENCHMARK(snapshot_lock)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(apply_lock)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // With no argument the name is empty and matches no command, so the benchmarks run.
    const std::string_view command = argc > 1 ? argv[1] : "";
    using Command = std::expected<std::string, Failure> (*)(int, char**);
    const std::map<std::string_view, Command> commands = {
        {"fit", fit_command}, {"evaluate", evaluate_command}, {"next", next_command}};
    // Commands are handled before Google Benchmark sees the arguments, so their options are never
    // taken for its flags.
    if (const auto found = commands.find(command); found != commands.end()) {
        const auto result = found->second(argc, argv);
        if (!result) {
            // Errors go to stderr with status 1, which leaves stdout to the JSON object alone.
            fmt::print(stderr, "fernwick-fsrs-bench: {}\n", result.error().message);
            return 1;
        }
        fmt::print("{}\n", *result);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // A mistyped command such as "fitt" gets this far and is refused here, instead of starting the
    // long benchmarks.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
