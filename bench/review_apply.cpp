// Applying a reviewed change set, beside its peer in the same run:
// - queueing a review of about 8 MiB (the largest that a deck file within the 8 MiB bound can
//   carry) in "sharing.sqlite" and applying it against the loopback double: the attempt counted,
//   the stored bytes posted, the receipt read and recorded (the read-back is answered with a
//   failure so that the figure holds the apply alone);
// - the apply alone, the review queued outside the timed part: what the learner waits for beyond
//   writing the review down;
// - beside a bare libcurl POST of the same bytes to the same double with the same receipt.
// Goal: within 1.5x (the request is never parsed or re-encoded on its way out). Figures are
// medians of the repetitions. Queueing writes the request and the reviewed file (about 16 MiB)
// to "sharing.sqlite" and waits for the disk to hold them, which the bare POST does not do.
#include "fernwick/sharing/review_apply.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

#include "fernwick/account/account.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/review_queue.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "peer_comparison.hpp"
#include "service_double.hpp"
#include "quiet_app.hpp"

namespace {

using namespace fernwick;
namespace managed = fernwick_core::managed;

constexpr std::string_view kRemote = "4b1d6a3e-2c9f-4e8a-9d51-0a7f3c6e2b18";
constexpr int kCards = 4'000;
const std::string kToken = "tok_0123456789abcdef";

using benchmarks::QuietApp;

std::string deck_text(int cards) {
    std::string out = R"({"format":3,"id":"deck-1","title":"Deck","language":"ko","cards":[)";
    const std::string filler(1'950, 'x');
    for (int i = 0; i < cards; ++i) {
        out += fmt::format(R"({}{{"id":"c{}","kind":"word","text":"단어 {}","meaning":{{"en":"{}"}}}})", i ? "," : "",
                           i, i, filler);
    }
    return out + "]}";
}

// A data folder and library of its own, the context opened on them, a deck shared with the edit role,
// a signed-in session and the double answering the apply path with a receipt.
struct Bench {
    testing::ServiceDouble service;
    SystemClock clock;
    QuietApp app{clock};
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("fernwick-review-apply-bench-{}", ::getpid());
    std::shared_ptr<account::AccountService> accounts;
    account::SessionHandle session;
    std::shared_ptr<SharingService> sharing;
    managed::Replica replica;
    std::filesystem::path store;
    std::string candidate = deck_text(kCards);
    int next = 0;

    Bench() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "home" / "Documents" / "Fernwick");
        const ContextSystem system = benchmarks::quiet_context_system(folder);
        app.states().manage(std::make_shared<Shared>(open_app_context(system), nullptr, system));
        register_sharing_service(app);
        sharing = *sharing_service(app);
        accounts = std::make_shared<account::AccountService>(
            app, account::AccountConfig{"dev.fernwick", std::move(*service::HttpClient::build(service.url(), clock)),
                                        std::make_shared<platform::MemoryCredentialStore>()});
        {
            auto data = accounts->lock();
            data->session = account::SavedSession{kToken, {"u1", "ann@example.com", "Ann"}};
        }
        session = *account::current_session(accounts);
        auto guard = app.states().get<Shared>()->context.lock();
        AppContext& context = ***guard;
        store = context.data_folder / "sharing.sqlite";
        replica.account = "u1";
        replica.remote = std::string(kRemote);
        replica.local = "deck-1";
        replica.root = context.library.root;
        replica.path = replica.root / "deck-1.json";
        replica.revision = 1;
        replica.view = fernwick_core::json::Value{{"role", "edit"}};
        if (auto placed = managed::upsert_replica(context.sharing_store, replica, deck_text(1)); !placed) {
            std::fprintf(stderr, "replica: %s\n", placed.error().render().c_str());
            std::abort();
        }
    }
    ~Bench() { std::filesystem::remove_all(folder); }

    std::string id(int n) const { return fmt::format("11111111-2222-4333-8444-{:012x}", n); }
    std::string apply_url() const { return service.url() + fmt::format("/api/v1/sharing/decks/{}/apply", kRemote); }

    // The next review, validated, and the double ready to answer it.
    std::shared_ptr<const managed::ReviewPacket> prepare() {
        service.reset();
        const std::string operation = id(++next);
        testing::ScriptedAnswer receipt;
        receipt.body = fmt::format(R"({{"operation_id":"{}","revision":2,"applied":{}}})", operation, kCards);
        service.script(fmt::format("/api/v1/sharing/decks/{}/apply", kRemote), receipt);
        testing::ScriptedAnswer failed;
        failed.status = 500;
        service.script(fmt::format("/api/v1/sharing/decks/{}", kRemote), failed);

        auto deck = fernwick_core::deck_file::read_deck_file(candidate).value().deck;
        managed::Request request;
        request.operation_id = operation;
        request.format = 3;
        request.language = deck.language;
        for (const auto& card : deck.cards) {
            managed::Change change;
            change.id = card.id;
            change.card = card;
            request.changes.push_back(std::move(change));
        }
        managed::ReviewIdentity identity{replica.root, replica.local, "u1", replica.remote, replica.path, replica.path};
        auto packet = managed::validate_review_payload(identity, managed::encode_review_request(request), candidate,
                                                       std::nullopt);
        if (!packet) {
            std::fprintf(stderr, "review packet: %s\n", packet.error().render().c_str());
            std::abort();
        }
        return std::make_shared<const managed::ReviewPacket>(std::move(*packet));
    }
    // Settles the applied review so that the deck may take the next one, and forgets it so that
    // the review history never fills up over the repetitions.
    void settle(const std::string& operation) {
        auto guard = app.states().get<Shared>()->context.lock();
        auto& store = (***guard).sharing_store;
        if (!managed::complete_review(store, operation, "u1", managed::CompletionRule::Always) ||
            !managed::delete_review(store, operation, "u1")) {
            std::abort();
        }
    }
    // Applies the queued review and waits for the outcome; false when it did not go as planned.
    bool apply(const std::shared_ptr<const managed::ReviewPacket>& review) {
        std::promise<sharing::Checked<fernwick_core::json::Value>> done;
        sharing::apply_review(sharing, app, session, replica, review,
                              [&](sharing::Checked<fernwick_core::json::Value> result) { done.set_value(result); });
        auto result = done.get_future().get();
        // The read-back is answered with a failure: the receipt is recorded, the review applied.
        return !result && result.error().code == "server";
    }
};

// Made on first use, so a run filtered to other benchmarks never builds it, and let go at the end of
// main: its data folder holds over a gigabyte that must not outlive the run.
std::unique_ptr<Bench> made_bench;

Bench& bench() {
    if (!made_bench) made_bench = std::make_unique<Bench>();
    return *made_bench;
}

void EnqueueAndApply(benchmark::State& state) {
    auto& b = bench();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto review = b.prepare();
        bytes = review->request.size();
        state.ResumeTiming();
        if (!sharing::enqueue_review_apply(b.store, *review, managed::system_wall_clock())) {
            state.SkipWithError("the review was not queued");
            break;
        }
        if (!b.apply(review)) state.SkipWithError("the apply did not go as planned");
        state.PauseTiming();
        b.settle(review->id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["request_bytes"] = static_cast<double>(bytes);
}

void ApplyQueued(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        auto review = b.prepare();
        if (!sharing::enqueue_review_apply(b.store, *review, managed::system_wall_clock())) {
            state.SkipWithError("the review was not queued");
            break;
        }
        state.ResumeTiming();
        if (!b.apply(review)) state.SkipWithError("the apply did not go as planned");
        state.PauseTiming();
        b.settle(review->id);
        state.ResumeTiming();
    }
}

std::size_t keep_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BarePost(benchmark::State& state) {
    auto& b = bench();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* line : {"content-type: application/json", "x-fwk-deck-bytes: 8388608", "x-fwk-deck-format: 3",
                             "authorization: Bearer tok_0123456789abcdef", "Expect:"}) {
        headers = curl_slist_append(headers, line);
    }
    const std::string url = b.apply_url();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_bytes);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto review = b.prepare();
        bytes = review->request.size();
        state.ResumeTiming();
        std::string kept;
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &kept);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, review->request.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(review->request.size()));
        if (curl_easy_perform(easy) != CURLE_OK || kept.empty()) state.SkipWithError("the answer did not arrive");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(EnqueueAndApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7);
BENCHMARK(ApplyQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7);
BENCHMARK(BarePost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fernwick_bench::compare(
        reporter.medians, "EnqueueAndApply", "BarePost",
        fmt::format("queue and apply of a {:.1f} MiB review (median)", static_cast<double>(bench().candidate.size()) / 1048576.0),
        "bare POST of the same bytes (median)", 1.5);
    fernwick_bench::compare(reporter.medians, "ApplyQueued", "BarePost", "apply of the queued review alone (median)",
                            "bare POST of the same bytes (median)", 1.5);
    made_bench.reset();
    return 0;
}
