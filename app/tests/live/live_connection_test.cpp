// Live connections end to end inside the process: the five live commands through the dispatcher,
// the connection task and its socket loop against the loopback WebSocket double, the page's channel
// as a fake that records texts, and the credit deadline in virtual time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "../fake_app.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/live/live_commands.hpp"
#include "fernwick/live/live_socket.hpp"
#include "fernwick/page_channel.hpp"
#include "live_double.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;

std::string text_frame(std::string payload) { return encode_frame(WireFrame{1, std::move(payload), false, true}); }

Reply failure(const CommandError& error) { return Reply{false, Json::value(error.to_value()).text}; }
Reply failure(std::string code, std::string message) { return failure(CommandError(std::move(code), std::move(message))); }
const Reply kNull{true, "null"};

std::string open_event(const std::string& id) {
    return R"({"connection":")" + id + R"(","kind":"open","protocol":"fwk-live.v2"})";
}
std::string text_event(const std::string& id, std::uint64_t sequence, const std::string& data) {
    return R"({"connection":")" + id + R"(","kind":"text","sequence":)" + std::to_string(sequence) +
           R"(,"data":)" + Json::string(data).text + "}";
}
std::string closed_event(const std::string& id, std::uint16_t code, const std::string& reason = "") {
    return R"({"connection":")" + id + R"(","kind":"closed","code":)" + std::to_string(code) + R"(,"reason":)" +
           Json::string(reason).text + "}";
}

// Page channels that record every text handed to them.
class RecordedChannels {
public:
    PageChannels channels() {
        return PageChannels{[this](std::string_view, std::uint64_t id) {
            return ChannelSink([this, id](std::string_view text) {
                {
                    std::lock_guard lock(mutex_);
                    texts_[id].emplace_back(text);
                }
                changed_.notify_all();
                return true;
            });
        }};
    }
    std::vector<std::string> texts(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return texts_[id];
    }
    bool wait(std::uint64_t id, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return texts_[id].size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::vector<std::string>> texts_;
};

// Holds every worker of the runtime until released, so that a task started meanwhile waits.
class HeldRuntime {
public:
    explicit HeldRuntime(Runtime& runtime) {
        for (unsigned i = 0; i < Runtime::Options{}.task_threads; ++i) {
            runtime.spawn([gate = gate_] { gate.wait(); });
        }
    }
    ~HeldRuntime() { release(); }
    void release() {
        if (!released_) released_ = true, open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> gate_ = open_.get_future().share();
    bool released_ = false;
};

class LiveConnectionTest : public ::testing::Test {
protected:
    LiveConnectionTest() {
        account_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        sign_in("acc-1");
        app_.states().manage(std::make_shared<Online>(Online{account_}));
        app_.states().manage(std::make_shared<PageChannels>(channels_.channels()));
        register_live_service(app_, LiveSetup{double_.origin(), {}});
        service_ = *get_live_service(app_);
        register_live_commands(table_);
    }
    ~LiveConnectionTest() override {
        // Every connection ends before the runtime goes, so no task is left holding itself.
        reset_live_page(*service_, "main");
        EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
        app_.runtime().wait_idle();
    }

    void sign_in(const std::string& id) {
        auto data = account_->lock();
        data->session = account::SavedSession{"token-0123456789abcdef", {id, "ann@example.com", "Ann"}};
        account_->advance_generation(*data);
    }
    void sign_out() {
        auto data = account_->lock();
        data->session.reset();
        account_->advance_generation(*data);
    }

    static bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    std::size_t connections() { return (*lock_live_pages(*service_))->connections.size(); }

    Reply call(const std::string& name, const std::string& arguments, const std::string& webview = "main") {
        return invoke(dispatcher_, name, arguments, webview);
    }
    // Starts a command without waiting for its reply.
    std::future<Reply> start(const std::string& name, const std::string& arguments) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto reply = promise->get_future();
        dispatcher_.handle(Invocation{name, arguments, "main", [promise](Reply r) { promise->set_value(std::move(r)); }});
        return reply;
    }

    std::string token() {
        const Reply reply = call("live_context", "{}");
        EXPECT_TRUE(reply.ok);
        return reply.json.substr(1, reply.json.size() - 2);
    }
    Reply open_reply(std::uint64_t channel, const std::string& expected = "acc-1") {
        return call("live_open", R"({"page":")" + token() + R"(","expectedAccount":")" + expected +
                                     R"(","channel":{"channel":)" + std::to_string(channel) + "}}");
    }
    std::string open(std::uint64_t channel) {
        const Reply reply = open_reply(channel);
        EXPECT_TRUE(reply.ok) << reply.json;
        return reply.json.substr(1, reply.json.size() - 2);
    }
    std::string args(const std::string& id, const std::string& rest) {
        return R"({"page":")" + token() + R"(","connection":")" + id + R"(",)" + rest + "}";
    }
    Reply send(const std::string& id, const std::string& frame) {
        return call("live_send", args(id, R"("frame":)" + Json::string(frame).text));
    }
    Reply ack(const std::string& id, std::uint64_t sequence) {
        return call("live_ack", args(id, R"("sequence":)" + std::to_string(sequence)));
    }
    Reply close(const std::string& id, std::uint16_t code, const std::string& reason = "") {
        return call("live_close", args(id, R"("code":)" + std::to_string(code) + R"(,"reason":)" + Json::string(reason).text));
    }

    std::vector<std::string> texts(std::uint64_t channel) { return channels_.texts(channel); }
    bool wait_texts(std::uint64_t channel, std::size_t count) { return channels_.wait(channel, count); }
    // The last text of the channel once it holds `count`.
    std::string nth(std::uint64_t channel, std::size_t count) {
        EXPECT_TRUE(wait_texts(channel, count));
        const auto all = texts(channel);
        return all.size() >= count ? all[count - 1] : "";
    }

    ManualClock clock_;
    RecordedChannels channels_;
    FakeApp app_{clock_};
    LiveDouble double_;
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<LiveShared> service_;
    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
};

// --- The socket loop and the credits -----------------------------------------------------------------

TEST_F(LiveConnectionTest, RelaysTextsInOrderWithTheirSequencesAndEndsWithTheRequestedClose) {
    LiveScript script;
    script.after = text_frame("one") + text_frame("two") + text_frame("say \"hi\"");
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 4));
    EXPECT_EQ(texts(1), (std::vector<std::string>{open_event(id), text_event(id, 1, "one"), text_event(id, 2, "two"),
                                                  text_event(id, 3, "say \"hi\"")}));
    EXPECT_EQ(texts(1)[3], R"({"connection":")" + id + R"(","kind":"text","sequence":3,"data":"say \"hi\""})");
    EXPECT_EQ(close(id, 1000, "bye"), kNull);
    EXPECT_EQ(nth(1, 5), R"({"connection":")" + id + R"(","kind":"closed","code":1000,"reason":"bye"})");
    // The bearer token of the session went with the upgrade.
    EXPECT_EQ(double_.requests().at(0).header("authorization"), "Bearer token-0123456789abcdef");
}

TEST_F(LiveConnectionTest, TheHundredTwentyNinthPendingTextEndsTheConnectionUnlessOneWasAcknowledged) {
    std::string burst;
    for (int i = 1; i <= 128; ++i) burst += text_frame("t" + std::to_string(i));
    for (const bool acknowledge : {false, true}) {
        SCOPED_TRACE(acknowledge);
        LiveScript script;
        script.after = burst;
        script.echo = true;
        double_.set_script(script);
        const std::uint64_t channel = acknowledge ? 2 : 1;
        const std::string id = open(channel);
        ASSERT_TRUE(wait_texts(channel, 129));
        if (acknowledge) {
            EXPECT_EQ(ack(id, 1), kNull);
        }
        EXPECT_EQ(send(id, "echoed"), kNull);  // the double sends it back: the 129th text
        if (acknowledge) {
            EXPECT_EQ(nth(channel, 130), text_event(id, 129, "echoed"));
            EXPECT_EQ(close(id, 1000), kNull);
            EXPECT_EQ(nth(channel, 131), closed_event(id, 1000));
        } else {
            EXPECT_EQ(nth(channel, 130), closed_event(id, 1013));
        }
    }
}

TEST_F(LiveConnectionTest, AFullMegabyteWindowTakesOneTextOfExactlyFourMebibytesButNotOneByteMore) {
    const std::string exact(kLivePendingBytes, 'x');
    struct Case {
        std::string after;
        std::vector<std::uint16_t> codes;  // the close code expected after the texts, or none
        std::size_t texts;                 // texts relayed before it
    };
    const std::vector<Case> cases{
        {text_frame(exact), {}, 1},
        {text_frame("y") + text_frame(exact), {1013}, 1},
        {text_frame(exact + "x"), {1009}, 0},
    };
    std::uint64_t channel = 0;
    for (const auto& c : cases) {
        ++channel;
        SCOPED_TRACE(channel);
        LiveScript script;
        script.after = c.after;
        double_.set_script(script);
        const std::string id = open(channel);
        if (c.codes.empty()) {
            ASSERT_TRUE(wait_texts(channel, 2));
            EXPECT_EQ(texts(channel)[1].size(), text_event(id, 1, exact).size());
            EXPECT_EQ(close(id, 1000), kNull);
            EXPECT_EQ(nth(channel, 3), closed_event(id, 1000));
        } else {
            EXPECT_EQ(nth(channel, 2 + c.texts), closed_event(id, c.codes[0]));
        }
    }
}

TEST_F(LiveConnectionTest, AnUnacknowledgedTextEndsTheConnectionAfterTwentySecondsWhileTheServerIsSilent) {
    LiveScript script;
    script.after = text_frame("a");
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 2));
    clock_.advance(19s);
    app_.runtime().wait_idle();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(texts(1).size(), 2U);
    clock_.advance(1s);
    EXPECT_EQ(nth(1, 3), closed_event(id, 1013));
}

TEST_F(LiveConnectionTest, AcknowledgingTheOldestTextMovesTheDeadlineToTheNextOne) {
    LiveScript script;
    script.after = text_frame("first");
    script.echo = true;
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 2));
    clock_.advance(10s);
    EXPECT_EQ(send(id, "second"), kNull);
    ASSERT_EQ(nth(1, 3), text_event(id, 2, "second"));  // received at 10 s
    clock_.advance(9s);
    EXPECT_EQ(ack(id, 1), kNull);  // at 19 s
    clock_.advance(10s);           // 29 s: the second text has a second left
    app_.runtime().wait_idle();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(texts(1).size(), 3U);
    clock_.advance(1s);
    EXPECT_EQ(nth(1, 4), closed_event(id, 1013));
}

TEST_F(LiveConnectionTest, EachWayTheServerEndsGivesItsCloseCode) {
    struct Case {
        std::string name;
        std::string after;
        bool cut;
        std::uint16_t code;
    };
    const std::vector<Case> cases{
        {"binary", encode_frame(WireFrame{2, "bin", false, true}), false, 1003},
        {"close 4000", encode_frame(WireFrame{8, close_payload(4000, "later"), false, true}), false, 4000},
        {"close 1008", encode_frame(WireFrame{8, close_payload(1008), false, true}), false, 1008},
        {"close 1006", encode_frame(WireFrame{8, close_payload(1006), false, true}), false, 1002},
        {"close 1014", encode_frame(WireFrame{8, close_payload(1014), false, true}), false, 1002},
        {"close 2000", encode_frame(WireFrame{8, close_payload(2000), false, true}), false, 1002},
        {"close 5000", encode_frame(WireFrame{8, close_payload(5000), false, true}), false, 1002},
        {"close without a code", encode_frame(WireFrame{8, "", false, true}), false, 1000},
        {"cut stream", "", true, 1006},
        {"masked frame", encode_frame(WireFrame{1, "masked", true, true}), false, 1006},
    };
    std::uint64_t channel = 0;
    for (const auto& c : cases) {
        ++channel;
        SCOPED_TRACE(c.name);
        LiveScript script;
        script.after = c.after;
        script.cut = c.cut;
        double_.set_script(script);
        const std::string id = open(channel);
        EXPECT_EQ(nth(channel, 2), closed_event(id, c.code));
        EXPECT_EQ(texts(channel)[0], open_event(id));
    }
    EXPECT_TRUE(app_.reported().empty());
}

TEST_F(LiveConnectionTest, APingIsAnsweredWithItsPong) {
    LiveScript script;
    script.after = encode_frame(WireFrame{9, "are you there", false, true});
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(double_.wait_for_frames(1));
    EXPECT_EQ(double_.frames()[0].opcode, 10);
    EXPECT_EQ(double_.frames()[0].payload, "are you there");
    EXPECT_TRUE(double_.frames()[0].masked);
    EXPECT_EQ(close(id, 1000), kNull);
    EXPECT_EQ(nth(1, 2), closed_event(id, 1000));
}

TEST_F(LiveConnectionTest, WhicheverBranchTheLoopLooksAtFirstTheOutcomeIsTheSame) {
    // Each branch first once: texts of the service arrive while the page's frames are written and
    // its texts wait for acknowledgement, then the page closes.
    const std::vector<LiveBranchOrder> orders{
        {LiveBranch::close, LiveBranch::deadline, LiveBranch::server, LiveBranch::outgoing},
        {LiveBranch::deadline, LiveBranch::server, LiveBranch::outgoing, LiveBranch::close},
        {LiveBranch::server, LiveBranch::outgoing, LiveBranch::close, LiveBranch::deadline},
        {LiveBranch::outgoing, LiveBranch::close, LiveBranch::deadline, LiveBranch::server},
    };
    std::string burst;
    for (int i = 1; i <= 40; ++i) burst += text_frame("t" + std::to_string(i));
    std::uint64_t channel = 0;
    for (const LiveBranchOrder& order : orders) {
        ++channel;
        SCOPED_TRACE(channel);
        service_->branch_order = [order] { return order; };
        LiveScript script;
        script.after = burst;
        script.echo = true;
        double_.set_script(script);
        const std::size_t frames_before = double_.frames().size();
        const std::string id = open(channel);
        // The first frame is queued while the connect runs: the loop finds it ready beside the
        // burst when it starts.
        for (const char* frame : {"a", "b", "c"}) {
            auto reply = start("live_send", args(id, R"("frame":")" + std::string(frame) + R"(")"));
            ASSERT_EQ(reply.wait_for(10s), std::future_status::ready) << frame;
            EXPECT_EQ(reply.get(), kNull);
        }
        ASSERT_TRUE(wait_texts(channel, 44));
        EXPECT_EQ(ack(id, 43), kNull);
        EXPECT_EQ(close(id, 4000, "done"), kNull);
        ASSERT_TRUE(wait_texts(channel, 45));

        std::vector<std::string> expected{open_event(id)};
        for (int i = 1; i <= 40; ++i) expected.push_back(text_event(id, i, "t" + std::to_string(i)));
        expected.push_back(text_event(id, 41, "a"));
        expected.push_back(text_event(id, 42, "b"));
        expected.push_back(text_event(id, 43, "c"));
        expected.push_back(closed_event(id, 4000, "done"));
        EXPECT_EQ(texts(channel), expected);
        const auto frames = double_.frames();
        ASSERT_EQ(frames.size(), frames_before + 3);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[frames_before + i].payload, std::string(1, static_cast<char>('a' + i)));
        EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
    }
}

TEST_F(LiveConnectionTest, AWriteTheServerDoesNotTakeEndsAfterTenSecondsOrAtARequestedClose) {
    struct Case {
        std::string name;
        std::optional<std::uint16_t> close;  // none: the write is left to run out of time
        std::uint16_t code;
    };
    const std::vector<Case> cases{{"ten seconds pass", std::nullopt, 1006}, {"the page closes", 4000, 4000}};
    LiveScript script;
    script.deaf = true;
    double_.set_script(script);
    std::uint64_t channel = 0;
    for (const auto& c : cases) {
        ++channel;
        SCOPED_TRACE(c.name);
        const std::string id = open(channel);
        ASSERT_TRUE(wait_texts(channel, 1));
        // Frames go out until one stays in the socket: the double reads nothing, so the kernel's
        // buffers fill up and the write in progress cannot end.
        const std::string frame(kLiveFrameLimit, 'w');
        std::optional<std::future<Reply>> stalled;
        for (int i = 0; i < 200 && !stalled; ++i) {
            auto reply = start("live_send", args(id, R"("frame":)" + Json::string(frame).text));
            if (reply.wait_for(1s) == std::future_status::ready) {
                ASSERT_EQ(reply.get(), kNull);
            } else {
                stalled.emplace(std::move(reply));
            }
        }
        ASSERT_TRUE(stalled);
        if (c.close) {
            EXPECT_EQ(close(id, *c.close), kNull);
        } else {
            clock_.advance(9s);
            app_.runtime().wait_idle();
            EXPECT_EQ(stalled->wait_for(50ms), std::future_status::timeout);
            EXPECT_EQ(texts(channel).size(), 1U);
            clock_.advance(1s);
        }
        ASSERT_EQ(stalled->wait_for(10s), std::future_status::ready);
        EXPECT_EQ(stalled->get(), failure(live_closed_error()));
        EXPECT_EQ(nth(channel, 2), closed_event(id, c.code));
        EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
    }
}

// --- The connection task ------------------------------------------------------------------------

TEST_F(LiveConnectionTest, ACloseBeforeTheTaskStartsEndsWith1001AndTheStoredReason) {
    HeldRuntime held(app_.runtime());
    const std::string id = open(1);
    EXPECT_EQ(close(id, 1000, "leaving"), kNull);
    held.release();
    EXPECT_EQ(nth(1, 1), closed_event(id, 1001, "leaving"));
    EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
}

TEST_F(LiveConnectionTest, ASignOutDuringTheConnectEndsWith4401AndNoOpenEvent) {
    LiveScript script;
    script.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(double_.wait_for_requests(1));
    sign_out();
    EXPECT_EQ(nth(1, 1), closed_event(id, 4401));
    EXPECT_EQ(texts(1).size(), 1U);
}

TEST_F(LiveConnectionTest, RefusedUpgradesGiveTheirCloseCodes) {
    const std::vector<std::pair<std::string, std::uint16_t>> cases{
        {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\n\r\n", 4401},
        {"HTTP/1.1 429 Too Many Requests\r\ncontent-length: 0\r\n\r\n", 1013},
        {"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n\r\n", 1013},
        {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", 1006},
    };
    std::uint64_t channel = 0;
    for (const auto& [answer, code] : cases) {
        ++channel;
        SCOPED_TRACE(answer);
        LiveScript script;
        script.answer = [answer = answer](const RecordedHead&) { return std::optional<std::string>(answer); };
        double_.set_script(script);
        const std::string id = open(channel);
        EXPECT_EQ(nth(channel, 1), closed_event(id, code));
        EXPECT_EQ(texts(channel).size(), 1U);
    }
}

TEST_F(LiveConnectionTest, AConnectWithoutAnAnswerForTenSecondsEndsWith1006) {
    LiveScript script;
    script.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(double_.wait_for_requests(1));
    clock_.advance(9s);
    app_.runtime().wait_idle();
    EXPECT_TRUE(texts(1).empty());
    clock_.advance(1s);
    EXPECT_EQ(nth(1, 1), closed_event(id, 1006));
}

TEST_F(LiveConnectionTest, AnAccountChangeSeenOnlyAtTheEndStillGives4401) {
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 1));
    {
        // A new session generation the change signal has not told anyone about yet.
        auto data = account_->lock();
        ++data->generation;
    }
    // The loop ends for its own reason: the close it was asked for.
    {
        auto pages = lock_live_pages(*service_);
        request_live_close(*(*pages)->connections.at(id), 1000);
    }
    EXPECT_EQ(nth(1, 2), closed_event(id, 4401));
}

TEST_F(LiveConnectionTest, AReloadEndsTheOldPagesConnectionSilentlyAndRemovesIt) {
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 1));
    reset_live_page(*service_, "main");
    EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
    app_.runtime().wait_idle();
    EXPECT_EQ(texts(1), std::vector<std::string>{open_event(id)});
}

TEST_F(LiveConnectionTest, FramesStillQueuedWhenTheTaskEndsAnswerClosed) {
    LiveScript script;
    script.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(double_.wait_for_requests(1));
    auto first = start("live_send", args(id, R"("frame":"one")"));
    auto second = start("live_send", args(id, R"("frame":"two")"));
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    sign_out();
    EXPECT_EQ(nth(1, 1), closed_event(id, 4401));
    EXPECT_EQ(first.get(), failure(live_closed_error()));
    EXPECT_EQ(second.get(), failure(live_closed_error()));
}

// --- The commands ---------------------------------------------------------------------------------

TEST_F(LiveConnectionTest, TheContextBelongsToTheMainWindowOnly) {
    EXPECT_EQ(call("live_context", "{}", "popup"), failure("denied", "This window cannot edit together."));
    const std::string answered = token();
    EXPECT_EQ(answered, (*lock_live_pages(*service_))->token);
}

TEST_F(LiveConnectionTest, OpeningChecksTheSessionTheAccountThePageAndTheLimit) {
    EXPECT_EQ(open_reply(1, "acc-2"), failure("wrong-account", "The signed-in account changed."));
    const std::string page = token();
    EXPECT_EQ(call("live_open", R"({"page":")" + page + R"(","expectedAccount":"acc-1","channel":{"channel":1}})", "popup"),
              failure(stale_page_error()));
    EXPECT_EQ(call("live_open", R"({"page":"old","expectedAccount":"acc-1","channel":{"channel":1}})"),
              failure(stale_page_error()));
    {
        HeldRuntime held(app_.runtime());
        const std::string first = open(1);
        open(2);
        EXPECT_EQ(close(first, 1000), kNull);  // closing, still registered
        EXPECT_EQ(open_reply(3), failure("busy", "The previous live connection is still closing."));
        EXPECT_EQ(connections(), 2U);
    }
    ASSERT_TRUE(wait_texts(1, 1));
    EXPECT_TRUE(wait_until([&] { return connections() == 1; }));
    EXPECT_TRUE(open_reply(3).ok);
    sign_out();
    EXPECT_EQ(open_reply(4), failure("signed-out", "Sign in to edit together."));
}

TEST_F(LiveConnectionTest, FramesAreBoundedInBytesAndEmptyOnesAreSent) {
    LiveScript script;
    script.echo = true;
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 1));
    EXPECT_EQ(send(id, std::string(kLiveFrameLimit, 'a')), kNull);
    EXPECT_EQ(send(id, std::string(kLiveFrameLimit + 1, 'a')), failure("invalid", "The live message is too large."));
    // 87,382 characters of three bytes each: fewer characters than the limit, more bytes.
    std::string wide;
    for (int i = 0; i < 87'382; ++i) wide += "\xea\xb0\x80";
    EXPECT_EQ(send(id, wide), failure("invalid", "The live message is too large."));
    EXPECT_EQ(send(id, ""), kNull);
    ASSERT_TRUE(double_.wait_for_frames(2));
    EXPECT_EQ(double_.frames()[0].payload.size(), kLiveFrameLimit);
    EXPECT_EQ(double_.frames()[1].payload, "");
    EXPECT_TRUE(double_.frames()[1].masked);
}

TEST_F(LiveConnectionTest, AFullBudgetOrQueueAnswersCatchingUp) {
    LiveScript script;
    script.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    double_.set_script(script);
    const Reply catching_up = failure("busy", "The live connection is catching up.");
    // The bytes of a connection's send budget still free.
    const auto budget = [&](const std::string& id) {
        auto pages = lock_live_pages(*service_);
        return (*pages)->connections.at(id)->outgoing->budget_left();
    };
    const std::string big = open(1);
    std::vector<std::future<Reply>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(start("live_send", args(big, R"("frame":")" + std::string(kLiveFrameLimit, 'b') + R"(")")));
    ASSERT_TRUE(wait_until([&] { return budget(big) == 0; }));
    EXPECT_EQ(send(big, "x"), catching_up);  // 1,048,576 bytes queued
    const std::string many = open(2);
    for (std::size_t i = 0; i < kLiveOutgoingFrames; ++i) waiting.push_back(start("live_send", args(many, R"("frame":"m")")));
    ASSERT_TRUE(wait_until([&] { return budget(many) == kLiveSendBudget - kLiveOutgoingFrames; }));
    EXPECT_EQ(send(many, ""), catching_up);  // 64 frames queued; an empty one takes no budget
    EXPECT_EQ(close(big, 1000), kNull);
    EXPECT_EQ(close(many, 1000), kNull);
    for (auto& reply : waiting) EXPECT_EQ(reply.get(), failure(live_closed_error()));
}

TEST_F(LiveConnectionTest, AChangedSessionEndsTheConnectionAndItsCommandsAnswerClosed) {
    const std::string id = open(1);
    sign_in("acc-2");
    // The connect may or may not have finished when the session changes, so an open event may come
    // first; the connection's last event is its closed one.
    ASSERT_TRUE(wait_until([&] {
        const auto all = texts(1);
        return !all.empty() && all.back() == closed_event(id, 4401);
    }));
    // The closed event goes out before the record leaves the map; until then the commands answer
    // "cancelled" for the changed session.
    ASSERT_TRUE(wait_until([&] { return connections() == 0; }));
    EXPECT_EQ(send(id, "x"), failure(live_closed_error()));
    EXPECT_EQ(ack(id, 1), failure(live_closed_error()));
}

TEST_F(LiveConnectionTest, CommandsAnswerCancelledWhileTheConnectionOfAChangedSessionIsStillRegistered) {
    // The session changes and the change signal has not told the connection's task yet: its loop
    // waits on the double with the record registered, and the commands find the record but not the
    // session they were opened for. Once told, the task removes the record: "closed".
    struct Case {
        std::string name;
        std::string account;
    };
    const std::vector<Case> cases{{"another account", "acc-2"}, {"another session of the same account", "acc-1"}};
    const Reply cancelled = failure("cancelled", "The signed-in account changed.");
    LiveScript script;
    script.after = text_frame("relayed");
    script.echo = true;
    double_.set_script(script);
    std::uint64_t channel = 0;
    for (const auto& c : cases) {
        ++channel;
        SCOPED_TRACE(c.name);
        sign_in("acc-1");
        const std::size_t frames_before = double_.frames().size();
        const std::string id = open(channel);
        ASSERT_TRUE(wait_texts(channel, 2));
        {
            auto data = account_->lock();
            data->session = account::SavedSession{"token-fedcba9876543210", {c.account, "ann@example.com", "Ann"}};
            ++data->generation;
        }
        EXPECT_EQ(send(id, "x"), cancelled);
        EXPECT_EQ(ack(id, 1), cancelled);
        EXPECT_EQ(connections(), 1U);
        {
            // The relayed text is still waiting for its acknowledgement.
            auto pages = lock_live_pages(*service_);
            const auto found = (*pages)->connections.find(id);
            ASSERT_NE(found, (*pages)->connections.end());
            EXPECT_EQ(found->second->credits.lock_ignoring_poison()->pending.size(), 1U);
        }
        {
            auto data = account_->lock();
            account_->advance_generation(*data);
        }
        EXPECT_EQ(nth(channel, 3), closed_event(id, 4401));
        EXPECT_TRUE(wait_until([&] { return connections() == 0; }));
        EXPECT_EQ(send(id, "x"), failure(live_closed_error()));
        EXPECT_EQ(ack(id, 1), failure(live_closed_error()));
        EXPECT_EQ(double_.frames().size(), frames_before);  // nothing was written
    }
}

TEST_F(LiveConnectionTest, AcknowledgementsMustNameARelayedText) {
    LiveScript script;
    script.after = text_frame("a") + text_frame("b");
    double_.set_script(script);
    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 3));
    const Reply invalid = failure("invalid", "The live acknowledgement is invalid.");
    EXPECT_EQ(ack(id, 0), invalid);
    EXPECT_EQ(ack(id, 3), invalid);
    EXPECT_EQ(ack(id, 1), kNull);
    EXPECT_EQ(ack(id, 1), kNull);  // again: nothing changes
    {
        auto pages = lock_live_pages(*service_);
        auto credits = (*pages)->connections.at(id)->credits.lock_ignoring_poison();
        EXPECT_EQ(credits->pending.size(), 1U);
        EXPECT_EQ(credits->in_flight, 1U);
    }
    EXPECT_EQ(ack(id, 2), kNull);
    {
        auto pages = lock_live_pages(*service_);
        auto credits = (*pages)->connections.at(id)->credits.lock_ignoring_poison();
        EXPECT_TRUE(credits->pending.empty());
        EXPECT_EQ(credits->in_flight, 0U);
    }
    EXPECT_EQ(call("live_ack", args(id, R"("sequence":-1)")).ok, false);
    EXPECT_EQ(ack("unknown", 1), failure(live_closed_error()));
}

TEST_F(LiveConnectionTest, CloseRequestsAreCheckedAndOnlyTheFirstCounts) {
    const Reply invalid = failure("invalid", "The live close request is invalid.");
    for (const std::uint16_t code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000, 65535}) {
        EXPECT_EQ(close("any", code), invalid) << code;
    }
    EXPECT_EQ(close("any", 1000, std::string(124, 'r')), invalid);
    // A reason of 124 bytes in fewer characters is refused too.
    EXPECT_EQ(close("any", 1000, std::string(40, 'r') + "\xea\xb0\x80" + std::string(81, 'r')), invalid);
    for (const std::uint16_t code : {1000, 1014, 3000, 4999}) {
        EXPECT_EQ(close("unknown", code, std::string(123, 'r')), kNull) << code;
    }
    EXPECT_FALSE(call("live_close", args("any", R"("code":65536,"reason":"")")).ok);

    const std::string id = open(1);
    ASSERT_TRUE(wait_texts(1, 1));
    EXPECT_EQ(close(id, 4000, "first"), kNull);
    EXPECT_EQ(close(id, 1000, "second"), kNull);
    EXPECT_EQ(nth(1, 2), closed_event(id, 4000, "first"));
    EXPECT_EQ(call("live_close", R"({"page":"old","connection":")" + id + R"(","code":1000,"reason":""})"),
              failure(stale_page_error()));
}

TEST(LiveCommandsUnavailable, EveryCommandAnswersTheErrorThatKeptLiveEditingFromStarting) {
    ManualClock clock;
    FakeApp app(clock);
    app.states().manage(std::make_shared<Online>(Online{nullptr, AccountErrorKind::invalid_response}));
    register_live_service(app, LiveSetup{"http://127.0.0.1:9", {}});
    CommandTable table;
    register_live_commands(table);
    Dispatcher dispatcher(app, table);
    const Reply stored = failure(account_command_error(AccountErrorKind::invalid_response));
    EXPECT_EQ(invoke(dispatcher, "live_context", "{}", "popup"), stored);
    EXPECT_EQ(invoke(dispatcher, "live_open", R"({"page":"p","expectedAccount":"a","channel":{"channel":1}})"), stored);
    EXPECT_EQ(invoke(dispatcher, "live_send", R"({"page":"p","connection":"c","frame":"f"})"), stored);
    EXPECT_EQ(invoke(dispatcher, "live_ack", R"({"page":"p","connection":"c","sequence":1})"), stored);
    EXPECT_EQ(invoke(dispatcher, "live_close", R"({"page":"p","connection":"c","code":1000,"reason":""})"), stored);
}

TEST(LiveEventJson, ATextEventIsWrittenIntoOneBufferOfItsExactSize) {
    struct Case {
        std::uint64_t sequence;
        std::string data;
        std::string written;
    };
    const std::vector<Case> cases{
        {1, "", R"({"connection":"c-1","kind":"text","sequence":1,"data":""})"},
        {18446744073709551615U, R"({"op":"set","value":"a\b"})",
         R"({"connection":"c-1","kind":"text","sequence":18446744073709551615,"data":"{\"op\":\"set\",\"value\":\"a\\b\"}"})"},
        {42, std::string(100, 'x') + "\n\x01",
         R"({"connection":"c-1","kind":"text","sequence":42,"data":")" + std::string(100, 'x') + R"(\n\u0001"})"},
    };
    for (const auto& c : cases) {
        const std::string event = live_event_json(LiveEvent{"c-1", LiveEvent::Text{c.sequence, c.data}});
        EXPECT_EQ(event, c.written);
        EXPECT_EQ(event.capacity(), event.size()) << c.written;
    }
}

TEST(LiveChannelArgument, TakesAChannelNumberFromOneTo2Pow53Minus1) {
    const auto decode = [](std::string_view text) { return ArgDecoder<PageChannel>::decode(read_arguments(text).object["c"]); };
    EXPECT_EQ(decode(R"({"c":{"channel":1}})")->id, 1U);
    EXPECT_EQ(decode(R"({"c":{"channel":9007199254740991}})")->id, 9007199254740991U);
    for (const auto* bad : {R"({"c":{"channel":0}})", R"({"c":{"channel":9007199254740992}})", R"({"c":{"channel":-1}})",
                            R"({"c":{"channel":1.5}})", R"({"c":{"channel":"1"}})", R"({"c":{}})", R"({"c":7})",
                            R"({"c":{"channel":1,"other":2}})"}) {
        EXPECT_FALSE(decode(bad)) << bad;
    }
    EXPECT_FALSE(ArgDecoder<std::uint16_t>::decode(read_arguments(R"({"c":65536})").object["c"]));
    EXPECT_EQ(*ArgDecoder<std::uint16_t>::decode(read_arguments(R"({"c":65535})").object["c"]), 65535);
    EXPECT_FALSE(ArgDecoder<std::uint64_t>::decode(read_arguments(R"({"c":-1})").object["c"]));
    EXPECT_EQ(*ArgDecoder<std::uint64_t>::decode(read_arguments(R"({"c":18446744073709551615})").object["c"]),
              18446744073709551615U);
}

}  // namespace
}  // namespace fernwick::testing
