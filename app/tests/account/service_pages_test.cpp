/*
 * Runs the commands that open account pages through a real command table and dispatcher, with a
 * fake app that records the addresses handed to its opener. Every test calls start() first,
 * because service() reads the online state registered there. The tests then put the account into a
 * chosen state under the service's lock and check both the reply and the recorded addresses.
 */
#include "fernwick/account/service_pages.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../fake_app.hpp"
#include "account_values.hpp"
#include "fernwick/account/sign_in.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::account {
namespace {

using namespace std::chrono_literals;
using Kind = AccountState::Kind;

constexpr std::string_view kOrigin = "http://127.0.0.1:9";  // never reached: nothing here sends a request

class ServicePagesTest : public ::testing::Test {
protected:
    ServicePagesTest() {
        register_account_commands(table);
        register_sign_in_commands(table);
        register_service_page_commands(table);
    }
    // This body runs before the members are destroyed, so background work ends while the app,
    // clock and store still exist.
    ~ServicePagesTest() override { app.runtime().wait_idle(); }

    void start(std::string_view origin = kOrigin) {
        register_online(app, OnlineSetup{"dev.fernwick", std::string(origin), store});
        app.runtime().wait_idle();
    }
    std::shared_ptr<AccountService> service() { return app.states().get<Online>()->service; }
    // Needs a service, so it may be called only after a start() that produced one. The lock is
    // held until the function returns.
    void set_state(AccountState state) {
        auto data = service()->lock();
        data->state = std::move(state);
    }
    std::string state() {
        auto data = service()->lock();
        return account_state_json(data->state);
    }
    Reply call(std::string name) { return testing::invoke(dispatcher, std::move(name)); }

    // Declaration order matters from here on: app takes the clock, and dispatcher takes app and
    // table, so each has to be built before its user.
    std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
    ManualClock clock;
    testing::FakeApp app{clock};
    CommandTable table;
    Dispatcher dispatcher{app, table};
};

TEST_F(ServicePagesTest, TheAccountPageIsTheServicesAccountFolder) {
    start();
    EXPECT_EQ(call("open_account_page"), (Reply{true, "null"}));
    EXPECT_EQ(app.opened(), std::vector<std::string>{std::string(kOrigin) + "/account/"});
}

TEST_F(ServicePagesTest, TheSignInPageOpensOnlyWhilePendingAndBeforeItsCodeExpires) {
    start();
    const std::string page = std::string(kOrigin) + "/connect?user_code=WDJB-MJHT";
    const auto now_ms = utc_now_ms(clock);
    EXPECT_EQ(call("open_sign_in_page"), error("expired")) << "nothing is pending";

    // A code that expires at the present millisecond already counts as expired; the one set
    // further down, a millisecond later, still opens.
    const auto at_expiry = AccountState::pending({"WDJB-MJHT", page, now_ms});
    set_state(at_expiry);
    EXPECT_EQ(call("open_sign_in_page"), error("expired"));
    EXPECT_EQ(state(), account_state_json(at_expiry)) << "the polling task marks the expiry, not the page";
    EXPECT_TRUE(app.opened().empty());

    set_state(AccountState::pending({"WDJB-MJHT", page, now_ms + 1}));
    EXPECT_EQ(call("open_sign_in_page"), (Reply{true, "null"}));
    EXPECT_EQ(app.opened(), std::vector<std::string>{page});
}

TEST_F(ServicePagesTest, ASecondOpeningIsBusyAndAnOpenerFailureIsBrowser) {
    start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Holds the first opening inside the opener. This opener may run only once, since a second
    // entered.set_value() would throw.
    app.set_opener([&](std::string_view) -> std::expected<void, std::string> {
        entered.set_value();
        released.wait();
        return std::unexpected("no handler");
    });
    auto first = std::async(std::launch::async, [this] { return call("open_account_page"); });
    entered.get_future().wait();
    // Expiry lies ten minutes ahead, so it cannot be what refuses the sign-in page; the opening in
    // progress is.
    set_state(AccountState::pending({"WDJB-MJHT", std::string(kOrigin) + "/connect?user_code=WDJB-MJHT",
                                     utc_now_ms(clock) + 600000}));
    EXPECT_EQ(call("open_sign_in_page"), error("busy"));
    EXPECT_EQ(call("open_account_page"), error("busy"));
    // Has to come before first.get(), which would otherwise wait forever on the blocked opener.
    release.set_value();
    EXPECT_EQ(first.get(), error("browser"));
    app.set_opener([](std::string_view) -> std::expected<void, std::string> { return std::unexpected("no"); });
    EXPECT_EQ(call("open_sign_in_page"), error("browser"));
    EXPECT_EQ(app.opened().size(), 2u) << "a busy opening hands nothing over";
}

TEST_F(ServicePagesTest, WithoutTheAccountServiceEveryAccountPageCommandFailsAsServer) {
    // With this origin the online state is registered but holds no service.
    start("ftp://example.com");
    ASSERT_FALSE(service());
    for (const auto* command : {"open_account_page", "open_sign_in_page", "start_sign_in", "cancel_sign_in"}) {
        EXPECT_EQ(call(command), error("server")) << command;
    }
    EXPECT_TRUE(app.opened().empty());
}

}  // namespace
}  // namespace fernwick::account
