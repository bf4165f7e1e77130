/*
 * Covers the commands that open the service's legal and support pages in the browser. Address
 * building is tested first as plain functions of origin, page and locale. The command tests then
 * send JSON through a dispatcher to a fake application, which records the addresses it was asked
 * to open, and compare both the reply and that record. The last test holds one hand-over open on a
 * second thread to show that a concurrent request is turned away.
 */
#include "fernwick/browser.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fake_app.hpp"
#include "fernwick/shell_commands.hpp"

namespace fernwick {
namespace {

TEST(BrowserAddresses, LocalePrefixAndPages) {
    struct Case {
        std::string locale;
        std::string legal;    // of `privacy`
        std::string support;  // of `feedback`
    };
    // The locale must match a site language exactly to get a path segment. English has none, and
    // `ja-JP`, `JA` and the empty locale fall back to the same unprefixed address.
    const std::vector<Case> cases = {
        {"fr", "O/fr/privacy/", "O/fr/support/?topic=feedback"},
        {"ja", "O/ja/privacy/", "O/ja/support/?topic=feedback"},
        {"en", "O/privacy/", "O/support/?topic=feedback"},
        {"ja-JP", "O/privacy/", "O/support/?topic=feedback"},
        {"JA", "O/privacy/", "O/support/?topic=feedback"},
        {"", "O/privacy/", "O/support/?topic=feedback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legal_page_address("O", LegalPage::privacy, c.locale), c.legal) << c.locale;
        EXPECT_EQ(support_page_address("O", SupportTopic::feedback, c.locale), c.support) << c.locale;
    }
    EXPECT_EQ(site_locale_prefix("ko"), "ko/");
    for (const auto* other : {"en", "pt", "", "ko-KR", "KO", "de-DE"}) EXPECT_EQ(site_locale_prefix(other), "") << other;
    EXPECT_EQ(support_page_address("O", SupportTopic::language, "es"), "O/es/support/?topic=language");
    EXPECT_EQ(support_page_address("O", SupportTopic::language, "en"), "O/support/?topic=language");
    EXPECT_EQ(legal_page_address("O", LegalPage::terms, "ja"), "O/ja/terms/");
    EXPECT_EQ(legal_page_address("O", LegalPage::legal, "ja"), "O/ja/legal/");
    EXPECT_EQ(support_page_address("O", SupportTopic::app, "pt-BR"), "O/support/?topic=app");
}

// Members are initialized in the order they are declared, so the clock must come before the
// application, and both the application and the table before the dispatcher built from them. The
// constructor body then fills the table and supplies the origin that the opened addresses start
// with.
class BrowserCommands : public ::testing::Test {
protected:
    BrowserCommands() {
        register_shell_commands(table);
        app.states().manage(std::make_shared<ServiceOrigin>(ServiceOrigin{"https://o.test"}));
    }

    ManualClock clock;
    testing::FakeApp app{clock};
    CommandTable table;
    Dispatcher dispatcher{app, table};
};

TEST_F(BrowserCommands, OpensTheBuiltAddress) {
    EXPECT_EQ(testing::invoke(dispatcher, "open_legal_page", R"({"page":"terms","locale":"de"})"),
              (Reply{true, "null"}));
    // A topic without data may come as a plain string or, as here, as an object with one key and a
    // null value.
    EXPECT_EQ(testing::invoke(dispatcher, "open_support_page", R"({"topic":{"other":null},"locale":"ko"})"),
              (Reply{true, "null"}));
    EXPECT_EQ(app.opened(),
              (std::vector<std::string>{"https://o.test/de/terms/", "https://o.test/ko/support/?topic=other"}));
}

TEST_F(BrowserCommands, UnknownPagesAreRefusedBeforeAnythingOpens) {
    EXPECT_EQ(
        testing::invoke(dispatcher, "open_legal_page", R"({"page":"cookies","locale":"de"})"),
        (Reply{false, Json::string("invalid args `page` for command `open_legal_page`: unknown variant `cookies`, "
                                   "expected one of `privacy`, `terms`, `legal`")
                          .text}));
    EXPECT_EQ(testing::invoke(dispatcher, "open_support_page", R"({"topic":3,"locale":"de"})"),
              (Reply{false, Json::string("invalid args `topic` for command `open_support_page`: invalid type: "
                                         "integer `3`, expected string or map")
                                .text}));
    EXPECT_TRUE(app.opened().empty());
}

// Two promises fix the order of the threads. The opener reports through `entered` that the first
// request is inside the hand-over, then blocks until `release` is set, so the second request
// surely arrives while the permit is held.
TEST_F(BrowserCommands, ASecondRequestWhileAHandOverRunsIsBusyAndTheFailureFreesThePermit) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    app.set_opener([&](std::string_view) -> std::expected<void, std::string> {
        entered.set_value();
        released.wait();
        return std::unexpected("no handler");
    });
    auto first = std::async(std::launch::async, [&] {
        return testing::invoke(dispatcher, "open_support_page", R"({"topic":"app","locale":"en"})");
    });
    entered.get_future().wait();

    const std::string page_error = R"({"code":"%s","message":"The page could not be opened.","problems":[]})";
    auto error_of = [&](std::string code) {
        std::string text = page_error;
        text.replace(text.find("%s"), 2, code);
        return text;
    };
    // Keep this a non-fatal check: returning before `release` is set would leave the destructor of
    // `first` waiting for a thread that never finishes.
    EXPECT_EQ(testing::invoke(dispatcher, "open_legal_page", R"({"page":"privacy","locale":"en"})"),
              (Reply{false, error_of("busy")}));
    release.set_value();
    EXPECT_EQ(first.get(), (Reply{false, error_of("browser")}));

    app.set_opener(nullptr);
    EXPECT_EQ(testing::invoke(dispatcher, "open_legal_page", R"({"page":"privacy","locale":"en"})"),
              (Reply{true, "null"}));
    // The two are the support page, recorded although its opener failed, and the privacy page
    // opened after the permit was free again.
    EXPECT_EQ(app.opened().size(), 2u);  // the busy request opened nothing
}

}  // namespace
}  // namespace fernwick
