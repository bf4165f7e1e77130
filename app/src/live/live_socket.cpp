#include "fernwick/live/live_socket.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <limits>
#include <random>

namespace fernwick {

namespace {

namespace websocket = boost::beast::websocket;
using ErrorCode = boost::system::error_code;

}  // namespace

LiveBranchOrder random_live_branch_order() {
    thread_local std::minstd_rand random(std::random_device{}());
    LiveBranchOrder order{LiveBranch::close, LiveBranch::deadline, LiveBranch::server, LiveBranch::outgoing};
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

std::uint16_t received_close_code(std::uint16_t code) {
    if (code == 0) return 1000;
    const bool kept = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
    return kept ? code : 1002;
}

std::expected<void, CommandError> relay_live_event(LiveShared& service, std::string_view page,
                                                   std::string_view connection, const AccountBinding& binding,
                                                   decltype(LiveEvent::kind) event) {
    if (!binding.account) return std::unexpected(live_closed_error());
    auto data = binding.account->lock();
    const account::SessionHandle session{binding.account_id, binding.account, binding.generation};
    if (auto same = account::require_same_account(session, *data); !same) return std::unexpected(same.error());
    auto pages = lock_live_pages(service);
    if (!pages) return std::unexpected(live_closed_error());
    if (auto checked = check_live_page(**pages, "main", page); !checked) return std::unexpected(checked.error());
    auto record = find_live_connection(**pages, page, connection);
    if (!record) return std::unexpected(record.error());
    if (close_requested(**record)) return std::unexpected(live_closed_error());
    if (!(*record)->events(LiveEvent{std::string(connection), std::move(event)})) {
        return std::unexpected(live_closed_error());
    }
    return {};
}

namespace {

// One running socket loop. Every member is touched on the socket's strand only; the waits of the
// toolkit call back on the runtime and hand over to the strand.
class SocketLoop : public std::enable_shared_from_this<SocketLoop> {
public:
    SocketLoop(std::unique_ptr<LiveSocket> socket, LiveLoopInputs inputs, std::function<void(std::uint16_t)> done)
        : socket_(std::move(socket)),
          inputs_(std::move(inputs)),
          done_(std::move(done)),
          runtime_(inputs_.service->http->runtime()),
          close_(inputs_.record->close.subscribe()) {}

    void start() {
        on_strand([](SocketLoop& self) { self.begin(); });
    }
    // The loop is dropped: it ends without a code.
    void stop() {
        on_strand([](SocketLoop& self) {
            self.done_ = nullptr;
            self.finish(1001);
        });
    }

private:
    template <class Step>
    void on_strand(Step step) {
        boost::asio::post(socket_->get_executor(), [self = shared_from_this(), step = std::move(step)] { step(*self); });
    }
    // From a task of the runtime (never from inside the loop): runs the step on the strand in
    // place when the strand is free, without a second trip through the workers' queue.
    template <class Step>
    void from_task(Step step) {
        boost::asio::dispatch(socket_->get_executor(),
                              [self = shared_from_this(), step = std::move(step)] { step(*self); });
    }
    // A callback for a toolkit wait (it runs as a task of the runtime): looks again on the
    // strand, unless the loop is gone.
    std::function<void()> wake(bool SocketLoop::*armed) {
        return [weak = weak_from_this(), armed] {
            if (const auto self = weak.lock()) {
                self->from_task([armed](SocketLoop& loop) {
                    loop.*armed = false;
                    loop.pump();
                });
            }
        };
    }

    void begin() {
        if (const auto code = close_.read()) return finish(*code);
        if (!inputs_.still_current()) return finish(1001);
        if (!relay(LiveEvent::Open{std::string(kLiveProtocol)})) return finish(1001);
        socket_->next_layer().watch_writes([weak = weak_from_this()](bool writing) {
            if (const auto self = weak.lock()) self->watch_write(writing);
        });
        pump();
    }

    bool relay(decltype(LiveEvent::kind) event) {
        return relay_live_event(*inputs_.service, inputs_.page, inputs_.connection, *inputs_.binding,
                                std::move(event))
            .has_value();
    }

    // Every write to the connection, Beast's pongs included, must end within 10 s.
    void watch_write(bool writing) {
        Clock& clock = runtime_.clock();
        if (write_timer_) clock.cancel(*write_timer_);
        write_timer_.reset();
        if (!writing || ended_) return;
        write_timer_ = clock.call_after(kLiveWriteDeadline, [weak = weak_from_this(), serial = ++write_serial_] {
            if (const auto self = weak.lock()) {
                self->on_strand([serial](SocketLoop& loop) {
                    if (loop.write_serial_ == serial && loop.write_timer_) loop.finish(1006);
                });
            }
        });
    }

    std::optional<SteadyTime> credit_deadline() {
        auto credits = inputs_.record->credits.lock_ignoring_poison();
        return credits->deadline();
    }

    // Looks at the branches in this wait's order and takes the first that is ready; when none
    // is, waits for all of them.
    void pump() {
        if (ended_) return;
        for (const LiveBranch branch : inputs_.order()) {
            switch (branch) {
                case LiveBranch::close:
                    if (close_.has_changed() || close_.closed()) {
                        const auto code = close_.read();
                        return finish(code ? *code : 1001);
                    }
                    break;
                case LiveBranch::deadline:
                    if (const auto deadline = credit_deadline(); deadline && *deadline <= runtime_.clock().now()) {
                        return finish(1013);
                    }
                    break;
                case LiveBranch::server:
                    if (!writing_ && received_) return on_server_message();
                    break;
                case LiveBranch::outgoing:
                    if (!writing_) {
                        if (auto frame = inputs_.record->outgoing->try_take()) return on_frame(std::move(*frame));
                    }
                    break;
            }
        }
        arm();
    }

    void arm() {
        if (!close_armed_) {
            close_armed_ = true;
            const auto woken = wake(&SocketLoop::close_armed_);
            close_wait_ = close_.changed(runtime_, [woken](bool) { woken(); });
        }
        if (const auto deadline = credit_deadline(); deadline != armed_deadline_) {
            Clock& clock = runtime_.clock();
            if (deadline_timer_) clock.cancel(*deadline_timer_);
            deadline_timer_.reset();
            armed_deadline_ = deadline;
            if (deadline) {
                // Texts acknowledged meanwhile move the deadline on: the next look arms it again.
                // The timer is set at the deadline itself: a delay measured from a reading of the
                // clock would move the deadline on by however far the clock went meanwhile.
                deadline_timer_ = clock.call_at(*deadline, [weak = weak_from_this()] {
                    if (const auto self = weak.lock()) {
                        self->on_strand([](SocketLoop& loop) {
                            loop.deadline_timer_.reset();
                            loop.armed_deadline_.reset();
                            loop.pump();
                        });
                    }
                });
                // The deadline may have passed since pump looked; a manual clock fires a timer set
                // in its past only when it next moves, so the loop looks again.
                if (*deadline <= clock.now()) on_strand([](SocketLoop& loop) { loop.pump(); });
            }
        }
        // No message of the server is read while a frame is being written.
        if (!reading_ && !received_ && !writing_) {
            reading_ = true;
            socket_->async_read(buffer_, [self = shared_from_this()](ErrorCode error, std::size_t) {
                self->reading_ = false;
                if (self->ended_) return;
                self->received_ = error;
                self->pump();
            });
        }
        if (!writing_ && !outgoing_armed_) {
            outgoing_armed_ = true;
            outgoing_wait_ = inputs_.record->outgoing->arrivals().wait(runtime_, wake(&SocketLoop::outgoing_armed_));
        }
    }

    void on_server_message() {
        const ErrorCode error = *received_;
        received_.reset();
        if (error == websocket::error::closed) return finish(received_close_code(socket_->reason().code));
        if (error == websocket::error::message_too_big) return finish(1009);
        if (error == websocket::error::bad_close_code) return finish(1002);
        if (error) return finish(1006);
        if (socket_->got_binary()) return finish(1003);
        const std::uint64_t length = buffer_.size();
        std::uint64_t sequence = 0;
        {
            auto credits = inputs_.record->credits.lock_ignoring_poison();
            if (credits->pending.size() >= kLivePendingTexts || length > kLivePendingBytes - credits->in_flight ||
                credits->last_sequence == std::numeric_limits<std::uint64_t>::max()) {
                return finish(1013);
            }
            sequence = ++credits->last_sequence;
            credits->in_flight += length;
            credits->pending.push_back(PendingText{sequence, length, runtime_.clock().now()});
        }
        std::string data = boost::beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (!relay(LiveEvent::Text{sequence, std::move(data)})) return finish(1001);
        pump();
    }

    void on_frame(OutgoingFrame frame) {
        if (!inputs_.still_current()) return finish(1001);  // the frame goes unanswered
        writing_ = true;
        frame_.emplace(std::move(frame));
        frame_timer_ = runtime_.clock().call_after(kLiveWriteDeadline, [weak = weak_from_this(), serial = ++frame_serial_] {
            if (const auto self = weak.lock()) {
                self->on_strand([serial](SocketLoop& loop) {
                    if (loop.writing_ && loop.frame_serial_ == serial) loop.finish(1006);
                });
            }
        });
        socket_->text(true);
        socket_->async_write(boost::asio::buffer(frame_->text), [self = shared_from_this()](ErrorCode error, std::size_t) {
            if (self->ended_) return;
            self->runtime_.clock().cancel(*self->frame_timer_);
            self->frame_timer_.reset();
            if (error) return self->finish(1006);
            self->frame_->done.send({});
            self->frame_.reset();
            self->writing_ = false;
            self->pump();
        });
        pump();  // the close signal and the credit deadline still end the loop while it writes
    }

    void finish(std::uint16_t code) {
        if (ended_) return;
        ended_ = true;
        Clock& clock = runtime_.clock();
        for (auto* timer : {&deadline_timer_, &frame_timer_, &write_timer_}) {
            if (*timer) clock.cancel(**timer);
            timer->reset();
        }
        close_wait_.cancel();
        outgoing_wait_.cancel();
        if (frame_) frame_->done.send(std::unexpected(LiveError::closed));
        frame_.reset();
        socket_->next_layer().watch_writes(nullptr);
        socket_->next_layer().close();
        if (auto done = std::exchange(done_, nullptr)) done(code);
    }

    std::unique_ptr<LiveSocket> socket_;
    LiveLoopInputs inputs_;
    std::function<void(std::uint16_t)> done_;
    Runtime& runtime_;
    Watched<std::optional<std::uint16_t>>::Subscriber close_;
    boost::beast::flat_buffer buffer_;

    bool ended_ = false;
    bool reading_ = false;
    std::optional<ErrorCode> received_;  // a read that ended and is not handled yet
    bool writing_ = false;
    std::optional<OutgoingFrame> frame_;

    bool close_armed_ = false;
    WaitHandle close_wait_;
    bool outgoing_armed_ = false;
    WaitHandle outgoing_wait_;
    std::optional<SteadyTime> armed_deadline_;
    std::optional<Clock::TimerId> deadline_timer_;
    std::optional<Clock::TimerId> frame_timer_;
    std::optional<Clock::TimerId> write_timer_;
    std::uint64_t write_serial_ = 0;
    std::uint64_t frame_serial_ = 0;
};

}  // namespace

WaitHandle serve_live_socket(std::unique_ptr<LiveSocket> socket, LiveLoopInputs inputs,
                             std::function<void(std::uint16_t code)> done) {
    auto loop = std::make_shared<SocketLoop>(std::move(socket), std::move(inputs), std::move(done));
    loop->start();
    return WaitHandle([loop] { loop->stop(); });
}

namespace {

// One connection's task, on a strand of its own.
class ConnectionTask : public std::enable_shared_from_this<ConnectionTask> {
public:
    explicit ConnectionTask(LiveTaskInputs inputs)
        : inputs_(std::move(inputs)),
          runtime_(inputs_.service->http->runtime()),
          strand_(boost::asio::make_strand(runtime_.io_context())),
          account_(inputs_.binding->changes),
          close_(inputs_.record->close.subscribe()) {}

    void start() {
        self_ = shared_from_this();  // held until the end step: nobody else keeps the task
        on_strand([](ConnectionTask& task) {
            if (!task.inputs_.still_current()) return task.end(1001);
            // The connect reports from its own strand, never from inside this step: the result
            // is taken in place when the task's strand is free.
            task.connect_ = connect_live_socket(
                task.inputs_.service->http, task.inputs_.bearer,
                [weak = task.weak_from_this()](std::expected<std::unique_ptr<LiveSocket>, ConnectFailure> result) {
                    if (const auto self = weak.lock()) {
                        self->from_task([result = std::make_shared<decltype(result)>(std::move(result))](
                                            ConnectionTask& task) mutable {
                            task.connected_ = std::move(*result);
                            task.look();
                        });
                    }
                });
            task.look();
        });
    }

private:
    template <class Step>
    void on_strand(Step step) {
        boost::asio::post(strand_, [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
    }
    // From a task of the runtime (never from inside the task): runs the step on the strand in
    // place when the strand is free.
    template <class Step>
    void from_task(Step step) {
        boost::asio::dispatch(strand_,
                              [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
    }
    // A callback for a toolkit wait (it runs as a task of the runtime).
    std::function<void()> wake(bool ConnectionTask::*armed) {
        return [weak = weak_from_this(), armed] {
            if (const auto self = weak.lock()) {
                self->from_task([armed](ConnectionTask& task) {
                    task.*armed = false;
                    task.look();
                });
            }
        };
    }

    // The account change signal first, then the close signal, then the connect or the loop.
    void look() {
        if (ended_) return;
        if (account_.has_changed() || account_.closed()) return end(4401);
        if (!loop_started_) {
            if (close_.has_changed() || close_.closed()) {
                const auto code = close_.read();
                if (code) return end(*code);
                if (close_.closed()) return end(1001);
            }
            if (connected_) {
                if (!*connected_) {
                    switch (connected_->error()) {
                        case ConnectFailure::unauthorized:
                            return end(4401);
                        case ConnectFailure::retry_later:
                            return end(1013);
                        case ConnectFailure::failed:
                            return end(1006);
                    }
                }
                return serve(std::move(**connected_));
            }
        } else if (loop_code_) {
            return end(*loop_code_);
        }
        if (!account_armed_) {
            account_armed_ = true;
            const auto woken = wake(&ConnectionTask::account_armed_);
            account_wait_ = account_.changed(runtime_, [woken](bool) { woken(); });
        }
        if (!loop_started_ && !close_armed_) {
            close_armed_ = true;
            const auto woken = wake(&ConnectionTask::close_armed_);
            close_wait_ = close_.changed(runtime_, [woken](bool) { woken(); });
        }
    }

    void serve(std::unique_ptr<LiveSocket> socket) {
        loop_started_ = true;
        connected_.reset();
        connect_.detach();
        close_wait_.cancel();
        LiveLoopInputs loop{inputs_.service, inputs_.page,          inputs_.connection,
                            inputs_.binding, inputs_.record,        inputs_.still_current,
                            inputs_.order};
        loop_ = serve_live_socket(std::move(socket), std::move(loop), [weak = weak_from_this()](std::uint16_t code) {
            if (const auto self = weak.lock()) {
                self->on_strand([code](ConnectionTask& task) {
                    task.loop_code_ = code;
                    task.look();
                });
            }
        });
        look();
    }

    void end(std::uint16_t code) {
        if (ended_) return;
        ended_ = true;
        connect_.cancel();
        loop_.cancel();
        account_wait_.cancel();
        close_wait_.cancel();
        connected_.reset();
        // Frames still queued are dropped: their live_send answers "closed".
        inputs_.record->outgoing->close();
        const AccountBinding& binding = *inputs_.binding;
        {
            auto data = binding.account->lock();
            const account::SessionHandle session{binding.account_id, binding.account, binding.generation};
            if (!account::require_same_account(session, *data)) code = 4401;
        }
        std::shared_ptr<LiveConnection> removed;
        {
            // The record leaves the map even under a poisoned lock; only the event is skipped.
            auto locked = lock_live_pages(*inputs_.service);
            const bool poisoned = !locked;
            auto pages = locked ? std::move(*locked) : inputs_.service->pages.lock_ignoring_poison();
            const auto found = pages->connections.find(inputs_.connection);
            if (found != pages->connections.end()) {
                removed = std::move(found->second);
                pages->connections.erase(found);
                if (!poisoned && inputs_.page == pages->token) {
                    removed->events(
                        LiveEvent{inputs_.connection, LiveEvent::Closed{code, removed->close_reason}});
                }
            }
        }
        removed.reset();
        inputs_.record.reset();
        self_.reset();
    }

    std::shared_ptr<ConnectionTask> self_;
    LiveTaskInputs inputs_;
    Runtime& runtime_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    Watched<std::uint64_t>::Subscriber account_;
    Watched<std::optional<std::uint16_t>>::Subscriber close_;

    bool ended_ = false;
    WaitHandle connect_;
    std::optional<std::expected<std::unique_ptr<LiveSocket>, ConnectFailure>> connected_;
    bool loop_started_ = false;
    WaitHandle loop_;
    std::optional<std::uint16_t> loop_code_;
    bool account_armed_ = false;
    WaitHandle account_wait_;
    bool close_armed_ = false;
    WaitHandle close_wait_;
};

}  // namespace

void run_live_connection(LiveTaskInputs inputs) { std::make_shared<ConnectionTask>(std::move(inputs))->start(); }

}  // namespace fernwick
