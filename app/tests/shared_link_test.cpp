/*
 * Follows a shared link from the program's arguments, through an inbox that holds one pending
 * link, to the replies a page gets from dispatcher commands. The grammar tests call the parser
 * directly, while the fixture tests put one inbox both in the app's state and in the test's hands,
 * so commands and assertions look at the same slot. A stored link stays until a newer one replaces
 * it or a clear command names its id. An exception thrown while the slot is locked poisons the
 * inbox, and later calls then answer errors instead of a link.
 */
#include "fernwick/shared_link.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fernwick/platform/uuid.hpp"
#include "fernwick/shell_commands.hpp"

namespace fernwick::shared_link {
namespace {

// Lower-case hex with hyphens, 36 characters. The length checks below count on that size.
constexpr std::string_view kUuid = "3f2b8c1e-5d4a-4b6f-9e7d-0a1b2c3d4e5f";

// Mimics a start with one argument: the program path comes first and the link second, which is the
// only argument count the grammar accepts.
std::vector<std::string> args(std::string link) {
    return {"/usr/bin/fernwick", std::move(link)};
}

TEST(SharedLinkGrammar, AcceptsOnlyTheExactForms) {
    const std::string uuid(kUuid);
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
    };
    // Most refused entries differ from an accepted link in one respect, such as letter case, a
    // trailing slash, braces or missing hyphens, so a failure points at one rule. The last two
    // vary the number of arguments instead.
    const std::vector<Case> cases = {
        {args("fernwick://shared/deck/" + uuid), true},
        {args("fernwick://shared/invite/" + uuid), true},
        {args("fernwick://shared/deck/3F2B8C1E-5D4A-4B6F-9E7D-0A1B2C3D4E5F"), false},
        {args("fernwick://shared/Deck/" + uuid), false},
        {args("Fernwick://shared/deck/" + uuid), false},
        {args("fernwick://shared/deck/00000000-0000-0000-0000-000000000000"), false},
        {args("fernwick://shared/deck/" + uuid + "/"), false},
        {args("fernwick://shared/deck/" + uuid + "x"), false},
        {args("fernwick://shared/deck/{" + uuid + "}"), false},
        {args("fernwick://shared/deck/urn:uuid:" + uuid), false},
        {args("fernwick://shared/deck/3f2b8c1e5d4a4b6f9e7d0a1b2c3d4e5f"), false},
        {args("fernwick://shared/deck"), false},
        {args("fernwick://shared/"), false},
        {args("fernwick://shared/other/" + uuid), false},
        {args("fernwick://shared/deck/" + uuid + std::string(40, 'a')), false},
        {{"/usr/bin/fernwick"}, false},
        {{"/usr/bin/fernwick", "fernwick://shared/deck/" + uuid, "--extra"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_shared_link(c.arguments).has_value(), c.accepted) << c.arguments.back();
    }
    // The deck prefix has 23 characters and the invite prefix 25, so adding the 36 of the UUID
    // gives 59 and 61.
    EXPECT_EQ(args("fernwick://shared/deck/" + uuid)[1].size(), 59u);
    EXPECT_EQ(args("fernwick://shared/invite/" + uuid)[1].size(), 61u);
}

TEST(SharedLinkGrammar, BuildsTheServiceAddress) {
    const std::string uuid(kUuid);
    const auto deck = args("fernwick://shared/deck/" + uuid);
    const auto invite = args("fernwick://shared/invite/" + uuid);
    // A deck id goes into the query but an invitation into the fragment, which browsers do not
    // send to the server.
    EXPECT_EQ(shared_link_url("https://o.test", *parse_shared_link(deck)), "https://o.test/shared/?deck=" + uuid);
    EXPECT_EQ(shared_link_url("https://o.test", *parse_shared_link(invite)), "https://o.test/shared/#invite=" + uuid);
}

class InboxTest : public ::testing::Test {
protected:
    // The commands find the inbox through the app's states, so it has to be managed before a test
    // invokes one.
    InboxTest() {
        app.states().manage(inbox);
        register_shell_commands(table);
    }

    // Returns a copy taken while the temporary lock is held, so the lock is free again when the
    // caller looks at the value.
    std::optional<PendingLink> pending() { return **inbox->slot().lock(); }

    // Declaration order matters: the app is built on the clock, and the dispatcher on the app and
    // the table. The table is still empty at that point and is filled in the constructor body.
    ManualClock clock;
    testing::FakeApp app{clock};
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>("https://o.test");
    CommandTable table;
    Dispatcher dispatcher{app, table};
};

TEST_F(InboxTest, EachStoredLinkGetsAFreshIdAndTheNewerOneWins) {
    const std::string uuid(kUuid);
    EXPECT_EQ(parse_shared_link_args(*inbox, args("fernwick://shared/deck/" + uuid)), ParseOutcome::stored);
    const auto first = pending();
    ASSERT_TRUE(first);
    EXPECT_NE(first->id, uuid);
    EXPECT_TRUE(platform::is_canonical_uuid(first->id));

    EXPECT_EQ(parse_shared_link_args(*inbox, args("fernwick://shared/deck/" + uuid)), ParseOutcome::stored);
    const auto second = pending();
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(second->url, first->url);

    // Arguments without a valid link leave the earlier pending link in place.
    EXPECT_EQ(parse_shared_link_args(*inbox, args("not a link")), ParseOutcome::nothing_stored);
    EXPECT_EQ(pending(), second);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(InboxTest, PendingAndClearThroughTheDispatcher) {
    EXPECT_EQ(testing::invoke(dispatcher, "shared_link_pending"), (Reply{true, "null"}));
    parse_shared_link_args(*inbox, args("fernwick://shared/invite/" + std::string(kUuid)));
    // Read now, because storing the second link replaces the first and its id.
    const std::string first_id = pending()->id;
    parse_shared_link_args(*inbox, args("fernwick://shared/deck/" + std::string(kUuid)));
    const PendingLink second = *pending();

    const std::string expected =
        R"({"id":")" + second.id + R"(","url":"https://o.test/shared/?deck=)" + std::string(kUuid) + R"("})";
    EXPECT_EQ(testing::invoke(dispatcher, "shared_link_pending"), (Reply{true, expected}));
    // Asking twice gives the same reply, so reading does not consume the link.
    EXPECT_EQ(testing::invoke(dispatcher, "shared_link_pending"), (Reply{true, expected}));

    // A stale id removes nothing but still tells the page to look again.
    EXPECT_EQ(testing::invoke(dispatcher, "shared_link_clear", R"({"id":")" + first_id + R"("})"),
              (Reply{true, "null"}));
    EXPECT_EQ(pending(), second);
    EXPECT_EQ(app.count(kChangedEvent), 1);

    EXPECT_EQ(testing::invoke(dispatcher, "shared_link_clear", R"({"id":")" + second.id + R"("})"),
              (Reply{true, "null"}));
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(app.count(kChangedEvent), 2);
}

TEST_F(InboxTest, APoisonedInboxAnswersItsOwnErrors) {
    try {
        // The guard is destroyed while the exception unwinds the block, and that is what poisons
        // the inbox.
        auto slot = inbox->slot().lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(parse_shared_link_args(*inbox, args("fernwick://shared/deck/" + std::string(kUuid))),
              ParseOutcome::inbox_poisoned);
    EXPECT_EQ(
        testing::invoke(dispatcher, "shared_link_pending"),
        (Reply{
            false,
            R"({"code":"shared-link-unavailable","message":"The shared link could not be opened. Try opening it again.","problems":[]})"}));
    // The poisoned state is reported even for an id that was not issued, and no change event
    // follows.
    EXPECT_EQ(
        testing::invoke(dispatcher, "shared_link_clear", R"({"id":"x"})"),
        (Reply{
            false,
            R"({"code":"shared-link-unavailable","message":"The shared link could not be dismissed. Try again.","problems":[]})"}));
    EXPECT_EQ(app.count(kChangedEvent), 0);
}

TEST_F(InboxTest, ALaterStartStoresTheLinkAndAlwaysBringsTheWindowForward) {
    handle_deep_link(app, std::vector<std::string>{"/usr/bin/fernwick"});
    EXPECT_EQ(app.count(kChangedEvent), 0);
    handle_deep_link(app, args("fernwick://shared/deck/" + std::string(kUuid)));
    EXPECT_EQ(app.count(kChangedEvent), 1);
    EXPECT_TRUE(pending());
    const std::vector<std::string> forward = {"unminimize main", "show main", "focus main"};
    // Both starts raise the window, the one without a link included, so the three steps appear
    // twice in the same order.
    std::vector<std::string> twice = forward;
    twice.insert(twice.end(), forward.begin(), forward.end());
    EXPECT_EQ(app.window_operations(), twice);
}

}  // namespace
}  // namespace fernwick::shared_link
