// 10,000 texts of 1 KiB from the loopback WebSocket double to a page's channel through a live
// connection (the connection task, the socket loop with its credits, the relay under the account
// and page locks, the event's JSON), the page acknowledging each batch of 100 with live_ack through
// the dispatcher; beside a bare Beast client reading the same texts from the same double in the
// same batches, in the same run. Goal: within 2x of the bare client, and memory flat: the growth of
// the peak resident size over the repetitions is reported as rss_growth_kib.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>

#include "fernwick/account/account.hpp"
#include "fernwick/live/live_commands.hpp"
#include "fernwick/live/live_pages.hpp"
#include "fernwick/page_channel.hpp"
#include "live_double.hpp"
#include "peer_comparison.hpp"

namespace {

using namespace fernwick;

constexpr int kTexts = 10'000;
constexpr int kBatch = 100;

// An application without windows whose page channel only counts what it is handed.
class CountingApp final : public AppHandle {
public:
    explicit CountingApp(Clock& clock) : runtime_(clock, Runtime::Options{2, 1}) {}
    ~CountingApp() override { runtime_.wait_idle(); }

    ManagedStates& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    void emit(std::string_view, std::string_view) override {}
    void listen(std::string_view, Listener) override {}
    bool post_to_main_thread(std::function<void()>) override { return false; }
    bool has_window(std::string_view label) override { return label == "main"; }
    void show_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    std::expected<void, std::string> open_with_default_handler(std::string_view) override { return {}; }
    // The waiting thread is woken once the count it waits for is reached, not at every text: a
    // wake per text would time this thread's switches rather than the loop.
    ChannelSink open_channel() {
        return [this](std::string_view text) {
            bool reached = false;
            {
                std::lock_guard lock(mutex_);
                ++handed_;
                bytes_ += text.size();
                reached = handed_ == awaited_;
            }
            if (reached) changed_.notify_all();
            return true;
        };
    }

    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        awaited_ = count;
        changed_.wait(lock, [&] { return handed_ >= count; });
    }
    std::size_t handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }

private:
    ManagedStates states_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0;
    std::size_t awaited_ = 0;
    std::size_t bytes_ = 0;
    Runtime runtime_;
};

testing::LiveDouble& live() {
    static auto* double_ = new testing::LiveDouble();
    return *double_;
}

// One batch of 1 KiB texts as the double writes them.
const std::string& batch() {
    static const std::string frames = [] {
        std::string out;
        for (int i = 0; i < kBatch; ++i) out += testing::encode_frame(testing::WireFrame{1, std::string(1024, 'k'), false, true});
        return out;
    }();
    return frames;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Reply call(Dispatcher& dispatcher, const std::string& name, const std::string& arguments) {
    Reply got;
    dispatcher.handle(Invocation{name, arguments, "main", [&got](Reply reply) { got = std::move(reply); }});
    return got;  // quick commands answer before handle returns
}

void live_loop_texts(benchmark::State& state) {
    SystemClock clock;
    CountingApp app(clock);
    auto account = std::make_shared<account::AccountService>(app, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
    {
        auto data = account->lock();
        data->session = account::SavedSession{"token-0123456789abcdef", {"acc-1", "ann@example.com", "Ann"}};
        account->advance_generation(*data);
    }
    app.states().manage(std::make_shared<Online>(Online{account}));
    app.states().manage(std::make_shared<PageChannels>(
        PageChannels{[&app](std::string_view, std::uint64_t) { return app.open_channel(); }}));
    register_live_service(app, LiveSetup{live().origin(), {}});
    CommandTable table;
    register_live_commands(table);
    Dispatcher dispatcher(app, table);
    const std::string context = call(dispatcher, "live_context", "{}").json;
    const std::string page = context.substr(1, context.size() - 2);
    long first_rss = 0;
    for (auto _ : state) {
        const std::size_t before = app.handed();
        const Reply opened = call(dispatcher, "live_open",
                                  R"({"page":")" + page + R"(","expectedAccount":"acc-1","channel":{"channel":1}})");
        if (!opened.ok) {
            state.SkipWithError("the connection did not open");
            return;
        }
        const std::string target = R"({"page":")" + page + R"(","connection":)" + opened.json + ",";
        app.wait_for(before + 1);  // open
        for (int sent = 0; sent < kTexts; sent += kBatch) {
            live().push(batch());
            app.wait_for(before + 1 + sent + kBatch);
            call(dispatcher, "live_ack", target + R"("sequence":)" + std::to_string(sent + kBatch) + "}");
        }
        call(dispatcher, "live_close", target + R"("code":1000,"reason":""})");
        app.wait_for(before + kTexts + 2);  // closed
        if (first_rss == 0) first_rss = peak_rss_kib();
    }
    state.counters["rss_growth_kib"] = static_cast<double>(peak_rss_kib() - first_rss);
    app.runtime().wait_idle();
}

void bare_beast_texts(benchmark::State& state) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    for (auto _ : state) {
        const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(live().port()));
        websocket::stream<net::ip::tcp::socket> socket(io);
        net::connect(socket.next_layer(), endpoints);
        socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(boost::beast::http::field::sec_websocket_protocol, "fwk-live.v2");
        }));
        socket.read_message_max(4'194'304);
        socket.handshake("127.0.0.1:" + std::to_string(live().port()), "/api/v1/live");
        boost::beast::flat_buffer buffer;
        for (int sent = 0; sent < kTexts; sent += kBatch) {
            live().push(batch());
            for (int i = 0; i < kBatch; ++i) {
                socket.read(buffer);
                // Copied out once, as the loop copies each text into its event.
                benchmark::DoNotOptimize(boost::beast::buffers_to_string(buffer.data()));
                buffer.consume(buffer.size());
            }
        }
        boost::system::error_code ignored;
        socket.next_layer().close(ignored);
    }
}

BENCHMARK(live_loop_texts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(bare_beast_texts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fernwick_bench::compare(reporter.medians, "live_loop_texts", "bare_beast_texts",
                            "10,000 texts of 1 KiB to the page with acks", "bare Beast client", 2.0);
    return 0;
}
