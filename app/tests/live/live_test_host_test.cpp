// One live connection as the browser tests meet it: the real command table and dispatcher, the
// test host's application handle, whose page channels are messages of its event stream, and the
// loopback WebSocket double echoing the page's frames.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../../testhost/http_host.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/commands.hpp"
#include "fernwick/live/live_pages.hpp"
#include "live_double.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;

Reply call(Dispatcher& dispatcher, const std::string& name, const std::string& arguments) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    dispatcher.handle(Invocation{name, arguments, "main", [promise](Reply r) { promise->set_value(std::move(r)); }});
    return reply.get();
}

std::string unquoted(const Reply& reply) { return reply.json.substr(1, reply.json.size() - 2); }

TEST(LiveThroughTheTestHost, OpensSendsBothWaysAcknowledgesAndCloses) {
    ManualClock clock;
    Runtime runtime(clock);
    ManagedStates states;
    testhost::HttpHost host(states, runtime);
    LiveScript script;
    script.echo = true;
    LiveDouble live(script);
    auto account = std::make_shared<account::AccountService>(host, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
    {
        auto data = account->lock();
        data->session = account::SavedSession{"token-0123456789abcdef", {"acc-1", "ann@example.com", "Ann"}};
        account->advance_generation(*data);
    }
    states.manage(std::make_shared<Online>(Online{account}));
    register_live_service(host, LiveSetup{live.origin(), {}});
    CommandTable table;
    register_app_commands(table);
    Dispatcher dispatcher(host, table);
    const auto stream = host.connect();

    const std::string page = unquoted(call(dispatcher, "live_context", "{}"));
    const Reply opened = call(dispatcher, "live_open",
                              R"({"page":")" + page + R"(","expectedAccount":"acc-1","channel":{"channel":7}})");
    ASSERT_TRUE(opened.ok) << opened.json;
    const std::string id = unquoted(opened);
    const std::string prefix = R"({"connection":")" + id + R"(",)";
    EXPECT_EQ(stream->next(10s), testhost::channel_message(7, prefix + R"("kind":"open","protocol":"fwk-live.v2"})"));

    const std::string target = R"({"page":")" + page + R"(","connection":")" + id + R"(",)";
    EXPECT_EQ(call(dispatcher, "live_send", target + R"("frame":"hello \"there\""})"), (Reply{true, "null"}));
    ASSERT_TRUE(live.wait_for_frames(1));
    EXPECT_EQ(live.frames()[0].payload, "hello \"there\"");
    const auto text = stream->next(10s);
    EXPECT_EQ(text, testhost::channel_message(7, prefix + R"("kind":"text","sequence":1,"data":"hello \"there\""})"));
    EXPECT_EQ(*text, "data: {\"channel\":7,\"message\":\"{\\\"connection\\\":\\\"" + id +
                         "\\\",\\\"kind\\\":\\\"text\\\",\\\"sequence\\\":1,\\\"data\\\":\\\"hello \\\\\\\"there\\\\\\\"\\\"}\"}\n\n");
    EXPECT_EQ(call(dispatcher, "live_ack", target + R"("sequence":1})"), (Reply{true, "null"}));
    EXPECT_EQ(call(dispatcher, "live_close", target + R"("code":1000,"reason":"done"})"), (Reply{true, "null"}));
    EXPECT_EQ(stream->next(10s), testhost::channel_message(7, prefix + R"("kind":"closed","code":1000,"reason":"done"})"));

    // A page loaded again gets none of the old page's channel texts.
    const std::string again = unquoted(call(dispatcher, "live_open",
                                            R"({"page":")" + page + R"(","expectedAccount":"acc-1","channel":{"channel":8}})"));
    EXPECT_EQ(stream->next(10s), testhost::channel_message(8, R"({"connection":")" + again +
                                                                  R"(","kind":"open","protocol":"fwk-live.v2"})"));
    host.page_loading();
    reset_live_page(host, "main");
    const auto service = *get_live_service(host);
    for (int i = 0; i < 500 && !(*lock_live_pages(*service))->connections.empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE((*lock_live_pages(*service))->connections.empty());
    EXPECT_FALSE(stream->next(100ms).has_value());
    runtime.wait_idle();
    host.close_streams();
}

}  // namespace
}  // namespace fernwick::testing
