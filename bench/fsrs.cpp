// The FSRS-6 engine from the command line, and its benchmarks.
//
//   fernwick-fsrs-bench fit ITEMS.jsonl
//   fernwick-fsrs-bench evaluate ITEMS.jsonl --parameters '[21 numbers]'
//   fernwick-fsrs-bench next --parameters '[21 numbers]' --state S,D|new --days N --retention R
//   fernwick-fsrs-bench [Google Benchmark flags]
//
// Training items are JSON lines, each `[[rating, delta_days], ...]`: one whole
// history whose last review is the one predicted. Each command prints one
// JSON object. Without a command the benchmarks run: fitting 10k, 100k and 1M
// synthetic reviews, and how long a fit holds the shared lock for its
// snapshot and for applying its result.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../testing/fsrs_synthetic.hpp"
#include "../testing/memory_host.hpp"
#include "fernwick_core/fsrs.hpp"
#include "fernwick_core/memory.hpp"

namespace fsrs = fernwick_core::fsrs;
namespace memory = fernwick_core::memory;
// Objects keep the key order they are built in.
using json = nlohmann::ordered_json;

namespace {

// A usage or input error, with the message to print.
struct Failure {
    std::string message;
};

// A float as the shortest decimal that reads back to it, so that 0.212f
// prints as 0.212; non-finite numbers print as null.
json number(float value) {
    if (!std::isfinite(value)) return nullptr;
    return std::stod(fmt::format("{}", value));
}

std::expected<std::vector<float>, Failure> parse_numbers(std::string_view text) {
    json value;
    try {
        value = json::parse(text);
    } catch (const json::exception&) {
        return std::unexpected(Failure{"--parameters is not a JSON array of numbers"});
    }
    if (!value.is_array()) return std::unexpected(Failure{"--parameters is not a JSON array of numbers"});
    std::vector<float> numbers;
    for (const json& element : value) {
        if (!element.is_number()) return std::unexpected(Failure{"--parameters is not a JSON array of numbers"});
        numbers.push_back(element.get<float>());
    }
    return numbers;
}

std::expected<fsrs::Parameters, Failure> parse_parameters(std::string_view text) {
    const auto numbers = parse_numbers(text);
    if (!numbers) return std::unexpected(numbers.error());
    const auto checked = fsrs::check_parameters(*numbers);
    if (!checked) return std::unexpected(Failure{checked.error().message()});
    return *checked;
}

// The histories of an items file; items are views into them.
struct ItemsFile {
    std::vector<std::vector<fsrs::Review>> histories;
    std::vector<fsrs::TrainingItem> items;
};

std::expected<ItemsFile, Failure> read_items(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::unexpected(Failure{fmt::format("{} could not be opened", path)});
    ItemsFile read;
    std::string line;
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto invalid = [&] {
            return std::unexpected(Failure{fmt::format("{} line {}: not a list of [rating, delta_days] pairs", path, number)});
        };
        json value;
        try {
            value = json::parse(line);
        } catch (const json::exception&) {
            return invalid();
        }
        if (!value.is_array()) return invalid();
        std::vector<fsrs::Review> history;
        for (const json& pair : value) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
                !pair[1].is_number_unsigned() || pair[0].get<std::uint64_t>() > 4 ||
                pair[1].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
                return invalid();
            history.push_back({pair[0].get<std::uint32_t>(), pair[1].get<std::uint32_t>()});
        }
        read.histories.push_back(std::move(history));
    }
    for (const auto& history : read.histories) read.items.emplace_back(history);
    return read;
}

// `--name value` pairs after the command's positional arguments.
std::expected<std::map<std::string, std::string>, Failure> read_options(int argc, char** argv, int first,
                                                                        std::initializer_list<std::string_view> names) {
    std::map<std::string, std::string> options;
    for (int i = first; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name.size() < 3 || name.substr(0, 2) != "--" ||
            std::find(names.begin(), names.end(), name.substr(2)) == names.end())
            return std::unexpected(Failure{fmt::format("unknown option {}", name)});
        if (i + 1 >= argc) return std::unexpected(Failure{fmt::format("{} needs a value", name)});
        options[std::string(name.substr(2))] = argv[i + 1];
    }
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
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

json evaluation_json(const fsrs::Evaluation& evaluation) {
    return json{{"log_loss", number(evaluation.log_loss)}, {"rmse_bins", number(evaluation.rmse_bins)}};
}

std::expected<json, Failure> fit_command(int argc, char** argv) {
    if (argc != 3) return std::unexpected(Failure{"usage: fernwick-fsrs-bench fit ITEMS.jsonl"});
    const auto file = read_items(argv[2]);
    if (!file) return std::unexpected(file.error());
    const auto started = std::chrono::steady_clock::now();
    const auto fitted = fsrs::fit_parameters(file->items);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    if (!fitted) return std::unexpected(Failure{fitted.error().message()});
    const auto evaluation = fsrs::evaluate(*fitted, file->items);
    if (!evaluation) return std::unexpected(Failure{evaluation.error().message()});
    json parameters = json::array();
    for (float value : *fitted) parameters.push_back(number(value));
    json result = {{"parameters", parameters}};
    result.update(evaluation_json(*evaluation));
    result["seconds"] = seconds.count();
    return result;
}

std::expected<json, Failure> evaluate_command(int argc, char** argv) {
    if (argc < 3) return std::unexpected(Failure{"usage: fernwick-fsrs-bench evaluate ITEMS.jsonl --parameters '[...]'"});
    const auto options = read_options(argc, argv, 3, {"parameters"});
    if (!options) return std::unexpected(options.error());
    const auto parameters = parse_parameters(options->at("parameters"));
    if (!parameters) return std::unexpected(parameters.error());
    const auto file = read_items(argv[2]);
    if (!file) return std::unexpected(file.error());
    const auto evaluation = fsrs::evaluate(*parameters, file->items);
    if (!evaluation) return std::unexpected(Failure{evaluation.error().message()});
    return evaluation_json(*evaluation);
}

std::expected<json, Failure> next_command(int argc, char** argv) {
    const auto options = read_options(argc, argv, 2, {"parameters", "state", "days", "retention"});
    if (!options) return std::unexpected(options.error());
    const auto parameters = parse_parameters(options->at("parameters"));
    if (!parameters) return std::unexpected(parameters.error());
    std::optional<fsrs::MemoryState> state;
    const std::string& state_text = options->at("state");
    if (state_text != "new") {
        const auto comma = state_text.find(',');
        const auto stability = parse_scalar<float>(std::string_view(state_text).substr(0, comma));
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
    if (!retention || !(*retention > 0.0f && *retention < 1.0f))
        return std::unexpected(Failure{"--retention is not a number between 0 and 1"});

    const auto next = fsrs::Scheduler(*parameters).next_states(state, *retention, *days);
    if (!next) return std::unexpected(Failure{next.error().message()});
    const auto item = [](const fsrs::ItemState& s) {
        return json{{"stability", number(s.memory.stability)},
                    {"difficulty", number(s.memory.difficulty)},
                    {"interval", number(s.interval)}};
    };
    return json{{"again", item(next->again)}, {"hard", item(next->hard)}, {"good", item(next->good)},
                {"easy", item(next->easy)}};
}

// Synthetic review logs of about `reviews` reviews, 10 to a card, made once.
const fernwick_testing::SyntheticReviews& synthetic_log(std::int64_t reviews) {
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
    state.counters["reviews"] = static_cast<double>(log.review_count);
    state.counters["items"] = static_cast<double>(log.items.size());
    state.counters["per_review"] = benchmark::Counter(static_cast<double>(log.review_count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// One whole fit through the fit slot, against a context in memory. The
// iteration time is the time the lock was held: the first hold takes the
// snapshot, the second stores the outcome and applies it, which replays
// every history. Reading and writing the progress database come on top.
void lock_hold(benchmark::State& state, std::size_t hold) {
    const auto& log = synthetic_log(state.range(0));
    for (auto _ : state) {
        fernwick_testing::InMemoryFitHost host;
        for (std::size_t card = 0; card < log.histories.size(); ++card)
            host.histories.push_back(fernwick_testing::answers_on_days(log.histories[card], log.days[card]));
        const memory::FitRun run = memory::run_fit(host);
        if (run != memory::FitRun::applied || host.hold_times.size() != 2) {
            state.SkipWithError("the fit did not apply a new model");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(host.hold_times[hold]).count());
    }
    state.counters["reviews"] = static_cast<double>(log.review_count);
}

void snapshot_lock(benchmark::State& state) { lock_hold(state, 0); }
void apply_lock(benchmark::State& state) { lock_hold(state, 1); }

BENCHMARK(fit_reviews)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(snapshot_lock)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(apply_lock)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    using Command = std::expected<json, Failure> (*)(int, char**);
    const std::map<std::string_view, Command> commands = {
        {"fit", fit_command}, {"evaluate", evaluate_command}, {"next", next_command}};
    if (const auto found = commands.find(command); found != commands.end()) {
        const auto result = found->second(argc, argv);
        if (!result) {
            fmt::print(stderr, "fernwick-fsrs-bench: {}\n", result.error().message);
            return 1;
        }
        fmt::print("{}\n", result->dump());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
