// Opening a live socket and one text round trip against the loopback WebSocket double (which
// echoes), through connect_live_socket (its strict checks, the replayed handshake, the runtime's
// strand) beside a bare Beast client doing the same on the same machine in the same run. Goal:
// within 1.2x of the bare client. Every side takes the address as an address (no lookup) on each
// connect and turns Nagle off.
//
// A second peer, `bare_beast_on_runtime`, runs the same bare client asynchronously on a runtime
// like ours, started from and reported back to the benchmark's thread: it shows what the hand-offs
// between that thread and the runtime's workers cost by themselves, apart from the transport.
//
// The figures compared are medians of repetitions that run in a shuffled order, after a warm-up,
// so that each side meets the same machine state; run it pinned to the cores it may use
// (taskset -c ...), as its threads, the double's included, then share them alike.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <memory>
#include <string>
#include <vector>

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
        // Taken as an address on each connect, as the live transport does.
        const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(live().port()),
                                                net::ip::tcp::resolver::numeric_host);
        websocket::stream<net::ip::tcp::socket> socket(io);
        net::connect(socket.next_layer(), endpoints);
        socket.next_layer().set_option(net::ip::tcp::no_delay(true));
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

// The bare client of `bare_beast`, asynchronous, on one strand of the runtime's workers.
class BareRoundTrip : public std::enable_shared_from_this<BareRoundTrip> {
public:
    BareRoundTrip(net::io_context& io, std::promise<bool>& done)
        : strand_(net::make_strand(io)), resolver_(strand_), socket_(strand_), done_(done) {}

    void start() {
        net::post(strand_, [self = shared_from_this()] {
            // Taken as an address in place on each connect, as `bare_beast` and the live
            // transport do.
            boost::system::error_code error;
            const auto endpoints = self->resolver_.resolve("127.0.0.1", std::to_string(live().port()),
                                                           net::ip::tcp::resolver::numeric_host, error);
            self->connect(error, endpoints);
        });
    }

private:
    using websocket_stream = boost::beast::websocket::stream<net::ip::tcp::socket>;

    void connect(boost::system::error_code error, const net::ip::tcp::resolver::results_type& endpoints) {
        if (error) return done_.set_value(false);
        net::async_connect(socket_.next_layer(), endpoints, [self = shared_from_this()](auto connect_error, auto) {
            self->handshake(connect_error);
        });
    }

    void handshake(boost::system::error_code error) {
        namespace websocket = boost::beast::websocket;
        if (error) return done_.set_value(false);
        socket_.next_layer().set_option(net::ip::tcp::no_delay(true));
        socket_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(boost::beast::http::field::authorization, "Bearer token-0123456789abcdef");
            request.set(boost::beast::http::field::sec_websocket_protocol, "fwk-live.v2");
        }));
        socket_.async_handshake("127.0.0.1:" + std::to_string(live().port()), "/api/v1/live",
                                [self = shared_from_this()](auto handshake_error) { self->write(handshake_error); });
    }

    void write(boost::system::error_code error) {
        if (error) return done_.set_value(false);
        socket_.async_write(net::buffer(std::string_view("ping")),
                            [self = shared_from_this()](auto write_error, std::size_t) { self->read(write_error); });
    }

    void read(boost::system::error_code error) {
        if (error) return done_.set_value(false);
        socket_.async_read(buffer_, [self = shared_from_this()](auto read_error, std::size_t) {
            self->done_.set_value(!read_error && self->buffer_.size() == 4);
        });
    }

    net::strand<net::io_context::executor_type> strand_;
    net::ip::tcp::resolver resolver_;
    websocket_stream socket_;
    boost::beast::flat_buffer buffer_;
    std::promise<bool>& done_;
};

void bare_beast_on_runtime(benchmark::State& state) {
    SystemClock clock;
    Runtime runtime(clock, Runtime::Options{2, 1});
    for (auto _ : state) {
        std::promise<bool> done;
        std::make_shared<BareRoundTrip>(runtime.io_context(), done)->start();
        if (!done.get_future().get()) {
            state.SkipWithError("the round trip failed");
            return;
        }
    }
}

constexpr int kRepetitions = 9;
BENCHMARK(connect_and_echo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(bare_beast)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(bare_beast_on_runtime)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2)
    ->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the three run in a shuffled order unless the command line says otherwise
    // (a later flag wins).
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fernwick_bench::compare(reporter.medians, "connect_and_echo", "bare_beast", "live connect + one text round trip",
                            "bare Beast client", 1.2);
    // For reading the figure above: the same bare client run through the runtime's workers.
    fernwick_bench::compare(reporter.medians, "connect_and_echo", "bare_beast_on_runtime",
                            "live connect + one text round trip", "bare Beast client on the runtime", 1.2);
    return 0;
}
