// The test host as the interface's end-to-end tests start it, in a process of its own: its updater
// takes the application configuration's key unless a test key is given, and reads the feed of
// the double it is pointed at, by itself only when its scheduler is on. Its connection counts as
// unrestricted whatever the machine's network, so the scheduler fetches an offered release by
// itself.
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

#include "release_kit.hpp"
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
        // Downloads go under the data folder, whatever the test's own environment says. GIO's base
        // network monitor always reports a full, unmetered connection, so whether the scheduler
        // downloads by itself does not depend on the machine the test runs on.
        std::vector<std::string> variables = {"XDG_DATA_HOME=" + (data / "share").string(),
                                              "GIO_USE_NETWORK_MONITOR=base"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("GIO_USE_NETWORK_MONITOR=")) {
                variables.emplace_back(text);
            }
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

// Polls `updates` until `settled` holds for its answer, or gives up after some seconds; answers
// the last envelope either way.
template <typename Settled>
std::string wait_for_updates(const TestHostProcess& host, Settled settled) {
    std::string answer;
    for (int i = 0; i < 1000; ++i) {
        answer = host.invoke("updates");
        if (settled(answer)) break;
        std::this_thread::sleep_for(20ms);
    }
    return answer;
}

// The scheduler's check at start has ended.
bool first_check_done(const std::string& answer) {
    return answer.find(R"("checked_at":null)") == std::string::npos;
}

// Without its scheduler the host's updater stays as it started until a command asks it to check,
// so the update state a test sends the page is the only one the page hears.
TEST(TestHostUpdates, WithoutTheSchedulerTheFeedIsReadOnlyWhenACheckIsAsked) {
    ServiceDouble feed;
    ScriptedAnswer nothing_new;
    nothing_new.status = 204;
    feed.script(kFeedPath, nothing_new);
    DataFolder data;
    TestHostProcess host(data.path(), {"--service", feed.url(), "--downloads", feed.url()});
    ASSERT_FALSE(host.url().empty()) << host.error_output();
    EXPECT_EQ(host.invoke("updates"), R"({"ok":true,"value":{"state":"idle","checked_at":null}})");
    EXPECT_TRUE(host.invoke("check_updates").starts_with(R"({"ok":true,"value":{"state":"idle","checked_at":)"));
    std::size_t reads = 0;
    for (const auto& request : feed.requests()) reads += request.target == kFeedPath ? 1 : 0;
    EXPECT_EQ(reads, 1U);
}

TEST(TestHostUpdates, AFreshStartWithTheConfiguredKeyIsIdle) {
    ServiceDouble feed;
    ScriptedAnswer nothing_new;
    nothing_new.status = 204;
    feed.script(kFeedPath, nothing_new);
    DataFolder data;
    TestHostProcess host(data.path(),
                         {"--service", feed.url(), "--downloads", feed.url(), "--update-scheduler", "on"});
    ASSERT_FALSE(host.url().empty()) << host.error_output();
    ASSERT_TRUE(wait_for_feed_reads(feed, 1));
    const std::string answer = wait_for_updates(host, first_check_done);
    EXPECT_TRUE(answer.starts_with(R"({"ok":true,"value":{"state":"idle","checked_at":)")) << answer;
    EXPECT_EQ(host.error_output().find("updater initialization failed"), std::string::npos) << host.error_output();
}

constexpr char kArchivePath[] = "/downloads/Fernwick-0.7.0-linux-x64.tar.gz";
constexpr char kOffer[] = R"({"version":"0.7.0","notes":"Faster","size":null})";
constexpr char kRefused[] =
    R"({"code":"update-signature","message":"The update request could not be completed.","problems":[]})";

// A check through the bridge finds a release; the scheduler downloads it over the unrestricted
// connection and keeps it, or refuses its signature. A refused release stays offered with the
// problem, and downloading it on request refuses it once more.
TEST(TestHostUpdates, ACheckFindsAReleaseThatIsDownloadedOrRefusedByItsSignature) {
    const SigningKey configured = SigningKey::generate();
    const SigningKey other = SigningKey::generate();
    const std::string archive = tar_gz({{"fernwick", "new program"}});
    struct Case {
        const char* name;
        const SigningKey& signer;
        std::string signed_bytes;
        bool kept;
    };
    const Case cases[] = {
        {"signed by the configured key", configured, archive, true},
        {"signed by another key", other, archive, false},
        {"served bytes differ from the signed ones", configured, tar_gz({{"fernwick", "other program"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDouble double_;
        ScriptedAnswer nothing_new;
        nothing_new.status = 204;
        double_.script(kFeedPath, nothing_new);
        DataFolder data;
        TestHostProcess host(data.path(), {"--service", double_.url(), "--downloads", double_.url(), "--updater-key",
                                           configured.public_key_setting(), "--update-scheduler", "on"});
        ASSERT_FALSE(host.url().empty()) << host.error_output();
        ASSERT_TRUE(first_check_done(wait_for_updates(host, first_check_done)));

        ScriptedAnswer feed;
        feed.body =
            release_record("0.7.0", double_.url() + kArchivePath, sign_release(c.signer, c.signed_bytes), "Faster");
        double_.script(kFeedPath, feed);
        ScriptedAnswer download;
        download.body = archive;
        double_.script(kArchivePath, download);

        EXPECT_EQ(host.invoke("check_updates"), std::string(R"({"ok":true,"value":{"state":"available","release":)") +
                                                    kOffer + R"(,"problem":null}})");
        // The scheduler's download has ended when the release is kept or has a problem.
        const std::string settled = wait_for_updates(host, [](const std::string& answer) {
            return answer.find(R"("state":"ready")") != std::string::npos ||
                   answer.find(R"("problem":")") != std::string::npos;
        });
        const std::string final_status =
            c.kept ? std::string(R"({"ok":true,"value":{"state":"ready","release":)") + kOffer + R"(,"problem":null}})"
                   : std::string(R"({"ok":true,"value":{"state":"available","release":)") + kOffer +
                         R"(,"problem":"update-signature"}})";
        EXPECT_EQ(settled, final_status);
        if (!c.kept) {
            EXPECT_EQ(host.invoke("download_update"), std::string(R"({"ok":false,"error":)") + kRefused + "}");
            EXPECT_EQ(host.invoke("updates"), final_status);
        }
        std::size_t fetched = 0;
        for (const auto& request : double_.requests()) fetched += request.target == kArchivePath ? 1 : 0;
        EXPECT_EQ(fetched, c.kept ? 1U : 2U);
        EXPECT_EQ(host.error_output().find("updater initialization failed"), std::string::npos) << host.error_output();
    }
}

}  // namespace
}  // namespace fernwick::testing
