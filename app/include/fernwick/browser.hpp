// Opening web pages in the learner's browser: `open_in_browser` hands an address to the system's
// default handler on the pool for blocking work, one hand-over at a time for the whole process,
// and the commands `open_legal_page` and `open_support_page` build the addresses of the service's
// legal and support pages.
//
// Thread-safety: any thread. The single opening permit is taken without waiting, so a second
// request while a hand-over runs fails with `busy` at once instead of queueing.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/service/origin.hpp"

namespace fernwick {

// The configured address of the service's web site, without a trailing "/"; registered as a
// managed state before setup.
struct ServiceOrigin {
    std::string value;
};

enum class LegalPage { privacy, terms, legal };
enum class SupportTopic { app, account, feedback, language, other };

std::string_view legal_page_text(LegalPage page);
std::string_view support_topic_text(SupportTopic topic);

// Reads "privacy", "terms" or "legal" (or the one-key object form {"terms": null}).
template <>
struct ArgDecoder<LegalPage> {
    static std::expected<LegalPage, std::string> decode(const fernwick_core::json::Value& value);
};
// Reads "app", "account", "feedback", "language" or "other", likewise.
template <>
struct ArgDecoder<SupportTopic> {
    static std::expected<SupportTopic, std::string> decode(const fernwick_core::json::Value& value);
};

// "ja/", "ko/", "es/", "fr/" or "de/" for exactly those two-letter locales; "" for every other.
std::string_view site_locale_prefix(std::string_view locale);

// ORIGIN/<prefix><page>/ and ORIGIN/<prefix>support/?topic=<topic>.
std::string legal_page_address(std::string_view origin, LegalPage page, std::string_view locale);
std::string support_page_address(std::string_view origin, SupportTopic topic, std::string_view locale);

// Fails with `busy` when another hand-over holds the permit, with `browser` when the system
// refused the target; `done` runs on the pool for blocking work (or at once for `busy`).
using OpenDone = std::function<void(std::expected<void, AccountErrorKind>)>;
void open_in_browser(AppHandle& app, std::string target, OpenDone done);

// Registers open_legal_page and open_support_page.
void register_browser_commands(CommandTable& table);

}  // namespace fernwick
