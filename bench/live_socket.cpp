// Opening a live socket and one text round trip against the loopback WebSocket double (which
// echoes), through connect_live_socket (its strict checks, the replayed handshake, the runtime's
// strand) beside a bare Beast client doing the same on the same machine in the same run. Goal:
// within 1.2x of the bare client (median of the repetitions).
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

#include "fernwick/live/live_transport.hpp"
#include "live_double.hpp"
#include "peer_comparison.hpp"

namespace {

using namespace fernwick;

testing::LiveDouble& live() {
    static testing::LiveDouble* double_ = [] {
        testing::LiveScript script;
        script.echo = true;
        return new testing::LiveDouble(script);
    }();
    return *double_;
}

void connect_and_echo(benchmark::State& state) {
    SystemClock clock;
    Runtime runtime(clock, Runtime::Options{2, 1});
    auto http = LiveHttp::build(live().origin(), runtime, {});
    if (!http) {
        state.SkipWithError("no transport");
        return;
    }
    for (auto _ : state) {
        std::promise<bool> done;
        auto handle = connect_live_socket(*http, "token-0123456789abcdef", [&](auto result) {
            if (!result) {
                done.set_value(false);
                return;
            }
            auto socket = std::shared_ptr<LiveSocket>(std::move(*result));
            auto buffer = std::make_shared<boost::beast::flat_buffer>();
            socket->async_write(net::buffer(std::string_view("ping")), [&, socket, buffer](auto error, std::size_t) {
                if (error) {
                    done.set_value(false);
                    return;
                }
                socket->async_read(*buffer, [&, socket, buffer](auto read_error, std::size_t) {
                    done.set_value(!read_error && buffer->size() == 4);
                });
            });
        });
        if (!done.get_future().get()) {
            state.SkipWithError("the round trip failed");
            return;
        }
    }
}

void bare_beast(benchmark::State& state) {
    namespace websocket = boost::beast::websocket;
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    for (auto _ : state) {
        // Resolved on each connect, as the live transport does.
        const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(live().port()));
        websocket::stream<net::ip::tcp::socket> socket(io);
        net::connect(socket.next_layer(), endpoints);
        socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(boost::beast::http::field::authorization, "Bearer token-0123456789abcdef");
            request.set(boost::beast::http::field::sec_websocket_protocol, "fwk-live.v2");
        }));
        socket.handshake("127.0.0.1:" + std::to_string(live().port()), "/api/v1/live");
        socket.write(net::buffer(std::string_view("ping")));
        boost::beast::flat_buffer buffer;
        socket.read(buffer);
        if (buffer.size() != 4) {
            state.SkipWithError("the round trip failed");
            return;
        }
    }
}

BENCHMARK(connect_and_echo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bare_beast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fernwick_bench::compare(reporter, "connect_and_echo", "bare_beast", "live connect + one text round trip",
                            "bare Beast client", 1.2);
    return 0;
}
