// The registry of the live page: making the live service, the page token and its resets, the page
// and connection checks, close requests, and the still-current check of a connection's task.
#include <gtest/gtest.h>

#include "../fake_app.hpp"
#include "fernwick/live/live_pages.hpp"
#include "fernwick/platform/uuid.hpp"
#include "fernwick/window_events.hpp"

namespace fernwick::testing {
namespace {

// Drives the live page registry directly, with connection records made by hand and no live
// connection opened. The registry, reached through lock_live_pages, holds the current page token
// and the connections by id. The fixture signs in, registers the service on a fake app and adds
// records as needed; the tests then reset the page, request closes or change the session, and read
// back the token, the close codes and the answers of the still-current check.
bool is_lower_uuid_v4(const std::string& text) {
    // The version digit is at offset 14 and the variant digit at 19, as in
    // 00000000-0000-4000-8000-000000000000. The canonical check comes first, so a short text is
    // never indexed.
    return platform::is_canonical_uuid(text) && text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

class LivePagesTest : public ::testing::Test {
protected:
    LivePagesTest() {
        account_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        sign_in("a");
        app_.states().manage(std::make_shared<Online>(Online{account_}));
        // Online is managed before this call, because registration takes the account, or the error
        // that stands in its place, from it.
        register_live_service(app_, LiveSetup{"http://127.0.0.1:9", {}});
        service_ = *get_live_service(app_);
    }
    // Runs before the members are destroyed, so work still queued on the runtime finishes while
    // the account and the service exist.
    ~LivePagesTest() override { app_.runtime().wait_idle(); }

    void sign_in(const std::string& id) {
        auto data = account_->lock();
        data->session = account::SavedSession{"token-0123456789abcdef", {id, "ann@example.com", "Ann"}};
        // Announced under the same lock as the new session, so signing in again with the same id
        // also counts as a change.
        account_->advance_generation(*data);
    }

    // Takes the registry lock for this one expression, so a test that already holds the lock reads
    // the token through its own guard instead.
    std::string token() { return (*lock_live_pages(*service_))->token; }

    // Registers a connection of `page` for the signed-in session, as opening one does.
    std::shared_ptr<LiveConnection> add(const std::string& id, const std::string& page) {
        auto record = std::make_shared<LiveConnection>();
        record->page = page;
        auto changes = account_->generation_watch().subscribe();
        changes.read();
        // The account id and the generation are read under one lock, so the binding describes a
        // single session.
        auto data = account_->lock();
        record->account = std::make_shared<AccountBinding>(
            AccountBinding{data->session->account.id, account_, std::move(changes), data->generation});
        (*lock_live_pages(*service_))->connections.emplace(id, record);
        return record;
    }
    void request_close(LiveConnection& record, std::uint16_t code) {
        // Held until the function returns, so the close code is set under the registry lock.
        auto pages = lock_live_pages(*service_);
        request_live_close(record, code);
    }

    // Declared before app_, which is built from it and is destroyed before it.
    ManualClock clock_;
    FakeApp app_{clock_};
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<LiveShared> service_;
};

TEST_F(LivePagesTest, StartsWithAFreshLowerCaseVersionFourToken) {
    EXPECT_TRUE(is_lower_uuid_v4(token())) << token();
    EXPECT_TRUE((*lock_live_pages(*service_))->connections.empty());
}

TEST(LiveServiceSetup, StoresTheErrorThatKeptLiveEditingFromStarting) {
    ManualClock clock;
    {
        FakeApp app(clock);
        // There is no account, only the reason for its absence. The service stores that reason,
        // and get_live_service answers with it as a command error.
        app.states().manage(std::make_shared<Online>(Online{nullptr, AccountErrorKind::invalid_response}));
        register_live_service(app, LiveSetup{"http://127.0.0.1:9", {}});
        const auto got = get_live_service(app);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), account_command_error(AccountErrorKind::invalid_response));
    }
    {
        FakeApp app(clock);
        auto account = std::make_shared<account::AccountService>(app, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        app.states().manage(std::make_shared<Online>(Online{account}));
        // The account is present here and only the address differs from the fixture's, so the
        // generic offline error comes from the setup.
        register_live_service(app, LiveSetup{"http://example.com", {}});
        const auto got = get_live_service(app);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), CommandError("offline", "Live editing could not start."));
        // Without a live service the hooks skip the reset.
        handle_page_load(app, "main");
    }
}

TEST_F(LivePagesTest, AResetWithoutConnectionsOnlyRenewsTheToken) {
    const std::string before = token();
    reset_live_page(*service_, "main");
    EXPECT_NE(token(), before);
    EXPECT_TRUE(is_lower_uuid_v4(token()));
    EXPECT_TRUE((*lock_live_pages(*service_))->connections.empty());
}

TEST_F(LivePagesTest, AResetAsksEveryConnectionToCloseWithGoingAwayButTheFirstCodeWins) {
    // This record belongs to another page than the current token's. The reset closes it too, so
    // records are not filtered by page.
    const auto old_page = add("c-old", "earlier-page");
    const auto current = add("c-now", token());
    const auto closing = add("c-closing", token());
    // Requested before the reset, so 4000 has to survive the 1001 that the reset asks for.
    request_close(*closing, 4000);

    handle_page_load(app_, "main");

    EXPECT_EQ(old_page->close.get(), std::optional<std::uint16_t>(1001));
    EXPECT_EQ(current->close.get(), std::optional<std::uint16_t>(1001));
    EXPECT_EQ(closing->close.get(), std::optional<std::uint16_t>(4000));
    // Records stay until their own tasks end.
    EXPECT_EQ((*lock_live_pages(*service_))->connections.size(), 3u);
}

TEST_F(LivePagesTest, OtherWindowsChangeNothing) {
    const std::string before = token();
    const auto record = add("c1", before);
    handle_page_load(app_, "settings");
    handle_window_event(app_, "settings", WindowEvent::destroyed);
    // Called without the window hooks, to show that the name is compared exactly, including its
    // case.
    reset_live_page(*service_, "Main");
    EXPECT_EQ(token(), before);
    EXPECT_FALSE(close_requested(*record));

    handle_window_event(app_, "main", WindowEvent::destroyed);
    EXPECT_NE(token(), before);
    EXPECT_EQ(record->close.get(), std::optional<std::uint16_t>(1001));
}

TEST_F(LivePagesTest, OnlyMainWithTheCurrentTokenPassesThePageCheck) {
    // Read before the registry is locked on the next line, since token() takes that lock itself.
    const std::string current = token();
    auto pages = lock_live_pages(*service_);
    EXPECT_TRUE(check_live_page(**pages, "main", current));
    // Each pair changes one side of a valid check, down to a trailing space, and all get the same
    // error.
    for (const auto& [window, page] : std::vector<std::pair<std::string, std::string>>{
             {"other", current}, {"main ", current}, {"main", current + " "}, {"main", "old-page"}, {"main", ""}}) {
        const auto checked = check_live_page(**pages, window, page);
        ASSERT_FALSE(checked) << window << " " << page;
        EXPECT_EQ(checked.error(), CommandError("stale-page", "This page is no longer connected."));
    }
}

TEST_F(LivePagesTest, AConnectionIsFoundOnlyUnderItsOwnPage) {
    const auto record = add("c1", token());
    auto pages = lock_live_pages(*service_);
    const auto found = find_live_connection(**pages, (*pages)->token, "c1");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, record);
    // The first pair has a known id under the wrong page, the second the right page with an
    // unknown id. The caller cannot tell the two apart from the error.
    for (const auto& [page, id] : std::vector<std::pair<std::string, std::string>>{
             {"another-page", "c1"}, {(*pages)->token, "c2"}}) {
        const auto missing = find_live_connection(**pages, page, id);
        ASSERT_FALSE(missing) << page << " " << id;
        EXPECT_EQ(missing.error(), CommandError("closed", "The live connection has ended."));
    }
}

TEST_F(LivePagesTest, StillCurrentEndsWithTheSessionThePageOrACloseRequest) {
    const auto current_for = [&](const std::string& id) {
        // Each case adds a record of its own, bound to the session and token of that moment, so
        // changes made for earlier cases do not end it.
        const auto record = add(id, token());
        return std::pair(record, make_still_current(service_, token(), id, record->account));
    };

    auto [record, still] = current_for("c1");
    EXPECT_TRUE(still());
    // Asked a second time because a connection's task may ask repeatedly; a true answer must not
    // use anything up.
    EXPECT_TRUE(still());
    sign_in("a");  // the same account, a new session generation
    EXPECT_FALSE(still());

    auto [other_account, other_still] = current_for("c2");
    sign_in("b");
    EXPECT_FALSE(other_still());

    auto [reset_record, reset_still] = current_for("c3");
    EXPECT_TRUE(reset_still());
    reset_live_page(*service_, "main");
    EXPECT_FALSE(reset_still());

    auto [closed_record, closed_still] = current_for("c4");
    EXPECT_TRUE(closed_still());
    request_close(*closed_record, 1000);
    EXPECT_FALSE(closed_still());

    // The test keeps the record alive and no close is requested, so the false answer comes from
    // its absence in the registry alone.
    auto [removed_record, removed_still] = current_for("c5");
    (*lock_live_pages(*service_))->connections.erase("c5");
    EXPECT_FALSE(removed_still());

    // A service of its own, which nothing else holds: once it is gone the check answers false.
    auto lone = std::make_shared<LiveShared>("http://127.0.0.1:9", nullptr, account_);
    const std::string lone_page = (*lock_live_pages(*lone))->token;
    // add puts the record into the fixture's service; the next line enters the same record in the
    // lone one, where the check looks for it.
    const auto lone_record = add("c6", lone_page);
    (*lock_live_pages(*lone))->connections.emplace("c6", lone_record);
    const auto lone_still = make_still_current(lone, lone_page, "c6", lone_record->account);
    EXPECT_TRUE(lone_still());
    // Drops the last owner. If the check held the service strongly, it would keep it alive and go
    // on answering true.
    lone.reset();
    EXPECT_FALSE(lone_still());
}

}  // namespace
}  // namespace fernwick::testing
