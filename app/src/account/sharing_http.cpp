/*
 * Sends requests to the sharing service and turns each result into body text or a `CommandError`.
 * `send_sharing_text` checks the account, path and body size, picks a timeout and answer bound
 * from the path, and sends with a `SharingReceiver`. The receiver gathers the answer within its
 * bound and concludes in a runtime task, where error statuses are mapped to codes. `answer` then
 * checks the account again before calling `done`. The account data is shared state and is read
 * only under the service lock, which is released before `done` runs.
 */
#include "fernwick/account/sharing_http.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "fernwick/platform/uuid.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::account {

namespace json = fernwick_core::json;
using service::HttpEnd;
using service::HttpHead;

namespace {

constexpr std::string_view kSharingRoot = "/api/v1/sharing";
// Counts the caller's path with its leading slash, before `kSharingRoot` is put in front.
constexpr std::size_t kLongestPath = 300;
constexpr std::size_t kLongestServiceMessage = 1024;
constexpr std::size_t kLongestServiceId = 128;

constexpr std::string_view kInvalidRequest = "Invalid sharing request.";
constexpr std::string_view kInvalidInvitation = "Invalid invitation request.";
constexpr std::string_view kUnreachable =
    "The shared deck could not reach the server. Your changes have not been discarded.";
constexpr std::string_view kInterrupted = "The sharing response was interrupted.";
constexpr std::string_view kTooLarge = "The shared deck response is too large.";
constexpr std::string_view kUnexpectedForm = "The sharing response did not match the expected format.";
constexpr std::string_view kRequestFailed = "The shared deck request failed.";

constexpr std::uint64_t kDefaultBodyLimit = 8'454'144;  // 8 MiB + 64 KiB
// The second number bounds the answer in bytes, here 9 MiB; `kControlPolicy` allows 256 KiB, for
// small answers about access.
constexpr SharingPolicy kDefaultPolicy{std::chrono::seconds(20), 9'437'184};
constexpr SharingPolicy kControlPolicy{std::chrono::seconds(20), 262'144};

CommandError error(std::string_view code, std::string_view message) {
    return CommandError(code, std::string(message));
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
    for (auto choice : choices) {
        if (text == choice) return true;
    }
    return false;
}

// --- Paths ---------------------------------------------------------------------------------------

// Empty, or "/" then at most 300 bytes in all of 0x21-0x7E without "%", "#" or "..".
bool is_sendable_path(std::string_view path) {
    // An empty path addresses the sharing root itself. Returning here also makes the call to
    // `front()` below valid.
    if (path.empty()) return true;
    if (path.front() != '/' || path.size() > kLongestPath) return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E || c == '%' || c == '#') return false;
    }
    // Refusing ".." keeps the path below `kSharingRoot`, and the ban on "%" keeps out an encoded
    // spelling of the same. The test is on the text, not on segments, so "/a..b" is refused too.
    return path.find("..") == std::string_view::npos;
}

// `invitation` is set only for paths under "/invites/". The token then travels in a header, so it
// does not appear in the request's URL.
struct Target {
    std::string path;
    std::optional<std::string> invitation;
};

// "/invites/<token>[/<action>]" becomes "/invitation[/<action>]" with the token beside it.
std::expected<Target, CommandError> target_of(std::string_view path) {
    constexpr std::string_view kInvites = "/invites/";
    if (!path.starts_with(kInvites)) return Target{std::string(path), std::nullopt};
    const auto rest = path.substr(kInvites.size());
    const auto slash = rest.find('/');
    // Without a slash `find` gives `npos`, and `substr(0, npos)` takes all that is left as the
    // token.
    const auto token = rest.substr(0, slash);
    // "/invites/<token>/join" gives "join". A lone trailing slash gives an empty action, the same
    // as having no slash.
    const auto action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Actions come from a closed list, so an unknown one is refused locally and never sent. A
    // further segment such as "join/x" matches none of them.
    if (!platform::is_canonical_uuid(token) ||
        !one_of(action, {"", "join", "decline", "access-request", "request-access"})) {
        return std::unexpected(error("invalid", kInvalidInvitation));
    }
    return Target{action.empty() ? std::string("/invitation") : "/invitation/" + std::string(action), std::string(token)};
}

// --- Answers ------------------------------------------------------------------------------------

// A service code or request id worth keeping: 1 to 128 bytes of letters, digits, "_" and "-".
bool is_service_id(std::string_view text) {
    // An empty id is refused explicitly, since the loop would let it pass.
    if (text.empty() || text.size() > kLongestServiceId) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A message the page may show: at most 1,024 bytes, no C0 or C1 control character and no DEL.
bool is_showable_message(std::string_view text) {
    if (text.size() > kLongestServiceMessage) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where `char` is signed, bytes from 0x80 up would be negative without the cast, and
        // accented letters would fail the test for control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    }
    return true;
}

// The error of a status outside 200-299, from its body and head.
CommandError status_error(std::uint16_t status, std::string_view body, std::optional<std::uint32_t> retry_after,
                          const std::optional<std::string>& header_request_id) {
    // A body that is not JSON, or has no "error" object, is not a failure here: `service_error`
    // stays null, every member lookup gives nothing, and the status alone decides.
    const auto value = json::parse_value(body);
    // Points into `value`, as do the string views taken from it below, so `value` must stay alive
    // and unchanged until the error is built.
    const json::Value* service_error = nullptr;
    if (value && value->is_object()) {
        const auto found = value->find("error");
        if (found != value->end() && found->is_object()) service_error = &*found;
    }
    const auto string_member = [service_error](const char* key) -> std::optional<std::string_view> {
        if (service_error == nullptr) return std::nullopt;
        const auto found = service_error->find(key);
        if (found == service_error->end() || !found->is_string()) return std::nullopt;
        return std::string_view(found->get_ref<const std::string&>());
    };
    // The service's code and status pick the error whatever its message holds; a message that
    // cannot be shown as it is gives way to the generic one.
    const auto given = string_member("message");
    // Presence and showability are kept apart because a 403 is mapped by whether a message was
    // given. One with "ACCESS_DENIED" and a message holding a line break still becomes
    // "access-removed", shown with the generic text.
    const bool has_message = given.has_value();
    const bool showable = has_message && is_showable_message(*given);
    const auto code = string_member("code");

    CommandError made(sharing_status_code(status, code, has_message),
                      std::string(showable ? *given : kRequestFailed));
    json::Value data = json::Value::object();
    data["status"] = status;
    if (retry_after) data["retry_after_seconds"] = *retry_after;
    // A code in another form is left out of the data, though it was still offered to the mapping
    // above.
    if (code && is_service_id(*code)) data["server_code"] = std::string(*code);
    if (const auto id = string_member("request_id"); id && is_service_id(*id)) data["request_id"] = std::string(*id);
    if (service_error != nullptr) {
        const auto details = service_error->find("details");
        if (details != service_error->end() && details->is_object()) data["details"] = *details;
    }
    made.data = std::move(data);
    // Comes last so that a canonical UUID from the header replaces the request id taken from the
    // body; any other header value leaves the body's id in place.
    return attach_request_id(std::move(made), header_request_id);
}

// --- Retry-After dates ---------------------------------------------------------------------------

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the shifted year. 1970-01-01 thus becomes day 306 of year 1969, counted from 1 March.
    year -= month <= 2;
    // Integer division rounds towards zero, so negative years are shifted by 399 first to get the
    // era below.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Months run from March as 0, and the fraction gives the days before each: 0 for March, 31 for
    // April, 61 for May. Adding -3 to an unsigned month wraps around, but the sum comes out right
    // for months above 2.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146,097 days, and 719,468 days separate 0000-03-01 from 1970-01-01.
    // For the latter, 4 eras give 584,388 and the day of the era is 135,080, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The month must be 1 to 12, as it indexes the table. The one caller gets it from a position in
// its list of month names.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor over a text it does not own, so the text must outlive it. Each method stops at the end
// of the text, and a failed `take` does not move. `digits` may have moved when it fails, so a
// caller must then give up or rewind.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Letters only.
    std::string_view word() {
        const auto start = at_;
        while (at_ < text_.size() && ((text_[at_] >= 'A' && text_[at_] <= 'Z') || (text_[at_] >= 'a' && text_[at_] <= 'z'))) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }
    // Between `fewest` and `most` digits.
    std::optional<unsigned> digits(std::size_t fewest, std::size_t most) {
        const auto start = at_;
        unsigned value = 0;
        // The scan stops after `most` digits and leaves the rest, so a five-digit year fails at
        // whatever is expected next. With at most four digits asked for here, the value cannot
        // overflow.
        while (at_ < text_.size() && at_ - start < most && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
            ++at_;
        }
        if (at_ - start < fewest) return std::nullopt;
        return value;
    }
    bool done() const { return at_ == text_.size(); }
    std::size_t position() const { return at_; }
    void rewind(std::size_t position) { at_ = position; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Seconds since 1970 of an RFC 2822 date-time: [day-name ","] day month year hh:mm[:ss] zone.
std::optional<std::int64_t> rfc2822_seconds(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    DateScanner scan(text);
    scan.skip_blanks();
    const auto start = scan.position();
    // The day name is optional, but once letters appear they must be a listed name followed by a
    // comma. The name is not used for the result, which comes from the date alone.
    if (const auto name = scan.word(); !name.empty()) {
        if (std::find(kDayNames.begin(), kDayNames.end(), name) == kDayNames.end()) return std::nullopt;
        scan.skip_blanks();
        if (!scan.take(',')) return std::nullopt;
        scan.skip_blanks();
    } else {
        scan.rewind(start);
    }
    const auto day = scan.digits(1, 2);
    if (!day) return std::nullopt;
    scan.skip_blanks();
    const auto month_name = scan.word();
    const auto month_at = std::find(kMonths.begin(), kMonths.end(), month_name);
    if (month_at == kMonths.end()) return std::nullopt;
    const auto month = static_cast<unsigned>(month_at - kMonths.begin()) + 1;
    scan.skip_blanks();
    const auto year = scan.digits(4, 4);
    if (!year) return std::nullopt;
    scan.skip_blanks();
    const auto hour = scan.digits(2, 2);
    if (!hour || !scan.take(':')) return std::nullopt;
    const auto minute = scan.digits(2, 2);
    if (!minute) return std::nullopt;
    // Seconds may be left out and then count as 0; a colon after the minutes makes them required.
    unsigned second = 0;
    if (scan.take(':')) {
        const auto given = scan.digits(2, 2);
        if (!given) return std::nullopt;
        second = *given;
    }
    scan.skip_blanks();
    std::int64_t offset_minutes = 0;
    // A plus is consumed here, but a minus is only looked at, so that the `take` on the next line
    // can both consume it and record the sign.
    if (scan.take('+') || (scan.position() < text.size() && text[scan.position()] == '-')) {
        const bool negative = scan.take('-');
        const auto zone = scan.digits(4, 4);
        if (!zone || *zone / 100 > 99 || *zone % 100 > 59) return std::nullopt;
        // The four digits are hours and minutes, not one number: "+0130" gives 1 * 60 + 30 = 90
        // minutes.
        offset_minutes = (*zone / 100) * 60 + *zone % 100;
        if (negative) offset_minutes = -offset_minutes;
    } else {
        static constexpr std::array<std::pair<std::string_view, int>, 10> kZones = {{{"UT", 0},
                                                                                    {"GMT", 0},
                                                                                    {"EST", -5},
                                                                                    {"EDT", -4},
                                                                                    {"CST", -6},
                                                                                    {"CDT", -5},
                                                                                    {"MST", -7},
                                                                                    {"MDT", -6},
                                                                                    {"PST", -8},
                                                                                    {"PDT", -7}}};
        const auto zone = scan.word();
        const auto found = std::find_if(kZones.begin(), kZones.end(), [zone](const auto& z) { return z.first == zone; });
        // A missing zone reads as an empty word, matches nothing and ends here, so a date without
        // a zone is refused.
        if (found == kZones.end()) return std::nullopt;
        offset_minutes = found->second * 60;
    }
    scan.skip_blanks();
    if (!scan.done()) return std::nullopt;
    // Digit counts alone would let 31 Feb or 25:00 through. A second of 60 is allowed for leap
    // seconds and counts as the first second of the next minute.
    if (month < 1 || *day < 1 || *day > days_in_month(*year, month) || *hour > 23 || *minute > 59 || second > 60) {
        return std::nullopt;
    }
    const auto days = days_from_civil(*year, month, *day);
    // The offset is subtracted because local time east of Greenwich is ahead: 12:00 +0130 is 10:30
    // UTC. "Thu, 01 Jan 1970 00:01:00 GMT" gives 60.
    return days * 86400 + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
}

// --- The exchange ---------------------------------------------------------------------------------

// Gathers one answer within its bound, then hands the outcome to a task on the runtime.
class SharingReceiver final : public service::HttpReceiver, public std::enable_shared_from_this<SharingReceiver> {
public:
    using Finish = std::function<void(std::expected<std::string, CommandError>)>;

    SharingReceiver(Runtime& runtime, std::uint64_t bound, SharingReader read, Finish finish)
        : runtime_(runtime), bound_(bound), read_(std::move(read)), finish_(std::move(finish)) {}

    bool on_head(const HttpHead& head) override {
        status_ = head.status;
        if (const auto id = head.header("x-request-id"); id && is_visible_ascii_or_tab(*id)) request_id_ = std::string(*id);
        std::optional<std::string_view> retry_after;
        std::size_t count = 0;
        for (const auto& [name, value] : head.headers) {
            // Header names ignore letter case, so the received side is lowered before comparing.
            // The length test must come first, because `std::equal` gets no end for the literal.
            if (name.size() == 11 && std::equal(name.begin(), name.end(), "retry-after", [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                })) {
                ++count;
                retry_after = value;
            }
        }
        // A header given twice is ignored as ambiguous. The count also guarantees that the
        // optional holds a value when it is dereferenced.
        if (count == 1 && is_visible_ascii_or_tab(*retry_after)) {
            retry_after_ = parse_retry_after(*retry_after, runtime_.clock().wall_now());
        }
        // One allocation for an answer that announces its length, never past the bound.
        if (const auto length = head.content_length()) body_.reserve(static_cast<std::size_t>(std::min(*length, bound_)));
        return true;
    }

    bool on_body(std::string_view piece) override {
        // Tested before appending, so the stored body never exceeds the bound, while an answer of
        // exactly that size passes. This holds whatever length the head announced.
        if (body_.size() + piece.size() > bound_) {
            // Remembers why the transfer was stopped, since the end reported afterwards need not
            // say so.
            too_large_ = true;
            return false;
        }
        body_.append(piece);
        return true;
    }

    void on_end(HttpEnd end) override {
        // The shared pointer in the task keeps the receiver and its body alive until `conclude`
        // has run. This works only for a receiver owned by a `shared_ptr`, as `send_sharing_text`
        // makes it.
        runtime_.spawn([self = shared_from_this(), end] { self->conclude(end); });
    }

private:

    void conclude(HttpEnd end) {
        // The starting value covers each end that is neither complete nor interrupted, such as a
        // failure to connect.
        std::expected<std::string, CommandError> outcome = std::unexpected(error("offline", kUnreachable));
        // Has to precede the tests of `end`; otherwise an answer stopped for its size could be
        // reported as an interruption.
        if (too_large_) {
            outcome = std::unexpected(error("invalid-response", kTooLarge));
        } else if (end == HttpEnd::interrupted) {
            outcome = std::unexpected(error("offline", kInterrupted));
        } else if (end == HttpEnd::complete) {
            if (status_ >= 200 && status_ <= 299) {
                // The reader only judges whether the text has the expected form. The text itself
                // is handed on, so the move must wait until after this call.
                if (read_(body_)) {
                    outcome = std::move(body_);
                } else {
                    outcome = std::unexpected(error("invalid-response", kUnexpectedForm));
                }
            } else {
                outcome = std::unexpected(status_error(status_, body_, retry_after_, request_id_));
            }
        }
        finish_(std::move(outcome));
    }

    // Held by reference, so the runtime must outlive the receiver.
    Runtime& runtime_;
    std::uint64_t bound_;
    SharingReader read_;
    Finish finish_;
    std::uint16_t status_ = 0;
    std::optional<std::string> request_id_;
    std::optional<std::uint32_t> retry_after_;
    std::string body_;
    bool too_large_ = false;
};

// Hands an outcome to `done` on the runtime after the second account check.
void answer(const SessionHandle& session, std::expected<std::string, CommandError> outcome, const SharingTextDone& done) {
    {
        auto data = session.service->lock();
        // A failed check overwrites even a successful outcome, so text fetched for one account is
        // not delivered after a switch to another.
        if (auto same = require_same_account(session, *data); !same) outcome = std::unexpected(std::move(same.error()));
    }
    done(std::move(outcome));
}

}  // namespace

// --- Policy --------------------------------------------------------------------------------------

std::optional<std::string_view> deck_action_of_path(std::string_view path) {
    constexpr std::string_view kDecks = "/decks/";
    if (!path.starts_with(kDecks)) return std::nullopt;
    const auto rest = path.substr(kDecks.size());
    const auto slash = rest.find('/');
    // An id with nothing after it has no action, so "/decks/<id>" gives no value, whereas
    // "/decks/<id>/" gives an empty one.
    if (slash == std::string_view::npos) return std::nullopt;
    if (!fernwick_core::uuid::is_canonical(rest.substr(0, slash))) return std::nullopt;
    // All that follows the id is returned, further slashes included, so "apply/x" does not match
    // "apply" in the callers.
    return rest.substr(slash + 1);
}

std::uint64_t sharing_request_body_limit(std::string_view path) {
    const auto action = deck_action_of_path(path);
    // Paths without a deck action, and actions not listed below, get the default limit instead of
    // a refusal.
    if (!action) return kDefaultBodyLimit;
    if (one_of(*action, {"stop-link", "reset-link", "prepare-link", "publish-link"})) return 4096;
    if (*action == "remove-link-members") return 131'072;
    if (one_of(*action, {"history-selection", "restore-history-cards"})) return 262'144;
    // These three may send up to 16 MiB, about twice the default.
    if (one_of(*action, {"apply", "sync-admit", "review-admit"})) return 16'777'216;
    return kDefaultBodyLimit;
}

SharingPolicy sharing_request_policy(std::string_view path, bool has_body) {
    const auto action = deck_action_of_path(path);
    // Tested first and regardless of a body, so link actions get this bound of 272 KiB whether
    // they read or write.
    if (action && one_of(*action, {"stop-link", "reset-link", "joining-link", "prepare-link", "publish-link",
                                   "link-members", "remove-link-members"})) {
        return {std::chrono::seconds(20), 278'528};
    }
    // Access requests: "/<first>/<canonical UUID>/<rest>".
    if (path.starts_with('/')) {
        const auto after_first = path.find('/', 1);
        if (after_first != std::string_view::npos) {
            const auto first = path.substr(1, after_first - 1);
            const auto after_second = path.find('/', after_first + 1);
            // The second segment ends at the next slash or at the end of the path. In
            // "/invites/<id>/request-access" the parts are "invites", the id and "request-access".
            const auto second = path.substr(after_first + 1, after_second == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : after_second - after_first - 1);
            const auto rest =
                after_second == std::string_view::npos ? std::string_view() : path.substr(after_second + 1);
            if (fernwick_core::uuid::is_canonical(second) && (first == "decks" || first == "invites")) {
                if (first == "decks") {
                    if (rest == "access-request") return kControlPolicy;
                    // Deck requests without a body are settled here, so beyond this block the deck
                    // actions concern only requests that send something.
                    if (!has_body) return rest == "access-requests" ? kControlPolicy : kDefaultPolicy;
                    if (rest == "withdraw-access" || rest == "decide-access") return kControlPolicy;
                } else {
                    if (!has_body) return rest == "access-request" ? kControlPolicy : kDefaultPolicy;
                    if (rest == "request-access") return kControlPolicy;
                }
            }
        }
    }
    // Invitation requests with another action end here too, because `deck_action_of_path` gives no
    // value for them.
    if (!has_body || !action) return kDefaultPolicy;
    // Applying and admitting get 130 seconds instead of the usual 20, while the answer bound stays
    // at 9 MiB. A review, below, gets 70 seconds but the largest bound, 16 MiB.
    if (one_of(*action, {"apply", "sync-admit", "review-admit"})) return {std::chrono::seconds(130), 9'437'184};
    if (*action == "review") return {std::chrono::seconds(70), 16'777'216};
    if (*action == "history-selection") return {std::chrono::seconds(20), 262'144};
    if (*action == "restore-history-cards") return {std::chrono::seconds(130), 262'144};
    return kDefaultPolicy;
}

// --- Shared pieces -------------------------------------------------------------------------------

bool is_visible_ascii_or_tab(std::string_view text) {
    for (const char c : text) {
        // Bytes above 0x7F are refused either way: a signed `char` makes them negative and fails
        // the first bound, an unsigned one fails the second. An empty text passes.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Accepts both forms of the header, a number of seconds or a date, and gives the wait from `now`.
// No value means that the text was unusable, while 0 means that the time has already come.
std::optional<std::uint32_t> parse_retry_after(std::string_view text, WallTime now) {
    const bool all_digits =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
        std::uint32_t seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // Digits too large for 32 bits, such as 4294967296, are dropped rather than clamped.
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return seconds;
    }
    const auto date = rfc2822_seconds(text);
    if (!date || *date < 0) return std::nullopt;
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::int64_t date_ms = *date * 1000;
    if (date_ms <= now_ms) return 0;
    // Rounds up so that a retry never comes early: 1 ms left gives 1 second, and 1,500 ms gives 2.
    const auto seconds = (date_ms - now_ms + 999) / 1000;
    if (seconds > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

CommandError attach_request_id(CommandError error, std::optional<std::string_view> request_id) {
    // An absent or non-canonical id leaves the error as it was, including an id it already
    // carries.
    if (!request_id || !platform::is_canonical_uuid(*request_id)) return error;
    if (!error.data) error.data = json::Value::object();
    // Data of another JSON type is left alone, as it has no members to set.
    if (!error.data->is_object()) return error;
    (*error.data)["request_id"] = std::string(*request_id);
    return error;
}

std::string_view sharing_status_code(std::uint16_t status, std::optional<std::string_view> service_code,
                                     bool has_message) {
    const auto code = service_code.value_or(std::string_view());
    // Keeps a code that was not given apart from one given as an empty string.
    const bool named = service_code.has_value();
    switch (status) {
        case 400:
            if (named && code == "CUSTOM_NAME") return "custom-name";
            if (named && (code == "LANGUAGE_LIMIT" || code == "DECK_LANGUAGE_LIMIT")) return "language-limit";
            return "invalid";
        case 401: return "unauthorized";
        case 403:
            // Without a message even a known code is passed over, and the 403 counts as a general
            // server error.
            if (!has_message) return "server";
            if (named && code == "ACCESS_DENIED") return "access-removed";
            if (named && code == "WRONG_ACCOUNT") return "wrong-account";
            return "permission-denied";
        case 404: return "not-found";
        case 409: return named && code == "LIVE_DRAFT" ? "live-draft" : "conflict";
        case 410: return named && code == "REVIEW_EXPIRED" ? "review-unknown" : "server";
        case 413:
        case 422: return "invalid";
        case 426: return named && code == "UPDATE_REQUIRED" ? "update-required" : "server";
        case 429: return "rate-limited";
        // Takes in server failures and also statuses such as redirects, which reach this function
        // because they are outside 200 to 299.
        default: return "server";
    }
}

// --- The pipeline ---------------------------------------------------------------------------------

SharingCall send_sharing_text(const SessionHandle& session, std::string_view path, SharingBody body,
                              SharingReader read, SharingTextDone done) {
    Runtime& runtime = session.service->runtime();
    // A refusal before sending still ends with the second account check, unless the first failed.
    const auto refuse = [&](CommandError failure, bool checked) {
        // The outcome is delivered from a runtime task, as for a sent request. `done` is moved
        // away here, so each use of `refuse` must return at once.
        runtime.spawn([session, done = std::move(done), failure = std::move(failure), checked]() mutable {
            if (checked) return answer(session, std::unexpected(std::move(failure)), done);
            done(std::unexpected(std::move(failure)));
        });
        return SharingCall();
    };

    // Stays empty for a request without a body, including one given as a null shared pointer. An
    // empty string still counts as a body and makes the request a POST.
    std::optional<service::HttpBody> bytes;
    if (auto* value = std::get_if<json::Value>(&body)) {
        std::string written;
        written.reserve(128);
        json::Writer writer(written);
        json::write_value(writer, *value);
        bytes = std::move(written);
    } else if (auto* given = std::get_if<std::string>(&body)) {
        bytes = std::move(*given);
    } else if (auto* shared = std::get_if<std::shared_ptr<const std::string>>(&body); shared && *shared) {
        bytes = service::HttpBody(std::move(*shared));
    }

    std::string token;
    {
        auto data = session.service->lock();
        auto same = require_same_account(session, *data);
        if (!same) return refuse(std::move(same.error()), false);
        // The token is copied under the lock, so the request uses the account that was just
        // checked even if the state changes afterwards.
        token = (*same)->token;
    }

    // Path and size are checked only after the account, so a changed account is reported ahead of
    // a malformed request.
    if (!is_sendable_path(path)) return refuse(error("invalid", kInvalidRequest), true);
    if (bytes && bytes->bytes().size() > sharing_request_body_limit(path)) return refuse(error("invalid", kInvalidRequest), true);
    // Uses the caller's path, because the rewritten one no longer has the "/invites/<id>" form
    // that the policy looks for.
    const auto policy = sharing_request_policy(path, bytes.has_value());
    auto target = target_of(path);
    if (!target) return refuse(std::move(target.error()), true);

    service::HttpRequest request;
    // For "/invites/<token>/join" the address ends in "/api/v1/sharing/invitation/join".
    request.url = session.service->client().address(std::string(kSharingRoot) + target->path);
    if (bytes) {
        request.method = "POST";
        request.headers.push_back({"content-type", "application/json", false});
        request.body = std::move(bytes);
    }
    if (target->invitation) request.headers.push_back({"x-fwk-invitation", *target->invitation, true});
    request.headers.push_back({"x-fwk-deck-bytes", "8388608", false});
    request.headers.push_back({"x-fwk-deck-format", "3", false});
    request.headers.push_back({"authorization", "Bearer " + token, true});
    request.timeout = policy.timeout;

    auto receiver = std::make_shared<SharingReceiver>(
        runtime, policy.answer_bound, std::move(read),
        [session, done = std::move(done)](std::expected<std::string, CommandError> outcome) {
            // The lambda holds its own copy of the session, so the second check compares against
            // the account the request was sent for.
            answer(session, std::move(outcome), done);
        });
    return SharingCall(session.service->client().send(std::move(request), receiver));
}

SharingCall send_sharing_json(const SessionHandle& session, std::string_view path,
                              std::optional<json::Value> body, SharingDone<Wire> done) {
    SharingBody form = std::monostate{};
    // No value leaves the form without a body, whereas a JSON null that is present is sent as a
    // body.
    if (body) form = std::move(*body);
    return send_sharing_request<Wire>(session, path, std::move(form), std::move(done));
}

}  // namespace fernwick::account
