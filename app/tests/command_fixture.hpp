// A running application without a window for command tests: a data folder and a library folder of
// the test's own, the context opened from them, the sharing service, the whole dispatch table and
// a fake application on a manual clock.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app_on_manual_clock.hpp"
#include "fake_app.hpp"
#include "fernwick/commands.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::testing {

// A deck file of one word card, "Shared", with the deck id `id`.
inline std::string shared_deck_file(std::string_view id) {
    return fmt::format(R"({{"format": 1, "id": "{}", "title": "Shared", "language": "es", "cards": [)"
                       R"({{"id": "c1", "kind": "word", "text": "w", "meaning": {{"en": "m"}}}}]}})",
                       id);
}

// The JSON value of `text`, which the test wrote and expects to be well formed.
inline fernwick_core::json::Value parsed(std::string_view text) {
    auto value = fernwick_core::json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : fernwick_core::json::Value();
}

class CommandTest : public ::testing::Test, protected virtual AppOnManualClock {
protected:
    CommandTest()
        : root_(std::filesystem::temp_directory_path() /
                ("fernwick-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(library());
        register_app_commands(table_);
    }
    ~CommandTest() override {
        app_.runtime().wait_idle();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path library() const { return root_ / "home" / "Documents" / "Fernwick"; }

    ContextSystem system() const {
        ContextSystem system;
        system.environment.variables["FERNWICK_DATA"] = data().string();
        system.environment.home = root_ / "home";
        system.report = [](std::string_view) {};
        system.time_zone = fernwick_core::schedule::fixed_offset_zone(0);  // study days begin at 04:00 UTC
        return system;
    }

    // Opens the context from the folders as they are now; call after writing the files a test
    // starts from.
    void open() {
        auto opened = open_app_context(system());
        ASSERT_TRUE(opened) << opened.error();
        app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, system()));
        register_sharing_service(app_);
    }

    // Opens the context, which may fail (the failure is then what the state holds).
    void open_allowing_failure() {
        app_.states().manage(std::make_shared<Shared>(open_app_context(system()), nullptr, system()));
        register_sharing_service(app_);
    }
    std::shared_ptr<Shared> shared() { return app_.states().get<Shared>(); }
    std::filesystem::path root() const { return root_; }

    // Runs `body` on the opened context, as a command would under the lock.
    template <class Body>
    void with_open_context(Body&& body) {
        auto guard = app_.states().get<Shared>()->context.lock();
        ASSERT_TRUE(guard && **guard);
        body(***guard);
    }

    // What the library watch does after a file changed on disk.
    void rescan() {
        with_open_context([](AppContext& context) { fernwick_core::library::rescan_library(context.library); });
    }

    Reply call(std::string name, std::string arguments = "{}") {
        return invoke(dispatcher_, std::move(name), std::move(arguments));
    }
    // The answer of a command that must succeed, as a value.
    fernwick_core::json::Value ok(std::string name, std::string arguments = "{}") {
        const Reply reply = call(name, arguments);
        EXPECT_TRUE(reply.ok) << name << " " << arguments << ": " << reply.json;
        auto value = fernwick_core::json::parse_value(reply.json);
        return value ? *value : fernwick_core::json::Value();
    }
    // "code: message" of a command that must fail with a CommandError.
    std::string failure(std::string name, std::string arguments = "{}") {
        const Reply reply = call(name, arguments);
        EXPECT_FALSE(reply.ok) << name << " " << arguments << ": " << reply.json;
        auto value = fernwick_core::json::parse_value(reply.json);
        if (!value || !value->is_object()) return reply.json;
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }

    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) {
        const auto path = library() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string read(const std::filesystem::path& relative) const {
        std::ifstream in(library() / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int library_changes() const { return app_.count("library-changed"); }

    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};

private:
    std::filesystem::path root_;
    static inline int counter_ = 0;
};

}  // namespace fernwick::testing
