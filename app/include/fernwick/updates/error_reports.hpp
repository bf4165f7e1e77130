// Sending the page's error-report batches to the maker's intake.
//
// The page collects its own failures in an outbox and hands batches of at most eight events to
// `error_report_send`. Each batch is checked against a fixed policy embedded in the program (the
// same policy the page follows) and, when it passes, posted unchanged to
// {service origin}/api/v1/error-reports. The answer tells the page which events the intake
// accepted and when it may try again; every outcome is an HTTP-like status, never an error.
// One send runs at a time across the application; a second answers 429 at once.
//
// Thread-safety: `ErrorReporter` is shared by every call; its permit serialises the sends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::updates {

// The policy document: batch format and limits, and the allowed operations, codes and kinds.
extern const std::string_view kErrorReportPolicy;

struct ErrorReporter {
    // None when the client could not be built.
    std::unique_ptr<service::HttpClient> client;
    Semaphore permit{1};
};

struct ErrorReportResult {
    std::uint16_t status = 0;
    std::vector<std::string> accepted;
    std::optional<std::uint32_t> retry_after;

    // {"status":..,"accepted":[..],"retryAfter":..}
    std::string to_json() const;
    bool operator==(const ErrorReportResult&) const = default;
};

// Whether `batch` passes every check of the policy at `now_ms` (ms since 1970), written compactly
// within the size limit.
bool error_report_batch_ok(const fernwick_core::json::Value& batch, std::int64_t now_ms);

// The intake's `retry-after`: decimal digits with at most one leading "+", within 32 bits, then
// kept between 1 and 21,600 seconds; none otherwise (an HTTP date included).
std::optional<std::uint32_t> intake_retry_after(std::string_view value);

// Checks and sends one batch; `done` runs on the runtime.
void error_report_send(AppHandle& app, ErrorReporter& sender, const fernwick_core::json::Value& batch,
                       std::function<void(ErrorReportResult)> done);

// Set-up: the reporter with its client for `service_origin` (user agent of the service clients,
// connect 5 s, total 15 s), or without one when it cannot be built.
void register_error_reporter(AppHandle& app, std::string_view service_origin, service::TransportOptions transport = {});

// The command `error_report_send` (argument `batch`).
void register_error_report_commands(CommandTable& table);

}  // namespace fernwick::updates
