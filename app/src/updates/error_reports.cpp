/*
 * Checks batches of error reports against a fixed policy, posts them to the service and answers
 * with a status, the accepted ids and a retry time. A batch goes through error_report_batch_ok
 * before anything else, then needs a permit, and is then sent. IntakeReader collects the response
 * and turns it into one result. Some statuses are made here without a request: 400 for a batch
 * that breaks the policy, 429 when no permit is free, and 0 when there is no usable answer. The
 * permit and the request handle stay in a shared object until the response has ended.
 */
#include "fernwick/updates/error_reports.hpp"

#include <set>

#include "fernwick/updates/updates.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick::updates {

namespace json = fernwick_core::json;

// Must stay valid JSON, because a batch is refused when this text does not parse. The limits and
// lists are read from it by name at each check. Event codes are tested against "reportable", which
// is narrower than "codes": "busy" is in "codes" but an event that carries it is refused.
const std::string_view kErrorReportPolicy = R"policy({
  "format": 1,
  "maxBatch": 8,
  "maxBytes": 16384,
  "surfaces": [
    "desktop",
    "website"
  ],
  "operations": [
    "account",
    "acknowledge_update",
    "agent_info",
    "answer",
    "auth",
    "begin_import",
    "cancel_download",
    "cancel_import",
    "cancel_sign_in",
    "check_updates",
    "commit_import",
    "create_deck",
    "deck",
    "delete_card",
    "delete_deck",
    "download_update",
    "end_session",
    "export_deck",
    "import_rows",
    "install_update",
    "installation",
    "island",
    "library",
    "live",
    "open_account_page",
    "open_assistant",
    "open_legal_page",
    "open_sign_in_page",
    "open_support_page",
    "pick_folder",
    "pick_import",
    "profile",
    "profile_language_request",
    "profile_request",
    "read_assistant_answer",
    "refresh_account",
    "rename_deck",
    "resource",
    "reveal",
    "reveal_export",
    "revise_import",
    "runtime",
    "save_card",
    "save_settings",
    "session",
    "set_deck_languages",
    "set_deck_reverse",
    "settings",
    "shared_link_clear",
    "shared_link_pending",
    "sharing",
    "sharing_request",
    "sign_out",
    "start_session",
    "start_sign_in",
    "storage",
    "support",
    "transport_probe",
    "undo",
    "update",
    "updates"
  ],
  "codes": [
    "access-removed",
    "broken-deck",
    "browser",
    "busy",
    "cancelled",
    "confirmation-required",
    "conflict",
    "credential-storage",
    "custom-name",
    "denied",
    "expired",
    "http-500",
    "http-502",
    "http-503",
    "http-504",
    "internal",
    "invalid",
    "invalid-file",
    "invalid-response",
    "io",
    "language-limit",
    "leaving-deck",
    "live-draft",
    "network",
    "not-found",
    "offline",
    "permission-denied",
    "rate-limited",
    "resource-load",
    "retirement-conflict",
    "review-expired",
    "review-pending",
    "review-selection",
    "review-storage-full",
    "review-unknown",
    "runtime-error",
    "server",
    "shared-deck",
    "shared-unavailable",
    "unauthorized",
    "unhandled-rejection",
    "unknown",
    "unsent-changes",
    "update-disabled",
    "update-install",
    "update-required",
    "update-signature",
    "wrong-account"
  ],
  "kinds": [
    "Error",
    "TypeError",
    "RangeError",
    "ReferenceError",
    "SyntaxError",
    "URIError",
    "DOMException",
    "UnknownError"
  ],
  "reportable": [
    "unknown",
    "io",
    "internal",
    "server",
    "invalid-response",
    "credential-storage",
    "browser",
    "update-signature",
    "update-install",
    "shared-unavailable",
    "review-storage-full",
    "runtime-error",
    "unhandled-rejection",
    "resource-load",
    "http-500",
    "http-502",
    "http-503",
    "http-504",
    "network"
  ]
})policy";

namespace {

// In milliseconds, 30 days of 86,400,000 each. The limit ahead is one such day, so an event
// stamped by a clock that runs somewhat fast still passes.
constexpr std::int64_t kPastLimitMs = 2'592'000'000;
constexpr std::int64_t kFutureLimitMs = 86'400'000;
constexpr std::uint64_t kDroppedLimit = 1'000'000;
constexpr std::size_t kAnswerLimit = 16'384;
// In seconds, six hours. It caps the wait that a response can ask for.
constexpr std::uint32_t kLongestRetry = 21'600;
// The wait given with the 429 that is made here, when another send holds the permit.
constexpr std::uint32_t kBusyRetry = 15;

// Upper-case letters are refused, so one id has a single spelling and can be compared as text.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Canonical lower-case UUID text of the RFC 4122 variant, version 1 to 8.
bool is_report_uuid(const json::Value& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // The exact length comes first because the fixed positions below are read without further
    // tests.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    // Position 14 holds the version and position 19 the variant. In
    // "3f2b8c1e-9d4a-4c7b-a1e2-5f60718293a4" they are '4' and 'a', so the id passes; a '0' at 14
    // or a 'c' at 19 would not.
    return text[14] >= '1' && text[14] <= '8' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

// A whole JSON number (not a fraction) as a signed value; none when it is not one or too large.
std::optional<std::int64_t> whole_number(const json::Value& value) {
    // Unsigned values are handled first because is_number_integer is true for them too, and a
    // value above INT64_MAX would not survive the signed read below. A number written as 2.0 is a
    // floating-point value and gives none.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional(static_cast<std::int64_t>(n)) : std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// "major.minor.patch", each 0 to 999 without leading zeros, fewer than 12 bytes.
bool is_report_release(const json::Value& value) {
    if (!value.is_string()) return false;
    std::string_view text = value.get_ref<const std::string&>();
    // The longest valid text is "999.999.999", which has 11 bytes.
    if (text.size() >= 12) return false;
    for (int part = 0; part < 3; ++part) {
        const auto dot = text.find('.');
        if ((part < 2) == (dot == std::string_view::npos)) return false;
        const auto digits = text.substr(0, dot);
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
        for (const char c : digits) {
            if (!is_digit(c)) return false;
        }
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

// Leading zeros are allowed here, unlike in a release. `most` bounds the number of digits, not the
// value.
bool are_digits(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (const char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// "assets/{stem}.js:{line}:{column}".
bool is_report_location(const json::Value& value) {
    if (!value.is_string()) return false;
    std::string_view text = value.get_ref<const std::string&>();
    // Read from the right. "assets/index-B2x.js:10:245" first gives up "245", then "10", and
    // leaves "assets/index-B2x.js".
    const auto last = text.rfind(':');
    if (last == std::string_view::npos || !are_digits(text.substr(last + 1), 7)) return false;
    text = text.substr(0, last);
    const auto middle = text.rfind(':');
    if (middle == std::string_view::npos || !are_digits(text.substr(middle + 1), 7)) return false;
    text = text.substr(0, middle);
    if (text.size() > 90 || !text.starts_with("assets/") || !text.ends_with(".js")) return false;
    // "assets/" has 7 characters and ".js" has 3, hence the 10. For the 19 characters of
    // "assets/index-B2x.js" the stem is the 9 characters "index-B2x". The limit of 90 above leaves
    // at most 80 for a stem.
    const auto stem = text.substr(7, text.size() - 10);
    if (stem.empty() || text.size() < 10) return false;
    for (const char c : stem) {
        // Neither a slash nor a dot is allowed, so a file in a subfolder or a name such as
        // "a.min.js" is refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Compares JSON values, so a number or null matches none of the strings in the policy. `list` must
// name a member of the policy, because `at` throws for an unknown one.
bool listed(const json::Value& policy, std::string_view list, const json::Value& value) {
    const auto& entries = policy.at(std::string(list));
    for (const auto& entry : entries) {
        if (entry == value) return true;
    }
    return false;
}

// Tests one event of a batch. `ids` is shared by the calls for one batch and gathers the ids seen
// so far. "location" and "requestId" may be absent; the other seven members are required.
bool event_ok(const json::Value& policy, const json::Value& event, std::int64_t now_ms, std::set<std::string>& ids) {
    static const std::set<std::string, std::less<>> members = {"id",   "at",   "release",  "surface",  "operation",
                                                               "code", "kind", "location", "requestId"};
    if (!event.is_object()) return false;
    // One unlisted member refuses the event, so a report cannot carry extra data such as a message
    // or a stack trace.
    for (const auto& [name, value] : event.items()) {
        if (!members.contains(name)) return false;
    }
    const auto member = [&](std::string_view name) -> const json::Value* {
        const auto found = event.find(std::string(name));
        return found == event.end() ? nullptr : &*found;
    };
    const auto* id = member("id");
    // insert reports false for an id that is already in the set, so two events with the same id
    // fail the whole batch.
    if (!id || !is_report_uuid(*id) || !ids.insert(id->get<std::string>()).second) return false;
    const auto* surface = member("surface");
    if (!surface || *surface != "desktop") return false;
    const auto* at = member("at");
    const auto when = at ? whole_number(*at) : std::nullopt;
    // Both ends are included. With now_ms at 10,000,000,000 the accepted range is 7,408,000,000 to
    // 10,086,400,000.
    if (!when || *when < now_ms - kPastLimitMs || *when > now_ms + kFutureLimitMs) return false;
    const auto* release = member("release");
    if (!release || !is_report_release(*release)) return false;
    const auto* operation = member("operation");
    const auto* code = member("code");
    const auto* kind = member("kind");
    if (!operation || !listed(policy, "operations", *operation) || !code || !listed(policy, "reportable", *code) ||
        !kind || !listed(policy, "kinds", *kind)) {
        return false;
    }
    // Absent is fine, but a member that is present has to be valid; an explicit null is present
    // and refused.
    if (const auto* location = member("location"); location && !is_report_location(*location)) return false;
    if (const auto* request = member("requestId"); request && !is_report_uuid(*request)) return false;
    return true;
}

ErrorReportResult refused_batch() {
    return ErrorReportResult{400, {}, std::nullopt};
}

// Status 0 is not an HTTP status, so the receiver of the result can tell it from a real response.
ErrorReportResult nothing_usable() {
    return ErrorReportResult{0, {}, std::nullopt};
}

// The accepted ids of a 200 or 202 body: an object with `accepted`, or an array holding only that
// array; every id one of the batch's.
std::optional<std::vector<std::string>> accepted_ids(std::string_view body, const std::set<std::string>& sent) {
    auto value = json::parse_value(body);
    // A body that repeats a member name is ambiguous, as a parser may keep just one of the values,
    // so it is not used.
    if (!value || has_repeated_member(body)) return std::nullopt;
    const json::Value* accepted = nullptr;
    if (value->is_object()) {
        const auto found = value->find("accepted");
        if (found == value->end()) return std::nullopt;
        accepted = &*found;
    } else if (value->is_array() && value->size() == 1) {
        // The inner value must itself be an array, so [["x"]] goes on to the id check while ["x"]
        // is refused below.
        accepted = &(*value)[0];
    } else {
        return std::nullopt;
    }
    // The 8 equals maxBatch in the policy, and the two have to change together.
    if (!accepted->is_array() || accepted->size() > 8) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& id : *accepted) {
        // One id that was not sent voids the whole answer, not just that entry. An empty array is
        // valid and means that nothing was accepted.
        if (!id.is_string() || !sent.contains(id.get<std::string>())) return std::nullopt;
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

// Collects one response and reports it once: on_end moves `done_` out, so the object cannot be
// reused for a second request. The runtime is held by reference and must outlive it.
class IntakeReader final : public service::HttpReceiver {
public:
    IntakeReader(Runtime& runtime, std::set<std::string> sent, std::function<void(ErrorReportResult)> done)
        : runtime_(runtime), sent_(std::move(sent)), done_(std::move(done)) {}

    bool on_head(const service::HttpHead& head) override {
        // The status and the retry time are stored before the return value is decided, so a 503
        // still reaches on_end with both although its body is not wanted.
        status_ = head.status;
        if (const auto value = head.header("retry-after")) retry_after_ = intake_retry_after(*value);
        return status_ == 200 || status_ == 202;
    }
    bool on_body(std::string_view piece) override {
        // Tested before appending, so `body_` stays within 16,384 bytes. The flag keeps a cut-off
        // body from being taken for a whole one.
        if (body_.size() + piece.size() > kAnswerLimit) {
            too_long_ = true;
            return false;
        }
        body_.append(piece);
        return true;
    }
    void on_end(service::HttpEnd end) override {
        // Starts from the fallback, which stays in place when no head came, the transfer broke off
        // or the body was too long or unreadable. A 503 with "Retry-After: 120" gives status 503,
        // no ids and 120.
        ErrorReportResult result = nothing_usable();
        if (status_ != 0 && status_ != 200 && status_ != 202) {
            result = ErrorReportResult{status_, {}, retry_after_};
        } else if (status_ != 0 && end == service::HttpEnd::complete && !too_long_) {
            if (auto ids = accepted_ids(body_, sent_)) result = ErrorReportResult{status_, std::move(*ids), retry_after_};
        }
        // Runs `done` as its own task, because it clears the request handle and should not do so
        // inside the client's callback.
        runtime_.spawn([done = std::move(done_), result = std::move(result)] { done(result); });
    }

private:
    Runtime& runtime_;
    std::set<std::string> sent_;
    std::function<void(ErrorReportResult)> done_;
    std::uint16_t status_ = 0;
    std::optional<std::uint32_t> retry_after_;
    std::string body_;
    bool too_long_ = false;
};

}  // namespace

// The three keys are always written, with null when there is no retry time:
// {"status":202,"accepted":[],"retryAfter":null}.
std::string ErrorReportResult::to_json() const {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("status");
    writer.number(static_cast<std::uint64_t>(status));
    writer.key("accepted");
    writer.begin_array();
    for (const auto& id : accepted) writer.string(id);
    writer.end_array();
    writer.key("retryAfter");
    retry_after ? writer.number(*retry_after) : writer.null();
    writer.end_object();
    return text;
}

bool error_report_batch_ok(const json::Value& batch, std::int64_t now_ms) {
    const auto policy = json::parse_value(kErrorReportPolicy);
    // Exactly three members, together with the three lookups below, means that no other member can
    // be present.
    if (!policy || !batch.is_object() || batch.size() != 3) return false;
    const auto format = batch.find("format");
    const auto dropped = batch.find("dropped");
    const auto events = batch.find("events");
    if (format == batch.end() || dropped == batch.end() || events == batch.end()) return false;
    // Compares two optionals. A "format" that is not a whole number gives none, which is unequal
    // to the policy's 1.
    if (whole_number(*format) != whole_number(policy->at("format"))) return false;
    const auto dropped_count = whole_number(*dropped);
    if (!dropped_count || *dropped_count < 0 || static_cast<std::uint64_t>(*dropped_count) > kDroppedLimit) return false;
    const auto most = policy->at("maxBatch").get<std::size_t>();
    if (!events->is_array() || events->empty() || events->size() > most) return false;
    std::set<std::string> ids;
    for (const auto& event : *events) {
        if (!event_ok(*policy, event, now_ms, ids)) return false;
    }
    // Measured on the same to_text output that error_report_send uses as the request body, so the
    // limit applies to the bytes sent.
    return json::to_text(batch).size() <= policy->at("maxBytes").get<std::size_t>();
}

// Reads a number of seconds; the date form of the header gives none. "+30" gives 30, "0" is raised
// to 1 and "86400" is lowered to 21,600.
std::optional<std::uint32_t> intake_retry_after(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    // Ten digits reach at most 9,999,999,999, so the sum below cannot overflow 64 bits.
    if (value.empty() || value.size() > 10) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : value) {
        if (!is_digit(c)) return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Too large for 32 bits counts as unreadable and is not lowered to the cap.
    if (seconds > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(seconds, 1, kLongestRetry));
}

void error_report_send(AppHandle& app, ErrorReporter& sender, const json::Value& batch,
                       std::function<void(ErrorReportResult)> done) {
    auto& runtime = app.runtime();
    // Even an immediate refusal arrives through a runtime task, so `done` is not called before
    // this function returns control to its own code path. It moves `done` out, and each use is
    // followed by a return.
    const auto answer = [&](ErrorReportResult result) {
        runtime.spawn([done = std::move(done), result = std::move(result)] { done(result); });
    };
    const auto since = runtime.clock().wall_now().time_since_epoch();
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Must come first, since the code below reads "events" and "id" without testing them.
    if (!error_report_batch_ok(batch, now_ms)) {
        return answer(refused_batch());
    }
    auto permit = sender.permit.try_acquire();
    if (!permit) {
        return answer(ErrorReportResult{429, {}, kBusyRetry});
    }
    // Empty when register_error_reporter could not build a client. Returning here also gives the
    // permit back.
    if (!sender.client) {
        return answer(nothing_usable());
    }
    std::set<std::string> sent;
    // Copied out because the reader needs the ids after `batch` may be gone.
    for (const auto& event : batch.at("events")) sent.insert(event.at("id").get<std::string>());
    service::HttpRequest request;
    request.method = "POST";
    request.url = sender.client->address("/api/v1/error-reports");
    request.headers.push_back({"content-type", "application/json", false});
    request.body = json::to_text(batch);
    // The request's handle and the permit live until the answer has been read.
    struct Send {
        std::mutex mutex;
        service::HttpRequestHandle handle;
        bool ended = false;
        std::optional<Semaphore::Permit> permit;
    };
    auto send = std::make_shared<Send>();
    send->permit.emplace(std::move(*permit));
    auto reader = std::make_shared<IntakeReader>(
        runtime, std::move(sent), [send, done = std::move(done)](ErrorReportResult result) {
            {
                // The permit is given back before `done` runs, so a caller that sends its next
                // batch from there does not find it still taken.
                std::lock_guard lock(send->mutex);
                send->ended = true;
                send->handle = {};
                send->permit.reset();
            }
            done(std::move(result));
        });
    auto handle = sender.client->send(std::move(request), std::move(reader));
    std::lock_guard lock(send->mutex);
    // The response may end before send returns. The handle is then not stored, because the
    // callback that would clear it has already run.
    if (!send->ended) send->handle = std::move(handle);
}

void register_error_reporter(AppHandle& app, std::string_view service_origin, service::TransportOptions transport) {
    auto reporter = std::make_shared<ErrorReporter>();
    service::HttpClient::Options options;
    options.timeout = std::chrono::seconds(15);
    options.transport = std::move(transport);
    // Set after the transport options are moved in, which would otherwise overwrite it.
    options.transport.connect_timeout = std::chrono::seconds(5);
    if (auto client = service::HttpClient::build(service_origin, app.runtime().clock(), std::move(options))) {
        reporter->client = std::move(*client);
    }
    // Stored even without a client, so the command still finds its state and answers with status
    // 0.
    app.states().manage(std::move(reporter));
}

void register_error_report_commands(CommandTable& table) {
    table.task_async<json::Value>(
        "error_report_send", {"batch"}, [](CommandContext& context, AnswerSink sink, json::Value batch) {
            const auto reporter = context.app.states().get<ErrorReporter>();
            if (!reporter) {
                return sink(Json{ErrorReportResult{}.to_json()});
            }
            // The callback holds `reporter`, which keeps the client and the semaphore alive until
            // the answer is delivered.
            error_report_send(context.app, *reporter, batch, [reporter, sink](ErrorReportResult result) {
                sink(Json{result.to_json()});
            });
        });
}

}  // namespace fernwick::updates
