// The sharing answers and the sharing request pipeline, each beside a peer in the same run:
// - reading a `Wire` of 10,000 active and 20,000 deleted cards around a 4 MiB deck, beside one
//   nlohmann parse of the same text into a tree (goal: no slower);
// - a 16 MiB apply body sent through the pipeline (account checks, path policy, headers, the
//   transport, the bounded answer and its reading as a JSON value) with a 9 MiB answer from the
//   loopback double, beside a bare libcurl POST of the same body that keeps the same answer
//   (goal: within 1.2x).
// Figures are medians of the repetitions.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "fernwick/account/sharing_http.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "peer_comparison.hpp"
#include "service_double.hpp"
#include "quiet_app.hpp"

namespace {

using namespace fernwick;

// --- Wire ------------------------------------------------------------------------------------------

const std::string& wire_text() {
    static const std::string text = [] {
        std::string out = R"({"revision":912,"role":"edit","active":{)";
        for (int i = 0; i < 10'000; ++i) {
            out += fmt::format(R"({}"card-{:05}":{{"revision":{},"live":{}}})", i ? "," : "", i, 1000 + i,
                               i % 10 == 0 ? R"({"generation":"g-17","revision":3,"draft":false})" : "null");
        }
        out += R"(},"deleted":{)";
        for (int i = 0; i < 20'000; ++i) out += fmt::format(R"({}"gone-{:05}":{})", i ? "," : "", i, 500 + i);
        out += R"(},"deck":)";
        const auto deck_start = out.size();
        out += R"({"format":3,"id":"shared","title":"Shared","language":"ko","cards":[)";
        for (int i = 0; out.size() - deck_start < 4 * 1024 * 1024 - 200; ++i) {
            out += fmt::format(
                R"({}{{"id":"card-{:05}","kind":"word","text":"단어 {}","meaning":{{"en":"word {} with a longer gloss"}},"note":{{"en":"a note that makes the card a little longer"}}}})",
                i ? "," : "", i, i, i);
        }
        return out + "]}}";
    }();
    return text;
}

void ReadWire(benchmark::State& state) {
    for (auto _ : state) {
        auto wire = account::read_wire(wire_text());
        if (!wire || wire->active.size() != 10'000 || wire->deleted.size() != 20'000) {
            state.SkipWithError("the answer did not read");
        }
        benchmark::DoNotOptimize(wire);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire_text().size()));
}

void NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(wire_text());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire_text().size()));
}

// --- The pipeline ----------------------------------------------------------------------------------

constexpr std::string_view kApplyPath = "/decks/4b1d6a3e-2c9f-4e8a-9d51-0a7f3c6e2b18/apply";
constexpr std::size_t kBodySize = 16 * 1024 * 1024;
constexpr std::size_t kAnswerSize = 9 * 1024 * 1024;
const std::string kToken = "tok_0123456789abcdef";

// A JSON string of exactly `size` bytes.
std::string json_string(std::size_t size, char fill) {
    return "\"" + std::string(size - 2, fill) + "\"";
}

using benchmarks::QuietApp;

// The double answering the apply path, and an account service with a signed-in session.
struct Pipeline {
    testing::ServiceDouble service;
    SystemClock clock;
    QuietApp app{clock};
    std::shared_ptr<account::AccountService> accounts;
    account::SessionHandle session;
    std::string body = json_string(kBodySize, 'b');

    Pipeline() {
        script();
        accounts = std::make_shared<account::AccountService>(
            app, account::AccountConfig{"dev.fernwick", std::move(*service::HttpClient::build(service.url(), clock)),
                                        std::make_shared<platform::MemoryCredentialStore>()});
        {
            auto data = accounts->lock();
            data->session = account::SavedSession{kToken, {"u1", "ann@example.com", "Ann"}};
        }
        session = *account::current_session(accounts);
    }

    // The double records every request; forgetting the 16 MiB bodies between exchanges keeps its
    // memory, and the page faults of growing it, out of both figures.
    void script() {
        service.reset();
        testing::ScriptedAnswer answer;
        answer.body = json_string(kAnswerSize, 'a');
        service.script("/api/v1/sharing" + std::string(kApplyPath), answer);
    }
    void forget(benchmark::State& state) {
        state.PauseTiming();
        script();
        state.ResumeTiming();
    }
};

Pipeline& pipeline() {
    static auto* made = new Pipeline();
    return *made;
}

void ThroughPipeline(benchmark::State& state) {
    auto& p = pipeline();
    for (auto _ : state) {
        std::promise<std::expected<account::SharingAnswer<nlohmann::json>, CommandError>> done;
        auto call = account::send_sharing_request<nlohmann::json>(
            p.session, kApplyPath, std::string(p.body), [&](auto outcome) { done.set_value(std::move(outcome)); });
        auto outcome = done.get_future().get();
        if (!outcome || outcome->text.size() != kAnswerSize) state.SkipWithError("the answer did not arrive");
        p.forget(state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kBodySize + kAnswerSize)));
}

std::size_t keep_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BareLibcurl(benchmark::State& state) {
    auto& p = pipeline();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    const std::string url = p.service.url() + "/api/v1/sharing" + std::string(kApplyPath);
    curl_slist* headers = nullptr;
    for (const char* line : {"content-type: application/json", "x-fwk-deck-bytes: 8388608", "x-fwk-deck-format: 3",
                             "authorization: Bearer tok_0123456789abcdef", "Expect:"}) {
        headers = curl_slist_append(headers, line);
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_bytes);
    for (auto _ : state) {
        // Each exchange holds its own body and answer, as each pipeline call does.
        const std::string body = p.body;
        std::string kept;
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &kept);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (curl_easy_perform(easy) != CURLE_OK || kept.size() != kAnswerSize) {
            state.SkipWithError("the answer did not arrive");
        }
        p.forget(state);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kBodySize + kAnswerSize)));
}

BENCHMARK(ReadWire)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(ThroughPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);
BENCHMARK(BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);

void print_ratio(const fernwick_bench::KeepingReporter& reporter, const char* ours, const char* peer, const char* what,
                 const char* peer_what, double goal) {
    const auto found = reporter.medians.find(ours);
    const auto found_peer = reporter.medians.find(peer);
    if (found == reporter.medians.end() || found_peer == reporter.medians.end()) return;
    const double ratio = found->second / found_peer->second;
    std::printf("%s: %.2f ms (median); %s: %.2f ms (median); %.2fx (goal: within %.1fx)%s\n", what, found->second,
                peer_what, found_peer->second, ratio, goal, ratio <= goal ? "" : " -- over the goal");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    print_ratio(reporter, "ReadWire", "NlohmannParse",
                fmt::format("Wire of 10,000 active and 20,000 deleted cards, {:.1f} MiB", wire_text().size() / 1048576.0)
                    .c_str(),
                "one nlohmann parse of the same text", 1.0);
    print_ratio(reporter, "ThroughPipeline", "BareLibcurl", "16 MiB apply body, 9 MiB answer through the pipeline",
                "bare libcurl", 1.2);
    return 0;
}
