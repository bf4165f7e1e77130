/*
 * Runs the install probe as a separate process from a temporary installed layout, then judges the
 * install by what it leaves behind: exit status, printed text, the `current` link, the pending
 * note and a marker file. The fixture lays out version 0.6.27 and a kept archive; run() signs some
 * bytes and passes key, version, notes and signature on a command line. The archive is not an
 * argument: the command gives just the data home it lies under. The marker comes from the newly
 * installed program, so the first test has to wait for it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fernwick/installation.hpp"
#include "read_all.hpp"
#include "release_kit.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;

using testing::read_all;

// The new version's program: notes whether the process that installed it had ended.
constexpr std::string_view kNewProgram =
    "#!/bin/sh\n"
    "state=$(cut -d' ' -f3 /proc/$FERNWICK_PROBE_PARENT/stat 2>/dev/null)\n"
    "echo \"${state:-gone}\" > \"$FERNWICK_PROBE_MARKER\"\n";

// A temporary installed layout whose running program is the install probe, and a kept download.
class InstallEndToEnd : public ::testing::Test {
protected:
    InstallEndToEnd() {
        std::string base = (fs::temp_directory_path() / "fernwick-install-XXXXXX").string();
        root_ = ::mkdtemp(base.data());
        versions_ = root_ / "prefix" / "lib" / "fernwick";
        fs::create_directories(versions_ / "0.6.27");
        fs::copy_file(FERNWICK_INSTALL_PROBE, versions_ / "0.6.27" / "fernwick");
        // The link target is relative, so read_symlink gives the bare folder name the tests
        // compare with, such as 0.6.27.
        fs::create_directory_symlink("0.6.27", versions_ / "current");
        updates_ = root_ / "data" / "dev.fernwick" / "updates";
        fs::create_directories(updates_);
        archive_ = testing::tar_gz({{"fernwick", std::string(kNewProgram)}, {"fernctl", "#!/bin/sh\n"}});
        // The temporary stream closes at the end of this statement, so the archive is complete on
        // disk before a probe starts.
        std::ofstream(updates_ / "installer.tar.gz", std::ios::binary) << archive_;
    }
    ~InstallEndToEnd() override { fs::remove_all(root_); }

    // Runs `program` as the install probe; answers its exit status and what it printed.
    std::pair<int, std::string> run(const fs::path& program, const std::string& signed_bytes) {
        // The signature covers signed_bytes, not the kept file, so a caller can make the two
        // disagree.
        const std::string signature = testing::base64(testing::sign_release(key_, signed_bytes));
        const std::string command = "XDG_DATA_HOME='" + (root_ / "data").string() + "' FERNWICK_PROBE_MARKER='" +
                                    marker().string() + "' '" + program.string() + "' " +
                                    key_.public_key_setting() + " 0.7.0 'Faster reviews' " + signature + " > '" +
                                    (root_ / "out.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // A probe ended by a signal has no exit status and gives -1, which matches neither the 0
        // nor the 3 the tests expect.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(root_ / "out.txt")};
    }
    fs::path marker() const { return root_ / "marker"; }

    testing::SigningKey key_ = testing::SigningKey::generate();
    fs::path root_;
    fs::path versions_;
    fs::path updates_;
    std::string archive_;
};

TEST_F(InstallEndToEnd, TheInstalledCopySwitchesEndsAndStartsTheNewVersionAfterwards) {
    const auto [status, printed] = run(versions_ / "0.6.27" / "fernwick", archive_);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.7.0");
    EXPECT_EQ(read_all(updates_ / "pending-install.json"),
              R"({"format":1,"installation":{"version":"0.7.0","notes":"Faster reviews","updated_from":"0.6.27","unread":true}})");
    // The new program may start after run() has returned, so the marker is polled every 20 ms for
    // up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(marker()));
    // The shell creates the marker before echo writes to it, so a marker that exists can still be
    // empty for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string seen = read_all(marker());
    // Z is the state of a process that has ended but is not yet reaped, and gone means its /proc
    // entry could not be read; a running or sleeping installer would show R or S.
    EXPECT_TRUE(seen == "Z\n" || seen == "gone\n") << seen;
}

TEST_F(InstallEndToEnd, RefusalsLeaveTheInstalledVersionRunning) {
    // A build tree cannot update itself.
    auto [status, printed] = run(FERNWICK_INSTALL_PROBE, archive_);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(printed, "update-install\n");
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.6.27");

    // A kept archive that is not the signed one.
    std::tie(status, printed) = run(versions_ / "0.6.27" / "fernwick", archive_ + "x");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(printed, "update-signature\n");

    // An archive that climbs out of its folder.
    const std::string climbing = testing::tar_gz({{"fernwick", "x"}, {"../escaped", "x"}});
    std::ofstream(updates_ / "installer.tar.gz", std::ios::binary | std::ios::trunc) << climbing;
    // The signature matches this archive, so the refusal is update-install for its contents, not
    // update-signature.
    std::tie(status, printed) = run(versions_ / "0.6.27" / "fernwick", climbing);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(printed, "update-install\n");
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.6.27");
    EXPECT_FALSE(fs::exists(versions_ / "0.7.0"));
    EXPECT_FALSE(fs::exists(versions_.parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace fernwick
