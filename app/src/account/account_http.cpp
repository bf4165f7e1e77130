/*
 * Sends the account service's session lookup and sign-out as authorised requests and turns each
 * answer into an account, a plain success or one error kind. The status, the declared length and
 * the running body size are checked while the answer arrives, so a refusal is settled before a
 * body is parsed. A complete body is parsed at the end and the outcome is spawned on the runtime,
 * where the callback wrapped by the sending function judges what the status and body mean for its
 * own request. The returned AuthCall wraps the client's handle for the request.
 */
#include "fernwick/account/account_http.hpp"

#include <memory>
#include <optional>

namespace fernwick::account {

namespace json = fernwick_core::json;
using service::HttpEnd;
using service::HttpHead;

namespace {

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// Reads one auth answer as the head and body arrive, and hands its outcome to the runtime.
class AuthAnswerReader final : public service::HttpReceiver {
public:
    // Keeps a reference to the runtime, which therefore has to outlive the reader. The callback is
    // owned here until on_end moves it out.
    AuthAnswerReader(Runtime& runtime, AuthAnswerDone done) : runtime_(runtime), done_(std::move(done)) {}

    // Statuses that decide the outcome alone are refused before the length is looked at, so a 503
    // with a huge body reports server rather than invalid_response. Others, such as 200 or 404, go
    // on to the body. A missing content length passes here and is bounded by on_body instead.
    bool on_head(const HttpHead& head) override {
        status_ = head.status;
        if (head.status == 401) return refuse(AccountErrorKind::unauthorized);
        if (head.status == 429) return refuse(AccountErrorKind::rate_limited);
        if (head.status == 403 || (head.status >= 500 && head.status <= 599)) return refuse(AccountErrorKind::server);
        if (const auto length = head.content_length(); length && *length > kAuthAnswerLimit) {
            return refuse(AccountErrorKind::invalid_response);
        }
        return true;
    }

    bool on_body(std::string_view piece) override {
        // Tested before appending, so body_ stays within the limit; a body of exactly
        // kAuthAnswerLimit bytes is accepted.
        if (body_.size() + piece.size() > kAuthAnswerLimit) return refuse(AccountErrorKind::invalid_response);
        body_.append(piece);
        return true;
    }

    // Moves done_ and body_ out, so it relies on being called once per request.
    void on_end(HttpEnd end) override {
        std::expected<AuthAnswer, AccountErrorKind> outcome = std::unexpected(AccountErrorKind::offline);
        // A recorded refusal comes first, because it says more than the way the transfer ended.
        // With neither a refusal nor a complete end, the outcome stays offline.
        if (refused_) {
            outcome = std::unexpected(*refused_);
        } else if (end == HttpEnd::complete) {
            auto value = json::parse_value(body_);
            // The same unparsable page means different things by status: with 200 it gives
            // invalid_response, with 404 it gives server.
            if (!value) {
                outcome = std::unexpected(is_success(status_) ? AccountErrorKind::invalid_response
                                                              : AccountErrorKind::server);
            } else {
                // A parsed body is passed on whatever its status, for instance a 404 with a JSON
                // body, so receivers of an AuthAnswer must check the status themselves. The text
                // travels with the value because session_user reads it a second time.
                outcome = AuthAnswer{status_, std::move(*value), std::move(body_)};
            }
        }
        // The callback runs as a spawned task, not inside the client's call to on_end.
        runtime_.spawn([done = std::move(done_), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    }

private:
    // Records the reason and returns false, so on_head and on_body can pass both on in one
    // statement.
    bool refuse(AccountErrorKind kind) {
        refused_ = kind;
        return false;
    }

    Runtime& runtime_;
    AuthAnswerDone done_;
    std::uint16_t status_ = 0;
    std::string body_;
    std::optional<AccountErrorKind> refused_;
};

service::HttpRequest authorised(std::string method, std::string url, std::string_view token) {
    service::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"authorization", "Bearer " + std::string(token), true});
    return request;
}

// The "user" member of a get-session body, read by the account rules.
std::expected<AccountView, AccountErrorKind> session_user(const AuthAnswer& answer) {
    // A JSON null is a readable answer that carries no session, so it counts as unauthorized and
    // not as a malformed body.
    if (answer.body.is_null()) return std::unexpected(AccountErrorKind::unauthorized);
    if (!answer.body.is_object() || !answer.body.contains("user")) {
        return std::unexpected(AccountErrorKind::invalid_response);
    }
    // The text is known to be one JSON object; the last "user" counts, as in the value.
    json::Reader reader(answer.text);
    // Overwritten by each "user" member that reads well. An earlier one that breaks the account
    // rules still fails the whole answer, even if a later one is good.
    std::optional<AccountView> user;
    reader.peek();
    if (!reader.enter_container()) return std::unexpected(AccountErrorKind::invalid_response);
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(AccountErrorKind::invalid_response);
        if (!*key) break;
        // Compared before the reader moves on, so the result does not depend on how long the key's
        // text stays valid.
        const bool is_user = **key == "user";
        if (!reader.expect_colon()) return std::unexpected(AccountErrorKind::invalid_response);
        if (!is_user) {
            if (!reader.skip_value()) return std::unexpected(AccountErrorKind::invalid_response);
            continue;
        }
        auto account = read_account_view(reader);
        if (!account) return std::unexpected(AccountErrorKind::invalid_response);
        user = std::move(*account);
    }
    if (!user) return std::unexpected(AccountErrorKind::invalid_response);
    return std::move(*user);
}

// Sizes are in bytes, not characters. The name may be empty, but the id may not, and the email
// needs an '@' somewhere, so "a@b" passes.
bool within_account_bounds(const AccountView& account) {
    return !account.id.empty() && account.id.size() <= 128 && account.email.size() <= 254 &&
           account.email.find('@') != std::string::npos && account.name.size() <= 800;
}

}  // namespace

// The client gets shared ownership of the reader, and the reader owns the callback; nothing is
// kept here.
AuthCall read_auth_response(Runtime& runtime, service::HttpClient& client, service::HttpRequest request,
                          AuthAnswerDone done) {
    return AuthCall(client.send(std::move(request), std::make_shared<AuthAnswerReader>(runtime, std::move(done))));
}

std::string auth_address(const service::HttpClient& client, std::string_view endpoint) {
    return client.address("/api/v1/auth/" + std::string(endpoint));
}

AuthCall fetch_session(Runtime& runtime, service::HttpClient& client, std::string_view token, SessionDone done) {
    return read_auth_response(
        runtime, client, authorised("GET", auth_address(client, "get-session"), token),
        [done = std::move(done)](std::expected<AuthAnswer, AccountErrorKind> answer) {
            if (!answer) return done(std::unexpected(answer.error()));
            // Reached with readable JSON under a status the reader let through, such as 404.
            if (!is_success(answer->status)) return done(std::unexpected(AccountErrorKind::server));
            auto account = session_user(*answer);
            // Applied after parsing, because the account reader checks structure and not lengths.
            // An error from session_user skips this test and is passed on below.
            if (account && !within_account_bounds(*account)) {
                return done(std::unexpected(AccountErrorKind::invalid_response));
            }
            done(std::move(account));
        });
}

AuthCall post_sign_out(Runtime& runtime, service::HttpClient& client, std::string_view token, SignOutDone done) {
    auto request = authorised("POST", auth_address(client, "sign-out"), token);
    request.headers.push_back({"content-type", "application/json", false});
    request.body = "{}";
    return read_auth_response(runtime, client, std::move(request),
                            [done = std::move(done)](std::expected<AuthAnswer, AccountErrorKind> answer) {
                                if (!answer) {
                                    // The reader reports a 401 as unauthorized. For a sign-out
                                    // that means the token no longer opens a session, which is the
                                    // state asked for, so it counts as success.
                                    if (answer.error() == AccountErrorKind::unauthorized) return done({});
                                    return done(std::unexpected(answer.error()));
                                }
                                if (is_success(answer->status) || answer->status == 401) return done({});
                                if (answer->status == 429) return done(std::unexpected(AccountErrorKind::rate_limited));
                                done(std::unexpected(AccountErrorKind::server));
                            });
}

}  // namespace fernwick::account
