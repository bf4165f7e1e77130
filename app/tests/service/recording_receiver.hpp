// An HttpReceiver for tests: keeps the head, the body and the end, and lets the test wait (in
// real time, bounded) for them; it can stop the request at the head or at the first body piece.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "fernwick/service/http_client.hpp"

namespace fernwick::testing {

class RecordingReceiver final : public service::HttpReceiver {
public:
    enum class StopAt { never, head, first_piece };

    explicit RecordingReceiver(StopAt stop_at = StopAt::never) : stop_at_(stop_at) {}

    bool on_head(const service::HttpHead& head) override {
        std::lock_guard lock(mutex_);
        head_ = head;
        changed_.notify_all();
        return stop_at_ != StopAt::head;
    }
    bool on_body(std::string_view piece) override {
        std::lock_guard lock(mutex_);
        body_.append(piece);
        changed_.notify_all();
        return stop_at_ != StopAt::first_piece;
    }
    void on_end(service::HttpEnd end) override {
        std::lock_guard lock(mutex_);
        end_ = end;
        changed_.notify_all();
    }

    // The end, waiting for it; not_connected with a failed expectation when none comes.
    service::HttpEnd wait_end(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return end_.has_value(); })) {
            ADD_FAILURE() << "the request did not end";
            return service::HttpEnd::not_connected;
        }
        return *end_;
    }
    bool wait_body_size(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return body_.size() >= size; });
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return end_.has_value();
    }
    service::HttpHead head() {
        std::lock_guard lock(mutex_);
        return head_.value_or(service::HttpHead{});
    }
    std::string body() {
        std::lock_guard lock(mutex_);
        return body_;
    }

private:
    StopAt stop_at_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<service::HttpHead> head_;
    std::string body_;
    std::optional<service::HttpEnd> end_;
};

}  // namespace fernwick::testing
