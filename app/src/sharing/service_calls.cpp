/*
 * Sends requests to the sharing service and hands the answer, or its error, to the caller's
 * callback. The three call functions follow one path: a CallKeeper shared with the callback owns
 * the running call, and the callback frees it before passing the result on. ordered_answer and
 * answer_text are a pair that carries ready-written text inside a json::Value and takes it out
 * again.
 */
#include "fernwick/sharing/service_calls.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

// Keeps a request to the service alive until its answer has come, whichever happens first.
class CallKeeper {
public:
    void keep(account::SharingCall call) {
        std::lock_guard lock(mutex_);
        // The answer may come before the call is handed over here. Then answered_ is already true
        // and the call is not stored, since nothing would come later to free it.
        if (!answered_) call_ = std::move(call);
    }
    // Called with the answer; the call is let go after the lock is released.
    void answered() {
        // Locals are destroyed in reverse order, so declaring ended before lock means the mutex is
        // free when the call's destructor runs.
        std::optional<account::SharingCall> ended;
        std::lock_guard lock(mutex_);
        answered_ = true;
        ended.swap(call_);
    }

private:
    std::mutex mutex_;
    bool answered_ = false;
    std::optional<account::SharingCall> call_;
};

// The subtype that marks a binary value as written answer text.
constexpr std::uint64_t kAnswerTextSubtype = 0x46;

}  // namespace

void call_sharing_service(const account::SessionHandle& session, std::string_view path, account::SharingBody body,
                          ValueDone done) {
    auto keeper = std::make_shared<CallKeeper>();
    keeper->keep(account::send_sharing_request<json::Value>(
        session, path, std::move(body),
        [keeper, done = std::move(done)](std::expected<account::SharingAnswer<json::Value>, CommandError> answer) {
            // The callback holds the keeper and the keeper holds the call. Clearing it first, on
            // success and failure alike, keeps the two from holding each other for good.
            keeper->answered();
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            done(std::move(answer->value));
        }));
}

void call_sharing_text(const account::SessionHandle& session, std::string_view path, account::SharingBody body,
                       account::SharingReader read, account::SharingTextDone done) {
    auto keeper = std::make_shared<CallKeeper>();
    keeper->keep(account::send_sharing_text(
        session, path, std::move(body), std::move(read),
        [keeper, done = std::move(done)](std::expected<std::string, CommandError> text) {
            keeper->answered();
            done(std::move(text));
        }));
}

void call_sharing_wire(const account::SessionHandle& session, std::string_view path, json::Value body,
                       WireDone done) {
    auto keeper = std::make_shared<CallKeeper>();
    keeper->keep(account::send_sharing_json(
        session, path, std::move(body),
        [keeper, done = std::move(done)](std::expected<account::SharingAnswer<account::Wire>, CommandError> answer) {
            keeper->answered();
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            done(std::move(answer->value));
        }));
}

json::Value ordered_answer(std::string text) {
    return json::Value::binary(json::Value::binary_t::container_type(text.begin(), text.end()), kAnswerTextSubtype);
}

std::optional<std::string> answer_text(const json::Value& value) {
    // Both the binary type and the subtype must match, so an ordinary JSON string gives nullopt
    // and is not mistaken for written text.
    if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != kAnswerTextSubtype) {
        return std::nullopt;
    }
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace fernwick::sharing
