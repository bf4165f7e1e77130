// A 9 MiB answer from the loopback service double, read through HttpClient (its transfer thread,
// the receiver's pieces, the time-out timer) beside a bare libcurl transfer of the same answer on
// the same machine in the same run. Goal: the client within 1.2x of bare libcurl (median of the
// repetitions), with memory bounded: the receiver counts the pieces and keeps none, and the
// largest piece handed to it is printed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "fernwick/service/http_client.hpp"
#include "service_double.hpp"

namespace {

using namespace fernwick;

constexpr std::size_t kAnswerSize = 9 * 1024 * 1024;

// The double is made on the first call and never deleted, so both benchmarks share one server and
// no destructor runs for it at exit. Each benchmark calls this before its timed loop, which keeps
// the start-up and the filling of the 9 MiB body out of the figures.
testing::ServiceDouble& service() {
    static testing::ServiceDouble* double_ = [] {
        auto* made = new testing::ServiceDouble();
        testing::ScriptedAnswer answer;
        answer.body.assign(kAnswerSize, 'x');
        made->script("/large", answer);
        return made;
    }();
    return *double_;
}

// Kept outside the receiver because each receiver lives for one iteration, while this maximum
// spans all repetitions. It stays 0 if a filter leaves out ThroughHttpClient.
std::size_t largest_piece = 0;

// Hands the outcome from the transfer thread to the benchmark thread. bytes_ is added to without
// the lock: wait() reads it only after on_end has set done_ under the mutex, so this relies on no
// on_body call coming after on_end.
class CountingReceiver final : public service::HttpReceiver {
public:
    bool on_head(const service::HttpHead&) override { return true; }
    bool on_body(std::string_view piece) override {
        bytes_ += piece.size();
        largest_piece = std::max(largest_piece, piece.size());
        return true;
    }
    void on_end(service::HttpEnd end) override {
        std::lock_guard lock(mutex_);
        end_ = end;
        done_ = true;
        changed_.notify_all();
    }
    std::pair<service::HttpEnd, std::size_t> wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers an on_end that ran before the wait began, as well as spurious
        // wake-ups.
        changed_.wait(lock, [&] { return done_; });
        return {end_, bytes_};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    service::HttpEnd end_ = service::HttpEnd::not_connected;
    std::size_t bytes_ = 0;
};

void ThroughHttpClient(benchmark::State& state) {
    SystemClock clock;
    auto client = std::move(*service::HttpClient::build(service().url(), clock));
    for (auto _ : state) {
        // A receiver serves one request, since done_ and bytes_ are never reset. The client itself
        // is built once, outside the loop, so its construction is not timed.
        auto receiver = std::make_shared<CountingReceiver>();
        auto handle = client->send(
            service::HttpRequest{"GET", client->address("/large"), {}, std::nullopt, std::nullopt}, receiver);
        const auto [end, bytes] = receiver->wait();
        if (end != service::HttpEnd::complete || bytes != kAnswerSize) state.SkipWithError("the answer did not arrive");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswerSize));
}

// libcurl treats any return value other than size * count as a write error and stops the transfer.
// Like the receiver, this only counts, so neither side pays for storing the body.
std::size_t count_bytes(char*, std::size_t size, std::size_t count, void* user) {
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
}

void BareLibcurl(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // One easy handle serves all iterations, which lets libcurl keep its connection open between
    // transfers.
    CURL* easy = curl_easy_init();
    const std::string url = service().url() + "/large";
    std::size_t bytes = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The asterisk turns proxies off for every host, so a proxy set in the environment cannot
    // divert the loopback request.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
    for (auto _ : state) {
        // The handle keeps the pointer to this counter. Without the reset the second pass would
        // end at 18,874,368 bytes instead of 9,437,184 and fail the check.
        bytes = 0;
        if (curl_easy_perform(easy) != CURLE_OK || bytes != kAnswerSize) state.SkipWithError("the answer did not arrive");
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswerSize));
}

// Wall time is needed because the transfer runs on the client's own thread, which the benchmark
// thread's CPU time would miss.
BENCHMARK(ThroughHttpClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);
BENCHMARK(BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);

// Keeps the median wall time of each benchmark's repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, without suffixes such as the repetition count, because main
    // looks the results up that way. Values are milliseconds only because both benchmarks are
    // registered with that unit.
    std::map<std::string, double> milliseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.milliseconds.find("ThroughHttpClient");
    const auto peer = reporter.milliseconds.find("BareLibcurl");
    // A command-line filter can leave either benchmark out, and then no ratio is printed.
    if (ours != reporter.milliseconds.end() && peer != reporter.milliseconds.end()) {
        const double ratio = ours->second / peer->second;
        std::printf("\n9 MiB answer through HttpClient: %.2f ms (median); bare libcurl: %.2f ms (median); %.2fx "
                    "(goal: within 1.2x)%s\n",
                    ours->second, peer->second, ratio, ratio <= 1.2 ? "" : " -- over the goal");
    }
    std::printf("largest body piece handed to the receiver: %zu bytes\n", largest_piece);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. The peak covers the whole
    // process, both benchmarks included.
    std::printf("peak resident memory: %.1f MiB (the double holds the 9 MiB answer it sends)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
