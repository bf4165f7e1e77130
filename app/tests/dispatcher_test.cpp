/*
 * Checks how a command travels from its name and JSON arguments through the dispatcher to its
 * reply. One fixture fills the table with the shell commands and checks which names are accepted;
 * the other registers small bodies under real command names, so decoding, errors and timing can be
 * seen without the rest of the application. Both build a clock, a fake app on that clock and a
 * command table, and each test then puts a dispatcher over them. Most tests go through the
 * blocking invoke helper; those that care whether or when an answer comes call dispatch_command
 * with a callback of their own.
 */
#include "fernwick/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

#include "fake_app.hpp"
#include "fernwick/shared_link.hpp"
#include "fernwick/shell_commands.hpp"

namespace fernwick {
namespace {

using testing::FakeApp;
using testing::invoke;

// Encodes text the way a reply carries it, quotes and escapes included, so the expected values
// below can be written as plain messages.
std::string json_string(std::string_view text) {
    return Json::string(text).text;
}

// Pins the shape of the name list: no duplicates, lengths that never fall from one entry to the
// next, and nothing outside 4 to 24 characters or at the unused lengths 20, 22 and 23. Adding,
// renaming or moving a command has to keep this order, and a new length or a changed total has to
// be entered here too.
TEST(CommandNames, AreTheSixtyOneCommandsByLength) {
    std::set<std::string_view> distinct;
    std::size_t previous_length = 0;
    for (const auto& command : kCommandNames) {
        // The second member of insert's result is false when the name was already in the set, so a
        // duplicate is reported by name here and not just as a wrong total at the end.
        EXPECT_TRUE(distinct.insert(command.name).second) << command.name;
        EXPECT_GE(command.name.size(), previous_length) << command.name;
        EXPECT_GE(command.name.size(), 4u);
        EXPECT_LE(command.name.size(), 24u);
        EXPECT_NE(command.name.size(), 20u);
        EXPECT_NE(command.name.size(), 22u);
        EXPECT_NE(command.name.size(), 23u);
        previous_length = command.name.size();
    }
    EXPECT_EQ(distinct.size(), 61u);
}

class ShellDispatch : public ::testing::Test {
protected:
    // The members are already built when this body runs. The inbox is put into the app's states
    // before a command can be dispatched.
    ShellDispatch() {
        register_shell_commands(table);
        app.states().manage(std::make_shared<shared_link::Inbox>("https://service.test"));
    }

    // Declared before the app because the app's runtime is constructed on it; members are
    // destroyed in reverse, so the clock also outlives the app.
    ManualClock clock;
    FakeApp app{clock};
    CommandTable table;
};

// Walks the full name list and expects dispatch_command to return true exactly for the names in
// the table. The arguments are an empty object, so a command may well answer an error; only the
// fact that it answers counts.
TEST_F(ShellDispatch, EveryRegisteredNameIsHandledAndNothingElse) {
    Dispatcher dispatcher(app, table);
    const auto registered = table.names();
    ASSERT_FALSE(registered.empty());
    for (const auto& command : kCommandNames) {
        const bool is_registered = std::find(registered.begin(), registered.end(), command.name) != registered.end();
        std::promise<void> answered;
        const bool handled = dispatcher.dispatch_command(
            Invocation{std::string(command.name), "{}", "other", [&](Reply) { answered.set_value(); }});
        EXPECT_EQ(handled, is_registered) << command.name;
        // The callback holds a reference to this iteration's promise, so the loop must wait for
        // the answer before the promise goes out of scope. A name that was not handled gets no
        // wait, as no answer is expected.
        if (handled) {
            answered.get_future().wait();
        }
    }
}

TEST_F(ShellDispatch, UnknownNamesAreNotFound) {
    Dispatcher dispatcher(app, table);
    // Near misses on purpose: wrong case, 3 characters (below the shortest name), 4 characters
    // that match nothing, 19 + 6 = 25 characters (one above the longest), a trailing space that
    // makes 20 (a length no command has), and the empty name.
    for (const std::string name :
         {"Deck", "Shared_link_pending", "abc", "zzzz", "shared_link_pendingxxxxxx", "shared_link_pending ", ""}) {
        EXPECT_EQ(invoke(dispatcher, name), (Reply{false, json_string("Command " + name + " not found")})) << name;
    }
}

// A table of test bodies on real command names, to see how arguments and answers travel.
class TestTable : public ::testing::Test {
protected:
    // Registers three kinds of outcome: tasks that echo their decoded arguments, a task that
    // throws, and a quick command that fails with a code and a message chosen by the calling
    // webview. The key lists are in the same order as the body's parameters, and an optional
    // parameter turns a missing or null key into no value.
    TestTable() {
        table.task<std::string>("deck", {"id"},
                                [](CommandContext&, std::string id) { return Answer(Json::string("deck " + id)); });
        table.task<std::string, std::optional<std::string>>(
            "rename_deck", {"deck", "title"}, [](CommandContext&, std::string deck, std::optional<std::string> title) {
                return Answer(Json::string(deck + "/" + title.value_or("-")));
            });
        table.task<>("library", {}, [](CommandContext&) -> Answer { throw std::runtime_error("boom"); });
        table.quick<>("live_context", {}, [](CommandContext& context) {
            return Answer(
                std::unexpected(FixedCommandError{"stale-page", context.webview == "main" ? "main" : "other"}));
        });
    }

    ManualClock clock;
    FakeApp app{clock};
    CommandTable table;
};

TEST_F(TestTable, ArgumentsThatCannotBeDecodedAreRejectedBeforeTheBody) {
    Dispatcher dispatcher(app, table);
    struct Case {
        std::string name;
        std::string arguments;
        Reply reply;
    };
    // Columns count from 1 and point at the character where reading stopped. In {"id":1e400} the
    // number fills columns 7 to 11, so the error is at 11. In the nested case the brackets start
    // at column 7; the outer object is one level, so the 127th bracket, at column 133, is the
    // 128th level and is refused. With rename_deck the same bad number is charged to title when it
    // is title's value, but to deck, the first key, when it sits under the undeclared key other.
    const std::vector<Case> cases = {
        {"deck", R"({"id":"spanish"})", {true, json_string("deck spanish")}},
        {"deck",
         "{}",
         {false, json_string("invalid args `id` for command `deck`: command deck missing required key id")}},
        {"deck",
         R"({"id":null})",
         {false, json_string("invalid args `id` for command `deck`: invalid type: null, expected a string")}},
        {"deck",
         R"({"id":5})",
         {false, json_string("invalid args `id` for command `deck`: invalid type: integer `5`, expected a string")}},
        {"deck",
         R"({"id":-2.5})",
         {false,
          json_string("invalid args `id` for command `deck`: invalid type: floating point `-2.5`, expected a string")}},
        {"deck",
         R"({"id":["a"]})",
         {false, json_string("invalid args `id` for command `deck`: invalid type: sequence, expected a string")}},
        {"deck",
         R"({"id":{}})",
         {false, json_string("invalid args `id` for command `deck`: invalid type: map, expected a string")}},
        {"deck",
         R"(["spanish"])",
         {false, json_string("invalid args `id` for command `deck`: command deck missing required key id")}},
        // Text that does not decode answers the reader's own reason, charged to the key whose
        // value holds the fault, or to the first key when the fault lies elsewhere.
        {"deck",
         "not json",
         {false, json_string("invalid args `id` for command `deck`: expected ident at line 1 column 2")}},
        {"deck",
         R"({"id":"a")",
         {false, json_string("invalid args `id` for command `deck`: EOF while parsing an object at line 1 column 9")}},
        {"deck",
         R"({"id":"\ud800"})",
         {false,
          json_string("invalid args `id` for command `deck`: unexpected end of hex escape at line 1 column 14")}},
        {"deck",
         R"({"id":1e400})",
         {false, json_string("invalid args `id` for command `deck`: number out of range at line 1 column 11")}},
        {"deck",
         R"({"id":)" + std::string(128, '[') + std::string(128, ']') + "}",
         {false, json_string("invalid args `id` for command `deck`: recursion limit exceeded at line 1 column 133")}},
        {"rename_deck",
         R"({"deck":"a","title":1e400})",
         {false,
          json_string("invalid args `title` for command `rename_deck`: number out of range at line 1 column 25")}},
        {"rename_deck",
         R"({"deck":"a","other":1e400})",
         {false,
          json_string("invalid args `deck` for command `rename_deck`: number out of range at line 1 column 25")}},
        {"rename_deck", R"({"deck":"a"})", {true, json_string("a/-")}},
        {"rename_deck", R"({"deck":"a","title":null})", {true, json_string("a/-")}},
        {"rename_deck", R"({"deck":"a","title":"b"})", {true, json_string("a/b")}},
        // The first key in declaration order that fails is the one named.
        {"rename_deck",
         R"({"title":true})",
         {false,
          json_string("invalid args `deck` for command `rename_deck`: command rename_deck missing required key deck")}},
        {"rename_deck",
         R"({"deck":"a","title":true})",
         {false,
          json_string(
              "invalid args `title` for command `rename_deck`: invalid type: boolean `true`, expected a string")}},
    };
    for (const auto& c : cases) {
        const Reply reply = invoke(dispatcher, c.name, c.arguments);
        // Success flag and text are compared separately, so a failure shows which of the two
        // differs, together with the command and its arguments.
        EXPECT_EQ(reply.ok, c.reply.ok) << c.name << " " << c.arguments;
        EXPECT_EQ(reply.json, c.reply.json) << c.name << " " << c.arguments;
    }
}

// The exception's own text, "boom", must not appear in the reply: the caller gets the fixed
// internal error instead, and still gets an answer rather than waiting for ever.
TEST_F(TestTable, AnEscapedExceptionAnswersInternal) {
    Dispatcher dispatcher(app, table);
    EXPECT_EQ(
        invoke(dispatcher, "library"),
        (Reply{
            false,
            R"({"code":"internal","message":"Fernwick hit an internal error earlier. Restart it.","problems":[]})"}));
}

// The body picks its message from the webview name, so "other" in the reply proves that "second"
// was passed through. The error becomes an object with just its code and message, unlike the
// internal error, which also carries a problems list.
TEST_F(TestTable, FixedErrorsAndTheCallingWebviewReachTheBody) {
    Dispatcher dispatcher(app, table);
    EXPECT_EQ(invoke(dispatcher, "live_context", "{}", "second"),
              (Reply{false, R"({"code":"stale-page","message":"other"})"}));
}

TEST_F(TestTable, QuickCommandsAnswerBeforeDispatchReturnsAndTasksWhenTheRuntimeRunsThem) {
    // One worker, held busy, so the task can only run once the test lets it.
    FakeApp busy_app(clock, Runtime::Options{.task_threads = 1, .blocking_threads = 1});
    Dispatcher dispatcher(busy_app, table);
    std::promise<void> release;
    std::promise<void> holding;
    // Occupies the only task thread until release is set. Waiting on holding below makes sure the
    // thread is really taken before anything is dispatched; otherwise the deck task could run
    // first and the time-out check would fail.
    busy_app.runtime().spawn([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();

    // A plain optional without a lock is enough, because a quick command's callback has to run
    // before dispatch_command returns.
    std::optional<Reply> quick_reply;
    EXPECT_TRUE(
        dispatcher.dispatch_command(Invocation{"live_context", "{}", "main", [&](Reply r) { quick_reply = r; }}));
    EXPECT_TRUE(quick_reply.has_value());

    std::promise<Reply> task_reply;
    auto task_future = task_reply.get_future();
    EXPECT_TRUE(dispatcher.dispatch_command(
        Invocation{"deck", R"({"id":"x"})", "main", [&](Reply r) { task_reply.set_value(std::move(r)); }}));
    // The accepted task must still be unanswered after 50 ms, since its only thread is blocked.
    // Setting release afterwards lets it run, and the get below then waits for the real reply.
    EXPECT_EQ(task_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(task_future.get(), (Reply{true, json_string("deck x")}));
}

}  // namespace
}  // namespace fernwick
