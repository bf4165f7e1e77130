/*
 * Exercises the installer in-process against a temporary prefix. Most tests go through
 * install_signed_release, which takes the key, signature, archive and the path of the running
 * program; the last calls place_release and switch_current directly. The state they share is the
 * versions folder, with one folder per version and a `current` link naming the installed one. A
 * refusal must leave that folder exactly as the fixture made it, while a success adds the new
 * version and moves the link.
 */
#include "fernwick/platform/self_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "release_kit.hpp"

namespace fernwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// A temporary prefix laid out as an install makes it: lib/fernwick/0.6.27/fernwick and a
// `current` link to its folder.
class SelfInstall : public ::testing::Test {
protected:
    SelfInstall() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string of its
        // own that it may change.
        std::string base = (fs::temp_directory_path() / "fernwick-prefix-XXXXXX").string();
        prefix_ = ::mkdtemp(base.data());
        versions_ = prefix_ / "lib" / "fernwick";
        fs::create_directories(versions_ / "0.6.27");
        std::ofstream(versions_ / "0.6.27" / "fernwick") << "running";
        fs::create_directory_symlink("0.6.27", versions_ / "current");
        // This is only the path given as the running program; the file holds plain text and is not
        // executed.
        program_ = versions_ / "0.6.27" / "fernwick";
        key_ = *updates::parse_minisign_key(signing_.public_key_setting());
    }
    ~SelfInstall() override { fs::remove_all(prefix_); }

    // Installs 0.7.0 over the running 0.6.27. An empty signature means the archive is signed here
    // with the fixture's key, so a refusal then has to come from the archive itself; a caller
    // passes its own signature to test a mismatch.
    std::expected<void, std::string> install(const std::string& archive, std::string signature = "") {
        if (signature.empty()) signature = testing::base64(testing::sign_release(signing_, archive));
        return install_signed_release(key_, signature, "0.7.0", archive, program_, "0.6.27");
    }
    // The versions folder holds the running version and `current`, which still points at it.
    void expect_untouched() {
        // Directory order is unspecified, so the names go into a set. Comparing the whole set also
        // catches a half-made version or working folder left behind.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(versions_)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"0.6.27", "current"}));
        EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.6.27");
    }

    testing::SigningKey signing_ = testing::SigningKey::generate();
    updates::MinisignKey key_;
    fs::path prefix_;
    fs::path versions_;
    fs::path program_;
};

TEST_F(SelfInstall, RefusesUnsafeOrIncompleteArchivesAndLeavesTheInstalledVersion) {
    const TarEntry program{"fernwick", "#!/bin/sh\n"};
    // Where a second entry is at fault, a good program comes first, so the archive is not refused
    // merely for lacking one. The size case declares 513 MiB, one more than the 512 MiB its name
    // gives as the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a climbing name", testing::tar_gz_entries({program, {"../x", "evil"}})},
        {"a climbing name inside", testing::tar_gz_entries({program, {"lib/../../x", "evil"}})},
        {"an absolute name", testing::tar_gz_entries({program, {"/tmp/fernwick-evil", "evil"}})},
        {"a symbolic link", testing::tar_gz_entries({program, {"link", "", TarEntry::Kind::symlink, "/etc/passwd"}})},
        {"a hard link", testing::tar_gz_entries({program, {"hard", "", TarEntry::Kind::hardlink, "fernwick"}})},
        {"a device", testing::tar_gz_entries({program, {"tty", "", TarEntry::Kind::device}})},
        {"no program", testing::tar_gz_entries({{"fernctl", "tool"}})},
        {"the program as a folder", testing::tar_gz_entries({{"fernwick", "", TarEntry::Kind::folder}})},
        {"a repeated file", testing::tar_gz_entries({program, program})},
        {"more than 512 MiB declared", testing::tar_declaring("fernwick", 513LL * 1024 * 1024)},
        {"not an archive", "plain bytes"},
    };
    // The cases share one prefix, so the check after each one ties leftovers to the archive that
    // made them.
    for (const auto& [what, archive] : cases) {
        SCOPED_TRACE(what);
        const auto outcome = install(archive);
        EXPECT_FALSE(outcome.has_value());
        expect_untouched();
    }
    // This path lies outside the prefix, where expect_untouched cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/fernwick-evil"));
    EXPECT_FALSE(fs::exists(versions_ / "x"));
}

TEST_F(SelfInstall, RefusesABadSignatureAndAProgramOutsideAnInstalledCopy) {
    const std::string archive = testing::tar_gz({{"fernwick", "new"}});
    const std::string other = testing::tar_gz({{"fernwick", "other"}});
    // The signature is genuine and from the right key but belongs to another archive, so the
    // mismatch is the only reason to refuse.
    auto outcome = install(archive, testing::base64(testing::sign_release(signing_, other)));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "the archive does not match its signature");
    expect_untouched();

    const fs::path build_tree = prefix_ / "build" / "bin" / "fernwick";
    // The paths fail in different ways: no versions folder above the program, a folder for 0.6.26
    // while 0.6.27 is said to run, and the right folder with another file name. None of these
    // files needs to exist.
    const std::vector<fs::path> programs = {build_tree, versions_ / "0.6.26" / "fernwick",
                                            versions_ / "0.6.27" / "fernctl"};
    for (const auto& running : programs) {
        SCOPED_TRACE(running.string());
        outcome = install_signed_release(key_, testing::base64(testing::sign_release(signing_, archive)), "0.7.0",
                                         archive, running, "0.6.27");
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().find("a build tree cannot update itself"), std::string::npos);
        expect_untouched();
    }
    // `current` pointing elsewhere means another copy is the installed one.
    fs::remove(versions_ / "current");
    fs::create_directory_symlink("0.6.26", versions_ / "current");
    EXPECT_FALSE(installed_versions_folder(program_, "0.6.27").has_value());
}

TEST_F(SelfInstall, PlacesTheReleaseWithPlainModesAndSwitchesCurrent) {
    // The archive's modes are deliberately wider than the expected ones: 0775 and 0777 should end
    // as 0755, 04755 should lose its set-user-id bit, and 0666 should end as 0644. The leading ./
    // must not change where notes.txt lands.
    const std::string archive = testing::tar_gz_entries({
        {"fernwick", "program", TarEntry::Kind::file, "", 0775},
        {"fernctl", "tool", TarEntry::Kind::file, "", 04755},
        {"share/", "", TarEntry::Kind::folder, "", 0777},
        {"./share/notes.txt", "notes", TarEntry::Kind::file, "", 0666},
    });
    // An earlier attempt at the same version is replaced, not merged.
    fs::create_directories(versions_ / "0.7.0");
    std::ofstream(versions_ / "0.7.0" / "stale") << "old";

    // The result is the version `current` named before the switch, which is what a caller needs to
    // go back.
    const auto previous = place_release(archive, versions_, "0.7.0");
    ASSERT_TRUE(previous.has_value()) << previous.error();
    EXPECT_EQ(*previous, "0.6.27");
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.7.0");
    const auto mode = [&](const fs::path& path) {
        // The struct starts zeroed, so a missing path gives mode 0 and fails the comparison. lstat
        // does not follow links, and the mask keeps the special bits with the permissions, so a
        // surviving 04755 would show.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(versions_ / "0.7.0" / "fernwick"), 0755u);
    EXPECT_EQ(mode(versions_ / "0.7.0" / "fernctl"), 0755u);
    EXPECT_EQ(mode(versions_ / "0.7.0" / "share"), 0755u);
    EXPECT_EQ(mode(versions_ / "0.7.0" / "share" / "notes.txt"), 0644u);
    EXPECT_EQ(mode(versions_ / "0.7.0"), 0755u);
    EXPECT_FALSE(fs::exists(versions_ / "0.7.0" / "stale"));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(versions_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"0.6.27", "0.7.0", "current"}));

    // Going back only moves the link, which works because placing the new version left the 0.6.27
    // folder in place.
    ASSERT_TRUE(switch_current(versions_, *previous).has_value());
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "0.6.27");
}

}  // namespace
}  // namespace fernwick::platform
