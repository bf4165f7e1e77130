/*
 * Opens the site's legal and support pages in the default browser. A command decodes its page or
 * topic, builds the address from the service origin and locale, and passes it to
 * `open_in_browser`. That function lets one opening run at a time and calls back when the system
 * call has ended, and the callback answers the command.
 */
#include "fernwick/browser.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>

namespace fernwick {

namespace json = fernwick_core::json;

namespace {

// Enum values index this table and the next, so their order must match the enumerators of
// `LegalPage` and `SupportTopic`. The same tables decode the arguments.
constexpr std::array<std::string_view, 3> kLegalPages = {"privacy", "terms", "legal"};
constexpr std::array<std::string_view, 5> kSupportTopics = {"app", "account", "feedback", "language", "other"};
constexpr std::array<std::string_view, 5> kSiteLocales = {"ja", "ko", "es", "fr", "de"};

// Whoever holds it is handing an address to the system.
std::atomic<bool> opening_permit_taken{false};

void answer_opened(AnswerSink sink, std::expected<void, AccountErrorKind> opened) {
    if (opened) {
        sink(Json::null());
    } else {
        sink(std::unexpected(CommandError(account_error_code(opened.error()), "The page could not be opened.")));
    }
}

// An origin registered in the app's state wins over the default one.
std::string origin_of(AppHandle& app) {
    const auto origin = app.states().get<ServiceOrigin>();
    return origin ? origin->value : default_service_origin();
}

}  // namespace

std::string_view legal_page_text(LegalPage page) {
    return kLegalPages[static_cast<std::size_t>(page)];
}

std::string_view support_topic_text(SupportTopic topic) {
    return kSupportTopics[static_cast<std::size_t>(topic)];
}

std::expected<LegalPage, std::string> ArgDecoder<LegalPage>::decode(const json::Value& value) {
    return decode_unit_enum<LegalPage>(value, kLegalPages);
}

std::expected<SupportTopic, std::string> ArgDecoder<SupportTopic>::decode(const json::Value& value) {
    return decode_unit_enum<SupportTopic>(value, kSupportTopics);
}

std::string_view site_locale_prefix(std::string_view locale) {
    // Runs parallel to `kSiteLocales`: the same index must mean the same language in both.
    static constexpr std::array<std::string_view, 5> prefixes = {"ja/", "ko/", "es/", "fr/", "de/"};
    for (std::size_t i = 0; i < kSiteLocales.size(); ++i) {
        if (locale == kSiteLocales[i]) {
            return prefixes[i];
        }
    }
    // Other locales use the unprefixed pages. The match is exact, so "ja-JP" ends here too.
    return "";
}

std::string legal_page_address(std::string_view origin, LegalPage page, std::string_view locale) {
    return fmt::format("{}/{}{}/", origin, site_locale_prefix(locale), legal_page_text(page));
}

std::string support_page_address(std::string_view origin, SupportTopic topic, std::string_view locale) {
    return fmt::format("{}/{}support/?topic={}", origin, site_locale_prefix(locale), support_topic_text(topic));
}

void open_in_browser(AppHandle& app, std::string target, OpenDone done) {
    // The exchange tests and takes the permit in one step, so of two simultaneous calls one goes
    // on and the other gets `busy` at once.
    if (opening_permit_taken.exchange(true)) {
        done(std::unexpected(AccountErrorKind::busy));
        return;
    }
    app.runtime().spawn_blocking([&app, target = std::move(target), done = std::move(done)] {
        bool opened = false;
        // An exception leaving this task would skip the release below, and every later call would
        // then be answered `busy`.
        try {
            opened = app.open_with_default_handler(target).has_value();
        } catch (...) {
            opened = false;
        }
        // Released before `done` runs, so the callback can itself open another page.
        opening_permit_taken.store(false);
        done(opened ? std::expected<void, AccountErrorKind>{} : std::unexpected(AccountErrorKind::browser));
    });
}

void register_browser_commands(CommandTable& table) {
    table.task_async<LegalPage, std::string>(
        "open_legal_page", {"page", "locale"},
        [](CommandContext& context, AnswerSink sink, LegalPage page, std::string locale) {
            open_in_browser(context.app, legal_page_address(origin_of(context.app), page, locale),
                            [sink = std::move(sink)](auto opened) { answer_opened(sink, opened); });
        });
    table.task_async<SupportTopic, std::string>(
        "open_support_page", {"topic", "locale"},
        [](CommandContext& context, AnswerSink sink, SupportTopic topic, std::string locale) {
            open_in_browser(context.app, support_page_address(origin_of(context.app), topic, locale),
                            [sink = std::move(sink)](auto opened) { answer_opened(sink, opened); });
        });
}

}  // namespace fernwick
