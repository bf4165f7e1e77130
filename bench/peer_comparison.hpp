// Our figure beside a peer's, measured in the same run: a console reporter that keeps each
// benchmark's mean wall time, and the line that prints the two with their ratio and the goal.
#pragma once

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace fernwick_bench {

// Keeps the mean wall time of each benchmark, by its name and arguments ("ReadAndCheck/8000"),
// and, for benchmarks run with repetitions, the median of their repetitions by name alone.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> milliseconds;
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string& args = run.run_name.args;
                milliseconds[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
                    run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Prints "what: ours ms; peer_what: peer ms; ratio (goal: within goal x)", flagged when over, from
// the single runs' times (`milliseconds`) or the medians of repetitions (`medians`).
inline void compare(const std::map<std::string, double>& times, const char* ours, const char* peer,
                    const std::string& what, const char* peer_what, double goal) {
    auto found = times.find(ours);
    auto found_peer = times.find(peer);
    if (found == times.end() || found_peer == times.end()) return;
    const double ratio = found->second / found_peer->second;
    std::printf("%s: %.2f ms; %s: %.2f ms; %.2fx (goal: within %.1fx)%s\n", what.c_str(), found->second, peer_what,
                found_peer->second, ratio, goal, ratio <= goal ? "" : " -- over the goal");
}

inline void compare(const KeepingReporter& reporter, const char* ours, const char* peer, const char* what,
                    const char* peer_what, double goal) {
    compare(reporter.milliseconds, ours, peer, what, peer_what, goal);
}

// Runs a peer tool as a child process (searched on PATH) and waits for it; inside a benchmark loop
// this times the whole process, start-up included, as a learner would meet it. Ends the benchmark
// with an error when the tool cannot start or fails.
inline bool run_peer_command(benchmark::State& state, std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv.front(), nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        state.SkipWithError((std::string(argv.front()) + " could not start").c_str());
        return false;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError((std::string(argv.front()) + " failed").c_str());
        return false;
    }
    return true;
}

}  // namespace fernwick_bench
