#include "fernwick/updates/update_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../fake_app.hpp"
#include "fernwick/shared.hpp"
#include "read_all.hpp"
#include "release_kit.hpp"
#include "service_double.hpp"

namespace fernwick::updates {
namespace {

namespace fs = std::filesystem;
using testing::invoke;
using testing::ScriptedAnswer;

// A context that never opened: the update commands only try its lock.
std::shared_ptr<Shared> unopened_shared() {
    ContextSystem system;
    return std::make_shared<Shared>(OpenedContext(std::unexpected(std::string("not opened"))), nullptr,
                                    std::move(system));
}

// Update errors share this one message, so it is the code in the reply that tells them apart. The
// poisoned lock below is the exception, with a text of its own.
constexpr std::string_view kFailed = "The update request could not be completed.";

using testing::read_all;

// The arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes. Replies are compared as text, so the order of the keys counts too.
std::string error_json(std::string_view code, std::string_view message) {
    return R"({"code":")" + std::string(code) + R"(","message":")" + std::string(message) + R"(","problems":[]})";
}

// The update commands through the dispatcher, over the feed and download double.
class UpdateCommands : public ::testing::Test {
protected:
    UpdateCommands() {
        std::string base = (fs::temp_directory_path() / "fernwick-update-commands-XXXXXX").string();
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
        // writable string and gives each test a fresh path.
        folder_ = ::mkdtemp(base.data());
        register_update_commands(table_);
        archive_ = testing::tar_gz({{"fernwick", "new program"}});
        app_.states().manage(shared_);
    }
    ~UpdateCommands() override {
        // A stalled answer has to be released first, or waiting for the runtime could hang on a
        // download that is still held open.
        double_.release();
        app_.runtime().wait_idle();
        fs::remove_all(folder_);
    }

    // Must run before a test calls a command on the fixture's dispatcher, because it registers the
    // service that the commands look up.
    void make_record(InstallationView installation = current_installation_view()) {
        UpdaterSettings settings;
        settings.service_origin = double_.url();
        settings.download_origin = double_.url();
        settings.update_folder = folder_ / "updates";
        settings.public_key = key_.public_key_setting();
        auto client = build_updater_client(settings, clock_);
        ASSERT_TRUE(client.has_value());
        record_ = std::make_shared<UpdateServiceRecord>(app_, fernwick_core::files::linux_file_system(), settings,
                                                        *parse_minisign_key(settings.public_key), std::move(*client),
                                                        installation);
        // Stands in for the real installer: it notes the version and the archive bytes it was
        // given, as in "0.7.0:" followed by the bytes. install_answer_ is read at the time of the
        // call, so a test can change the result between two installs.
        record_->install = [this](const UpdateOffer& offer, std::string_view archive) {
            installs_.push_back(offer.version + ":" + std::string(archive));
            return install_answer_;
        };
        app_.states().manage(std::make_shared<UpdateService>(UpdateService{record_}));
    }
    void publish() {
        const std::string path = "/downloads/Fernwick-0.7.0-linux-x64.tar.gz";
        ScriptedAnswer feed;
        feed.body = testing::release_record("0.7.0", double_.url() + path, testing::sign_release(key_, archive_),
                                            "Faster");
        double_.script("/updates/stable.json", feed);
        ScriptedAnswer download;
        download.body = archive_;
        double_.script(path, download);
    }
    Reply call(std::string name) { return invoke(dispatcher_, std::move(name)); }
    std::string status() { return read_update_status(*record_).to_json(); }
    void to_ready() {
        publish();
        ASSERT_TRUE(call("check_updates").ok);
        ASSERT_TRUE(call("download_update").ok);
        ASSERT_EQ(read_update_status(*record_).state, "ready");
    }
    // Starts a download that stalls after its first bytes, and waits until it runs.
    std::future<Reply> stalled_download() {
        publish();
        EXPECT_TRUE(call("check_updates").ok);
        ScriptedAnswer stalled;
        stalled.body = archive_;
        stalled.stall = ScriptedAnswer::Stall::mid_body;
        stalled.stall_after = 100;
        double_.script("/downloads/Fernwick-0.7.0-linux-x64.tar.gz", stalled);
        // Counted after the check, so one more event means the download has announced itself,
        // however many checks the test made before.
        const int before = app_.count("update-changed");
        auto running = std::async(std::launch::async, [this] { return call("download_update"); });
        EXPECT_TRUE(app_.wait_for_event("update-changed", before + 1, std::chrono::seconds(10)));
        EXPECT_TRUE(double_.wait_for_requests(2));
        // A future from std::async waits for its call when destroyed, so the test should end the
        // download, for instance by cancelling it, before it lets go of the future.
        return running;
    }

    SystemClock clock_;
    testing::FakeApp app_{clock_};
    testing::ServiceDouble double_;
    testing::SigningKey key_ = testing::SigningKey::generate();
    CommandTable table_;
    // Built from app_ and table_, so it has to stay declared after both.
    Dispatcher dispatcher_{app_, table_};
    std::shared_ptr<Shared> shared_ = unopened_shared();
    fs::path folder_;
    std::string archive_;
    std::shared_ptr<UpdateServiceRecord> record_;
    std::vector<std::string> installs_;
    // A default std::expected<void> holds success, so installs succeed unless a test sets an
    // error.
    std::expected<void, UpdateErrorKind> install_answer_;
};

TEST_F(UpdateCommands, AnUnavailableUpdaterAnswersEveryCommandWithItsKind) {
    for (const auto kind : {UpdateErrorKind::io, UpdateErrorKind::server}) {
        testing::FakeApp app(clock_);
        // The service holds just an error kind and no record, so each of the seven commands, even
        // the ones that only read, has to answer with that kind's code.
        app.states().manage(std::make_shared<UpdateService>(UpdateService{kind}));
        Dispatcher dispatcher(app, table_);
        for (const auto* name : {"updates", "installation", "acknowledge_update", "check_updates", "download_update",
                                 "install_update", "cancel_download"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(invoke(dispatcher, name), (Reply{false, error_json(update_error_code(kind), kFailed)}));
        }
        EXPECT_TRUE(app.events().empty());
    }
}

// Install is tried from idle, available and downloading in turn. Each time it is refused before
// the installer is called, and the refusal is not recorded as a problem of the release.
TEST_F(UpdateCommands, InstallIsBusyUnlessReadyAndLeavesTheStateAndDownloadAlone) {
    make_record();
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("busy", kFailed)}));
    publish();
    ASSERT_TRUE(call("check_updates").ok);
    const std::string available = status();
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("busy", kFailed)}));
    EXPECT_EQ(status(), available);

    auto running = stalled_download();
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("busy", kFailed)}));
    EXPECT_EQ(read_update_status(*record_).state, "downloading");
    // A wait of zero only asks whether the download has ended. The timeout shows it is still
    // running after the refused install.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(call("cancel_download"), (Reply{true, "null"}));
    EXPECT_EQ(running.get(), (Reply{false, error_json("cancelled", kFailed)}));
    EXPECT_TRUE(installs_.empty());
}

TEST_F(UpdateCommands, InstallTriesTheContextLockWithoutWaiting) {
    make_record();
    to_ready();
    const std::string ready = status();
    {
        // The test itself holds the lock during the call, so an install that waited for it would
        // never return. It has to try once and answer busy.
        auto held = shared_->context.lock();
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(call("install_update"), (Reply{false, error_json("busy", kFailed)}));
    }
    EXPECT_EQ(status(), ready);
    try {
        // The exception leaves while the lock is held, and unwinding through the holder marks the
        // lock as poisoned. From then on install answers internal, not busy, and the release stays
        // ready without a problem.
        auto held = shared_->context.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("internal", "Core state lock poisoned.")}));
    EXPECT_EQ(status(), ready);
    EXPECT_TRUE(installs_.empty());
}

TEST_F(UpdateCommands, AMissingArchiveFailsAsIoAndASecondAttemptFollowsAtOnce) {
    make_record();
    to_ready();
    const fs::path archive = folder_ / "updates" / "installer.tar.gz";
    // Moving the archive away after it was verified shows that install reads the file again from
    // disk. The failure keeps the release ready, so the same offer can be tried again once the
    // file is back.
    fs::rename(archive, folder_ / "kept");
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("io", kFailed)}));
    EXPECT_EQ(status(), R"({"state":"ready","release":{"version":"0.7.0","notes":"Faster","size":null},"problem":"io"})");
    EXPECT_TRUE(installs_.empty());

    fs::rename(folder_ / "kept", archive);
    install_answer_ = std::unexpected(UpdateErrorKind::update_install);
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("update-install", kFailed)}));
    // There is one entry only, because the attempt without an archive never reached the installer.
    EXPECT_EQ(installs_, std::vector<std::string>{"0.7.0:" + archive_});
    // The file is there although the installer returned an error, so it doesn't depend on a
    // successful install. It names the new version and, in updated_from, the one now running.
    EXPECT_EQ(read_all(folder_ / "updates" / "pending-install.json"),
              R"({"format":1,"installation":{"version":"0.7.0","notes":"Faster","updated_from":"0.6.27","unread":true}})");
    EXPECT_EQ(status(),
              R"({"state":"ready","release":{"version":"0.7.0","notes":"Faster","size":null},"problem":"update-install"})");

    // An install operation that returns without ending the process leaves "installing".
    install_answer_ = {};
    EXPECT_EQ(call("install_update"), (Reply{true, "null"}));
    EXPECT_EQ(status(), R"({"state":"installing","release":{"version":"0.7.0","notes":"Faster","size":null}})");
    // The permit is returned even though the state stays at installing.
    EXPECT_EQ(record_->permit.available(), 1u);
}

TEST_F(UpdateCommands, ATamperedArchiveIsNotHandedOver) {
    make_record();
    to_ready();
    // One byte is added after the download was verified, so the signature has to be checked again
    // at install time. The missing pending-install.json shows that this check comes before the
    // file is written.
    std::ofstream(folder_ / "updates" / "installer.tar.gz", std::ios::binary | std::ios::trunc) << archive_ << "x";
    EXPECT_EQ(call("install_update"), (Reply{false, error_json("update-signature", kFailed)}));
    EXPECT_TRUE(installs_.empty());
    EXPECT_FALSE(fs::exists(folder_ / "updates" / "pending-install.json"));
}

TEST_F(UpdateCommands, CancelStopsOnlyARunningDownload) {
    make_record();
    EXPECT_EQ(call("cancel_download"), (Reply{true, "null"}));
    EXPECT_TRUE(app_.events().empty());
    // The cancel value is still at zero, so a cancel with nothing to stop leaves no trace that
    // could end the next download.
    EXPECT_EQ(record_->download_cancel.get(), 0u);

    auto running = stalled_download();
    EXPECT_EQ(call("cancel_download"), (Reply{true, "null"}));
    EXPECT_EQ(running.get(), (Reply{false, error_json("cancelled", kFailed)}));
    EXPECT_EQ(call("updates"),
              (Reply{true, R"({"state":"available","release":{"version":"0.7.0","notes":"Faster","size":null},"problem":null})"}));
}

TEST_F(UpdateCommands, TheInstalledReleaseIsReadUntilAcknowledgedOnce) {
    make_record(InstallationView{"0.6.27", "Faster reviews", "0.6.20", true});
    const std::string unread = R"({"version":"0.6.27","notes":"Faster reviews","updated_from":"0.6.20","unread":true})";
    EXPECT_EQ(call("installation"), (Reply{true, unread}));
    // Asked twice on purpose: reading the installation doesn't mark it as read, and nothing is
    // written for it.
    EXPECT_EQ(call("installation"), (Reply{true, unread}));
    EXPECT_FALSE(fs::exists(folder_ / "updates" / "installed.json"));

    const std::string read = R"({"version":"0.6.27","notes":"Faster reviews","updated_from":"0.6.20","unread":false})";
    EXPECT_EQ(call("acknowledge_update"), (Reply{true, read}));
    EXPECT_EQ(read_all(folder_ / "updates" / "installed.json"),
              R"({"format":1,"installation":{"version":"0.6.27","notes":"Faster reviews","updated_from":"0.6.20","unread":false}})");
    // Removing the file makes a second write visible. An acknowledgement of a release already read
    // gives the same reply but doesn't create the file again.
    fs::remove(folder_ / "updates" / "installed.json");
    EXPECT_EQ(call("acknowledge_update"), (Reply{true, read}));
    EXPECT_FALSE(fs::exists(folder_ / "updates" / "installed.json"));
    EXPECT_EQ(call("installation"), (Reply{true, read}));
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(UpdateCommands, AFailedAcknowledgementKeepsTheReleaseUnread) {
    make_record(InstallationView{"0.6.27", std::nullopt, "0.6.20", true});
    // A file where the update folder should be.
    std::ofstream(folder_ / "updates") << "in the way";
    EXPECT_EQ(call("acknowledge_update"), (Reply{false, error_json("io", kFailed)}));
    // The release still shows as unread, so the view in memory doesn't get ahead of what could be
    // stored, and the user can acknowledge it again.
    EXPECT_EQ(call("installation"),
              (Reply{true, R"({"version":"0.6.27","notes":null,"updated_from":"0.6.20","unread":true})"}));
}

}  // namespace
}  // namespace fernwick::updates
