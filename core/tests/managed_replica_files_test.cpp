/*
 * Tests the file side of shared deck replicas: the lock around publishing, the sorting of open
 * errors into states, the removal of a file with known bytes, and the capture of a file's content
 * under a new name. The removal and capture tests run the real Linux file system behind a
 * fault-injecting wrapper. A parameter case prepares a scratch folder and sets hooks that act just
 * before a chosen operation; the call runs, and then both its answer and what is left on disk are
 * checked. The lock tests use the store of the shared fixture or an in-memory one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/replica_files.hpp"
#include "shared_deck_fixture.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using managed::MirrorStatus;
namespace stdfs = std::filesystem;

class PublicationLockTest : public fernwick_test::SharedDeckFixture {};

TEST_F(PublicationLockTest, ASecondLockOfTheSameReplicaIsRefusedUntilTheFirstGoes) {
    // The result has two layers: the outer one fails on an error, while the inner one is empty
    // when another holder has the lock. A refused lock is therefore a normal answer, and both
    // layers need a check.
    auto first = managed::lock_publication_files(db(), file_system_, replica());
    ASSERT_TRUE(first.has_value()) << first.error().render();
    ASSERT_TRUE(first->has_value());

    // Another connection on another thread, as another job of the program would take it.
    std::optional<bool> second_taken;
    // An ASSERT inside this lambda leaves only the lambda. If one fails, second_taken stays empty,
    // so the comparison with false after the join fails too.
    std::thread other([&] {
        auto connection = managed::open_shared_store(scratch_ / "data" / "sharing.sqlite");
        ASSERT_TRUE(connection.has_value());
        auto second = managed::lock_publication_files(*connection, files::linux_file_system(), replica());
        ASSERT_TRUE(second.has_value()) << second.error().render();
        second_taken = second->has_value();
    });
    // The thread writes second_taken through a reference, so it must be joined before the value is
    // read.
    other.join();
    EXPECT_EQ(second_taken, false);

    // Another replica (same local id, another root key) has a lock file of its own.
    managed::Replica elsewhere = replica();
    // Root and path change together, because a replica whose path is not below its root is refused
    // as invalid metadata before any lock is tried.
    elsewhere.root = scratch_ / "other-lib";
    elsewhere.path = scratch_ / "other-lib" / "deck.json";
    auto unrelated = managed::lock_publication_files(db(), file_system_, elsewhere);
    ASSERT_TRUE(unrelated.has_value());
    EXPECT_TRUE(unrelated->has_value());

    // Emptying the inner optional destroys the held lock and so releases it; the result object
    // itself stays in scope.
    first->reset();
    auto again = managed::lock_publication_files(db(), file_system_, replica());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());

    // The name is the hash of the root's path as 16 hex digits, zero-padded, then the local id.
    // Two libraries holding the same local id therefore get different files.
    auto name = managed::publication_lock_file_name(replica().root, "deck-1");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, fmt::format("{:016x}-deck-1.lock", hash::fnv1a_64(library().native())));
    EXPECT_TRUE(stdfs::is_regular_file(scratch_ / "data" / ".sharing-files" / *name));
}

// Both refusals come as errors in the outer result, not as an empty inner value, so a caller can
// tell "cannot lock here" from "someone else holds it".
TEST(PublicationLock, NeedsAStoreFileAndAValidReplica) {
    auto memory = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(managed::set_up_shared_store(*memory).has_value());
    managed::Replica replica;
    replica.account = "acc";
    replica.remote = "rem";
    replica.local = "deck-1";
    replica.root = "/lib";
    replica.path = "/lib/deck.json";
    auto lock = managed::lock_publication_files(*memory, files::linux_file_system(), replica);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().render(), "file publication needs a persistent shared store");

    // The connection is still the in-memory one, which was refused above. Getting the metadata
    // error now shows that the replica is checked before the store.
    replica.path = "/elsewhere/deck.json";
    lock = managed::lock_publication_files(*memory, files::linux_file_system(), replica);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().render(), "invalid shared deck metadata");
}

// The two violations become a status the caller can report, while EACCES is passed on as an error
// with its system text. Adding an errno to the first group would turn a real failure into a mere
// "open elsewhere".
TEST(MirrorOpenErrors, OnlyAHoldByAnotherProgramIsAState) {
    EXPECT_EQ(managed::classify_mirror_open_error(files::Error::sharing_violation()), MirrorStatus::OpenElsewhere);
    EXPECT_EQ(managed::classify_mirror_open_error(files::Error::lock_violation()), MirrorStatus::OpenElsewhere);
    auto denied = managed::classify_mirror_open_error(files::Error::from_errno(EACCES));
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().render(), "shared oldfern files could not be read: Permission denied (os error 13)");
}

TEST(MirrorStatusNames, AreTheReportedNames) {
    std::vector<std::string_view> names;
    // Statuses and expected strings are matched by position, so both lists must be kept in the
    // same order.
    for (auto status : {MirrorStatus::Current, MirrorStatus::Differs, MirrorStatus::OpenElsewhere,
                        MirrorStatus::IdentityUnconfirmed, MirrorStatus::Cleanup, MirrorStatus::Updating}) {
        names.push_back(managed::mirror_status_name(status));
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"current", "differs", "open-elsewhere", "identity-unconfirmed",
                                                    "cleanup", "updating"}));
}

// remove_file_if_unchanged

struct RemoveCase {
    std::string name;
    // Runs before the removal: it puts something, or nothing, at the target and may set hooks that
    // fire during the call.
    std::function<void(const stdfs::path& target, files::FaultInjectingFileSystem&)> make;
    // nullopt means that no bytes are known for the file; it is then kept, whatever it holds.
    std::optional<std::string> expected;
    // True means the target is gone after the call, which includes a target that was missing from
    // the start. In the cases below it is the opposite of still_there.
    bool answer;
    bool still_there;
};

void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << c.name;
}

class RemoveFileIfUnchanged : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveFileIfUnchanged, RemovesOnlyTheExpectedBytes) {
    const RemoveCase& c = GetParam();
    ScratchFolder folder;
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    auto target = folder / "original.json";
    c.make(target, file_system);
    auto removed = managed::remove_file_if_unchanged(file_system, target, c.expected);
    // Other bytes, a hold by another program, a folder or a link are all answers of false. None of
    // them may surface as an error.
    ASSERT_TRUE(removed.has_value()) << removed.error().render();
    EXPECT_EQ(*removed, c.answer);
    // symlink_status looks at the link itself. With a status that follows links, the link case
    // would test its target instead.
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(target)), c.still_there);
    // Nothing is left under a private name.
    for (const auto& entry : stdfs::directory_iterator(folder.path())) {
        // A leading dot is taken as the mark of a private name. The extra files the cases create,
        // such as "original.json.old" and "real.json", have none, so they don't trip this check.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

void plain(const stdfs::path& target, files::FaultInjectingFileSystem&) {
    write_bytes(target, "mirror");
}

// The prefix case has seven bytes, "mirror+", against the expected six. A comparison that stopped
// after the expected length would take it for a match and delete the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveFileIfUnchanged,
    ::testing::Values(
        RemoveCase{"ReadOnlyWithTheExpectedBytes",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem&) {
                       write_bytes(target, "mirror");
                       // On Linux, deleting a file needs write permission on its folder, not on
                       // the file, so a read-only mirror can still be removed.
                       stdfs::permissions(target, stdfs::perms::owner_read | stdfs::perms::group_read);
                   },
                   "mirror", true, false},
        RemoveCase{"ReadOnlyWithOtherBytes",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem&) {
                       write_bytes(target, "learner's edit");
                       stdfs::permissions(target, stdfs::perms::owner_read);
                   },
                   "mirror", false, true},
        RemoveCase{"ExpectedBytesAsAPrefix",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem&) { write_bytes(target, "mirror+"); },
                   "mirror", false, true},
        RemoveCase{"NoExpectedBytes", plain, std::nullopt, false, true},
        RemoveCase{"Missing", [](const stdfs::path&, files::FaultInjectingFileSystem&) {}, "mirror", true, false},
        RemoveCase{"HeldByAnotherProgram",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem& fs) {
                       write_bytes(target, "mirror");
                       // An hour outlasts the call by far, so the hold cannot end while the
                       // removal is under way.
                       fs.hold(target, std::chrono::hours(1));
                   },
                   "mirror", false, true},
        RemoveCase{"LockedWhileBeingRemoved",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem& fs) {
                       write_bytes(target, "mirror");
                       // The error returned by the hook takes the place of the removal. A lock
                       // that appears this late must still give false, like one found at opening.
                       fs.before(files::Operation::RemoveOpenFile,
                                 [](const stdfs::path&) { return files::Error::lock_violation(); });
                   },
                   "mirror", false, true},
        RemoveCase{"ReplacedAfterItWasRead",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem& fs) {
                       write_bytes(target, "mirror");
                       // The hook fires after the bytes were read and matched. It moves that file
                       // aside and puts another at the same path, so a removal that trusts the
                       // path alone would delete the new content.
                       fs.before(files::Operation::RemoveOpenFile, [](const stdfs::path& path) {
                           stdfs::rename(path, path.string() + ".old");
                           write_bytes(path, "written meanwhile");
                           return std::optional<files::Error>();
                       });
                   },
                   "mirror", false, true},
        RemoveCase{"SavedByRenameAfterItWasRead",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem& fs) {
                       write_bytes(target, "mirror");
                       // Here the new file is renamed over the target, so the file that was read
                       // has no name left at all. In the case before, it lived on under ".old".
                       fs.before(files::Operation::RemoveOpenFile, [](const stdfs::path& path) {
                           const auto saved = path.parent_path() / "editor-save.tmp";
                           write_bytes(saved, "saved by the learner");
                           stdfs::rename(saved, path);
                           return std::optional<files::Error>();
                       });
                   },
                   "mirror", false, true},
        RemoveCase{"AFolder",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem&) { stdfs::create_directory(target); },
                   "mirror", false, true},
        RemoveCase{"ALinkToTheExpectedBytes",
                   [](const stdfs::path& target, files::FaultInjectingFileSystem&) {
                       // The link leads to matching bytes, yet the link is not the expected file
                       // itself and must stay.
                       write_bytes(target.parent_path() / "real.json", "mirror");
                       stdfs::create_symlink(target.parent_path() / "real.json", target);
                   },
                   "mirror", false, true}),
    [](const auto& info) { return info.param.name; });

TEST(RemoveFileIfUnchangedFailure, AnyOtherFailureIsAnError) {
    ScratchFolder folder;
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    write_bytes(folder / "original.json", "mirror");
    // An input/output error says nothing about the content or a holder, so it becomes an error
    // instead of false, and the file is left in place.
    file_system.before(files::Operation::ReadOpenFile,
                       [](const stdfs::path&) { return files::Error::from_errno(EIO); });
    auto removed = managed::remove_file_if_unchanged(file_system, folder / "original.json", "mirror");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().render(), "shared oldfern files could not be read: Input/output error (os error 5)");
    EXPECT_EQ(read_bytes(folder / "original.json"), "mirror");
}

// capture_file_copy

struct CaptureCase {
    std::string name;
    bool destination_exists;
    // When set, the hard link fails with this error and the capture has to go by a copy; EXDEV is
    // what Linux reports for a link across file systems.
    std::optional<files::Error> link_failure;
    std::optional<files::Error> rename_failure;
    std::size_t size;
    MirrorStatus answer;
    std::string destination_after;  // "" when it must not exist
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class CaptureFileCopy : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureFileCopy, PutsTheContentInPlaceWithoutReplacingAnything) {
    const CaptureCase& c = GetParam();
    ScratchFolder folder;
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    std::string content(c.size, 'l');
    write_bytes(folder / "previous", content);
    if (c.destination_exists) write_bytes(folder / "deck.json", "already there");
    if (c.link_failure)
        file_system.before(files::Operation::HardLink, [&](const stdfs::path&) { return c.link_failure; });
    if (c.rename_failure) {
        file_system.before(files::Operation::RenameNoReplace, [&](const stdfs::path&) { return c.rename_failure; });
    }

    EXPECT_EQ(managed::capture_file_copy(file_system, folder / "previous", folder / "deck.json", content), c.answer);
    // The word "content" in a case is replaced by the generated bytes, whose length differs
    // between cases.
    std::string expected_after = c.destination_after == "content" ? content : c.destination_after;
    if (expected_after.empty()) {
        EXPECT_FALSE(stdfs::exists(folder / "deck.json"));
    } else {
        EXPECT_EQ(read_bytes(folder / "deck.json"), expected_after);
    }
    EXPECT_EQ(read_bytes(folder / "previous"), content);
    // One entry is "previous" and the second, if expected, is deck.json. A higher count means that
    // the copy's temporary file was not cleaned up.
    std::size_t entries = std::distance(stdfs::directory_iterator(folder.path()), stdfs::directory_iterator());
    EXPECT_EQ(entries, expected_after.empty() ? 1u : 2u) << "a temporary file was left behind";
}

// A taken destination gives Differs on both the link and the copy path, since something already
// stands there. Cleanup is the answer when nothing could be put in place: the move failed, or the
// content has exactly kBoundedReadLimit bytes and has to be copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFileCopy,
    ::testing::Values(CaptureCase{"HardLink", false, std::nullopt, std::nullopt, 10, MirrorStatus::Differs, "content"},
                      CaptureCase{"ExistingDestinationIsUntouched", true, std::nullopt, std::nullopt, 10,
                                  MirrorStatus::Differs, "already there"},
                      CaptureCase{"CopyWhenLinksAreRefused", false, files::Error::from_errno(EXDEV), std::nullopt, 10,
                                  MirrorStatus::Differs, "content"},
                      CaptureCase{"CopyThatFindsTheDestinationTaken", true, files::Error::from_errno(EXDEV),
                                  std::nullopt, 10, MirrorStatus::Differs, "already there"},
                      CaptureCase{"CopyThatCannotBeMoved", false, files::Error::from_errno(EXDEV),
                                  files::Error::from_errno(EIO), 10, MirrorStatus::Cleanup, ""},
                      CaptureCase{"OversizedCopy", false, files::Error::from_errno(EXDEV), std::nullopt,
                                  managed::kBoundedReadLimit, MirrorStatus::Cleanup, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
