// The test host as the interface's end-to-end tests start it, in a process of its own: its updater
// takes the application configuration's key unless a test key is given, and reads the feed of
// the double it is pointed at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_double.hpp"

extern char** environ;

namespace fernwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A data folder of the test's own, removed at the end.
class DataFolder {
public:
    DataFolder() {
        std::string pattern = (fs::temp_directory_path() / "fernwick-host-updates-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~DataFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// fernwick-test-host on `data`, ended (by closing its standard input) when this goes.
class TestHostProcess {
public:
    TestHostProcess(const fs::path& data, const std::vector<std::string>& options) : stderr_(data / "host.stderr") {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> arguments = {FERNWICK_TEST_HOST, "--data", data.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Downloads go under the data folder, whatever the test's own environment says.
        std::vector<std::string> variables = {"XDG_DATA_HOME=" + (data / "share").string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (!std::string_view(*variable).starts_with("XDG_DATA_HOME=")) variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, FERNWICK_TEST_HOST, &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (spawned != 0) pid_ = -1;
        // The first line is the address, printed once the host listens.
        for (char c; ::read(output_, &c, 1) == 1 && c != '\n';) url_ += c;
    }
    ~TestHostProcess() {
        ::close(input_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }

    const std::string& url() const { return url_; }

    // The bridge's envelope of the command's answer.
    std::string invoke(const std::string& name) const {
        httplib::Client client(url_);
        client.set_read_timeout(60s);
        auto answer = client.Post("/__fernwick/invoke/" + name, "{}", "application/json");
        return answer ? answer->body : "(no answer)";
    }

    std::string error_output() const {
        std::ifstream in(stderr_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path stderr_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string url_;
};

constexpr char kFeedPath[] = "/updates/stable.json";

// Waits until the updater has read the feed `count` times (its scheduler checks at start).
bool wait_for_feed_reads(const ServiceDouble& double_, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        std::size_t reads = 0;
        for (const auto& request : double_.requests()) reads += request.target == kFeedPath ? 1 : 0;
        if (reads >= count) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(TestHostUpdates, AFreshStartWithTheConfiguredKeyIsIdle) {
    ServiceDouble feed;
    ScriptedAnswer nothing_new;
    nothing_new.status = 204;
    feed.script(kFeedPath, nothing_new);
    DataFolder data;
    TestHostProcess host(data.path(), {"--service", feed.url(), "--downloads", feed.url()});
    ASSERT_FALSE(host.url().empty()) << host.error_output();
    ASSERT_TRUE(wait_for_feed_reads(feed, 1));
    std::string answer;
    // Until the scheduler's first check has settled.
    for (int i = 0; i < 500; ++i) {
        answer = host.invoke("updates");
        if (answer.find(R"("checked_at":null)") == std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(answer.starts_with(R"({"ok":true,"value":{"state":"idle","checked_at":)")) << answer;
    EXPECT_EQ(host.error_output().find("updater initialization failed"), std::string::npos) << host.error_output();
}

}  // namespace
}  // namespace fernwick::testing
