/*
 * Runs the file functions against real files in a fresh scratch folder and compares the bytes,
 * names and errors left behind. Reads, locks, listings and open handles go straight to the Linux
 * file system. The atomic write tests go through a wrapper around it, whose hooks run before a
 * chosen operation and either let it pass or return an error in its place, and which notes the
 * requested waits without really sleeping. The table-driven suites build their starting state
 * inside the test body, act once, then check both the result and what remains in the folder.
 */
#include "fernwick_core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>

#include "scratch_folder.hpp"

namespace files = fernwick_core::files;
namespace stdfs = std::filesystem;
using files::Operation;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using std::chrono::milliseconds;

namespace {

// Returns a set so that comparisons don't depend on directory order. The iterator skips nothing
// but "." and "..", so a leftover temporary file with a leading dot shows up here and fails the
// comparison.
std::set<std::string> names_in(const stdfs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Bounded reads

struct ReadCase {
    std::string name;
    // Builds the path from the running test's own folder. It has to be a function because the
    // scratch folder doesn't exist yet when the table of cases is made.
    std::function<stdfs::path(const ScratchFolder&)> make;
    std::optional<std::size_t> size_read;  // empty: the read fails
    // Compared when the read fails; cases that succeed leave it empty.
    std::string message;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadLimitedFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLimitedFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
    ScratchFolder folder;
    const ReadCase& c = GetParam();
    // The folder is created before this call and destroyed after the checks, so the path stays
    // usable for the second read below.
    auto path = c.make(folder);
    auto bytes = files::read_limited_file(files::linux_file_system(), path);
    if (c.size_read) {
        // Fatal, because the next lines dereference the result.
        ASSERT_TRUE(bytes) << bytes.error().render();
        EXPECT_EQ(bytes->size(), *c.size_read);
        // Checks the content against a separate read, so a buffer of the right length with wrong
        // bytes still fails.
        EXPECT_EQ(*bytes, read_bytes(path));
    } else {
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().render(), c.message);
    }
}

// Makes a file of exactly the given size. The name is fixed, so a second call in the same folder
// would overwrite the first file.
stdfs::path file_of_size(const ScratchFolder& folder, std::size_t size) {
    auto path = folder / "deck.json";
    write_bytes(path, std::string(size, 'x'));
    return path;
}

// The limit is inclusive: a file of exactly kFileSizeLimit bytes is read whole, and one byte more
// is refused. The last argument turns the case name into part of the test name, so names must be
// unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLimitedFileTest,
    ::testing::Values(
        ReadCase{"Regular", [](const auto& f) { return file_of_size(f, 100); }, 100, ""},
        ReadCase{"Empty", [](const auto& f) { return file_of_size(f, 0); }, 0, ""},
        ReadCase{"ExactlyAtLimit", [](const auto& f) { return file_of_size(f, files::kFileSizeLimit); },
                 files::kFileSizeLimit, ""},
        ReadCase{"OneByteOverLimit", [](const auto& f) { return file_of_size(f, files::kFileSizeLimit + 1); },
                 std::nullopt, "the file is larger than 8 MB"},
        ReadCase{"Missing", [](const auto& f) { return f / "missing.json"; }, std::nullopt,
                 "No such file or directory (os error 2)"},
        ReadCase{"Directory",
                 [](const auto& f) {
                     stdfs::create_directory(f / "folder.json");
                     return f / "folder.json";
                 },
                 std::nullopt, "Is a directory (os error 21)"},
        // A FIFO with no writer would block a plain open or read forever.
        ReadCase{"Fifo",
                 [](const auto& f) {
                     // EXPECT rather than ASSERT, since this lambda returns a path and a fatal
                     // assertion needs a function returning void.
                     EXPECT_EQ(::mkfifo((f / "pipe.json").c_str(), 0600), 0);
                     return f / "pipe.json";
                 },
                 std::nullopt, "not a regular file"},
        ReadCase{"Device", [](const auto&) { return stdfs::path("/dev/zero"); }, std::nullopt,
                 "not a regular file"}),
    [](const auto& info) { return info.param.name; });

// Atomic writes

class WriteFileAtomicallyTest : public ::testing::Test {
protected:
    // Must be declared before the target, whose initializer uses it; members are initialized in
    // order of declaration.
    ScratchFolder folder;
    stdfs::path target = folder / "french.json";
    // Passes calls on to the real file system unless a hook or a hold steps in, so the tests can
    // inspect real files afterwards.
    files::FaultInjectingFileSystem fake{files::linux_file_system()};
};

TEST_F(WriteFileAtomicallyTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    write_bytes(target, "old");
    stdfs::path temporary;
    // The hook learns the temporary path, which the write function doesn't return. Returning
    // nullopt lets the creation go ahead.
    fake.before(Operation::CreateNewFile, [&](const stdfs::path& path) {
        temporary = path;
        return std::nullopt;
    });
    ASSERT_TRUE(files::write_file_atomically(fake, target, "new bytes"));
    EXPECT_EQ(read_bytes(target), "new bytes");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"french.json"});
    // Beside the target, hidden from library scans by its leading dot.
    EXPECT_EQ(temporary.parent_path(), folder.path());
    // For french.json the temporary name has the form ".french.json.", a varying part, then
    // ".tmp".
    EXPECT_TRUE(temporary.filename().string().starts_with(".french.json."));
    EXPECT_TRUE(temporary.filename().string().ends_with(".tmp"));
}

TEST_F(WriteFileAtomicallyTest, TemporaryNamesDifferBetweenWrites) {
    std::set<stdfs::path> temporaries;
    fake.before(Operation::CreateNewFile, [&](const stdfs::path& path) {
        temporaries.insert(path);
        return std::nullopt;
    });
    // The byte 0xff can't occur in valid UTF-8, yet Linux accepts it in a file name, so such a
    // target must still be writable.
    auto odd_name = folder / std::string("deck\xff.json");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(files::write_file_atomically(fake, target, "x"));
    ASSERT_TRUE(files::write_file_atomically(fake, odd_name, "x"));
    // Three writes to one target and one to the odd name give four paths. The set would merge
    // repeats, so a size of 4 means that no name was used twice.
    EXPECT_EQ(temporaries.size(), 4u);
    // A name that is not UTF-8 text is not copied into the temporary name.
    EXPECT_EQ(std::count_if(temporaries.begin(), temporaries.end(),
                            [](const auto& p) { return p.filename().string().starts_with(".file."); }),
              1);
}

TEST_F(WriteFileAtomicallyTest, CreatesMissingFoldersAndRefusesAPathWithoutFileName) {
    // Both "a" and "b" are missing, so more than one level of folders has to be created.
    auto nested = folder / "a" / "b" / "deck.json";
    ASSERT_TRUE(files::write_file_atomically(fake, nested, "deck"));
    EXPECT_EQ(read_bytes(nested), "deck");

    // The root names no file, so there is nothing to replace and the call reports an error.
    auto refused = files::write_file_atomically(fake, "/", "deck");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "the path has no parent folder");
}

// Another program holding the target, with the waits in virtual time.
struct HoldCase {
    std::string name;
    // Measured in the wrapper's virtual time, which moves on with the waits and not with the real
    // clock.
    milliseconds held_for;
    // What an attempt to replace the target returns while it is held, and the error expected from
    // the write if it gives up.
    files::Error error;
    bool saved;
    // The waits expected between attempts, in order; empty means that the first failure is final.
    std::vector<milliseconds> waits;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class ReplaceRetryTest : public WriteFileAtomicallyTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(ReplaceRetryTest, RetriesWhileTheTargetIsHeld) {
    const HoldCase& c = GetParam();
    write_bytes(target, "old");
    // The hold starts before the write, so the first attempt to replace the target already meets
    // the error.
    fake.hold(target, c.held_for, c.error);
    auto written = files::write_file_atomically(fake, target, "new");
    EXPECT_EQ(written.has_value(), c.saved);
    if (!written) {
        // Giving up must pass on the underlying error unchanged, not a general one about retries.
        EXPECT_EQ(written.error().render(), c.error.render());
    }
    EXPECT_EQ(read_bytes(target), c.saved ? "new" : "old");
    // Compares the whole sequence, so an extra, missing or reordered wait fails even when the
    // outcome is right.
    EXPECT_EQ(fake.sleeps(), c.waits);
    // Holds for both outcomes: after success the temporary file has become the target, and after
    // failure it has been removed.
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"french.json"});
}

// Copied from the production table, so the cases that give up follow it when it changes. The
// shorter lists below are written out and need editing by hand.
const std::vector<milliseconds> kAllWaits(std::begin(files::kReplaceRetryWaits),
                                          std::end(files::kReplaceRetryWaits));

// For a hold of 500 ms the waits add up to 15, 55, 145, 325 and then 685 ms, so the attempt after
// the fifth wait is the first to find the target free. A hold of 10 ms ends within the first wait
// of 15 ms. The last two cases would also succeed after one wait, so their empty lists show that
// those errors are not retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceRetryTest,
    ::testing::Values(
        HoldCase{"HeldHalfASecond", milliseconds(500), files::Error::sharing_violation(), true,
                 {milliseconds(15), milliseconds(40), milliseconds(90), milliseconds(180), milliseconds(360)}},
        HoldCase{"HeldTwoSeconds", milliseconds(2000), files::Error::sharing_violation(), false, kAllWaits},
        HoldCase{"LockedTwoSeconds", milliseconds(2000), files::Error::lock_violation(), false, kAllWaits},
        HoldCase{"PermissionDeniedBriefly", milliseconds(10), files::Error::from_errno(EACCES), true,
                 {milliseconds(15)}},
        // Failures that no waiting can cure are reported at once.
        HoldCase{"CrossDevice", milliseconds(10), files::Error::from_errno(EXDEV), false, {}},
        HoldCase{"ReadOnlyFileSystem", milliseconds(10), files::Error::from_errno(EROFS), false, {}}),
    [](const auto& info) { return info.param.name; });

// Every failure after the temporary file exists removes it and keeps the target.
class FailedWriteTest : public WriteFileAtomicallyTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(FailedWriteTest, LeavesTheTargetUnchangedAndNoTemporaryFile) {
    write_bytes(target, "old");
    // The returned error takes the place of the operation's own result, so the disk need not
    // really be full.
    fake.before(GetParam(), [](const stdfs::path&) { return files::Error::from_errno(ENOSPC); });
    auto written = files::write_file_atomically(fake, target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().render(), "No space left on device (os error 28)");
    EXPECT_EQ(read_bytes(target), "old");
    // The listing covers hidden names too, so this also proves that the temporary file is gone.
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"french.json"});
}

// The first two operations fail before a temporary file exists, the others once there is one to
// remove. SyncDirectory can't join this list, since its failure still counts as a successful
// write.
INSTANTIATE_TEST_SUITE_P(Operations, FailedWriteTest,
                         ::testing::Values(Operation::CreateDirectories, Operation::CreateNewFile,
                                           Operation::Write, Operation::Sync, Operation::Close,
                                           Operation::RenameReplacing));

TEST_F(WriteFileAtomicallyTest, FolderSyncFailureIsNotAFailedWrite) {
    // EINVAL stands for a file system that can't sync a folder. The write still reports success
    // and the target holds the new bytes.
    fake.before(Operation::SyncDirectory, [](const stdfs::path&) { return files::Error::from_errno(EINVAL); });
    ASSERT_TRUE(files::write_file_atomically(fake, target, "new"));
    EXPECT_EQ(read_bytes(target), "new");
}

// Something planted at the temporary path just before it is created (as a
// racing attacker would) is neither followed, written nor removed.
TEST_F(WriteFileAtomicallyTest, NeverFollowsOrRemovesWhatIsPlantedAtTheTemporaryPath) {
    auto victim = folder / "victim";
    write_bytes(victim, "victim");
    std::vector<stdfs::path> planted;
    // The hook runs after the name is chosen and before the file is created, so it can occupy
    // exactly that name. The first attempt meets a symlink to the victim, the second an ordinary
    // file, and the third is left free.
    fake.before(Operation::CreateNewFile, [&](const stdfs::path& path) {
        if (planted.size() < 2) {
            if (planted.empty()) {
                stdfs::create_symlink(victim, path);
            } else {
                write_bytes(path, "planted");
            }
            planted.push_back(path);
        }
        return std::nullopt;
    });
    ASSERT_TRUE(files::write_file_atomically(fake, target, "new"));
    EXPECT_EQ(read_bytes(target), "new");
    EXPECT_EQ(read_bytes(victim), "victim");
    // Fatal, because both elements are indexed next.
    ASSERT_EQ(planted.size(), 2u);
    // Looks at the link itself. That it survives beside a separate planted file also shows that
    // the second attempt used a different name.
    EXPECT_TRUE(stdfs::is_symlink(planted[0]));
    EXPECT_EQ(read_bytes(planted[1]), "planted");
    // Two collisions and one success; a name already taken leads to another attempt and not to a
    // failed write.
    EXPECT_EQ(fake.calls(Operation::CreateNewFile), 3);
}

TEST(CreateNewFileTest, RefusesADanglingSymlink) {
    ScratchFolder folder;
    auto link = folder / "link";
    // The link exists although its target doesn't. A check that follows links would call the name
    // free.
    stdfs::create_symlink(folder / "nowhere", link);
    auto file = files::linux_file_system().create_new_file(link);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().is_already_existing());
    // Opening through the link would have created this file, so its absence shows that the link
    // wasn't followed.
    EXPECT_FALSE(stdfs::exists(folder / "nowhere"));
}

// Creation that never replaces

TEST(CreateFileWithoutReplacingTest, CreatesOnlyWhenNothingIsThere) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    auto path = folder / "copy.json";
    ASSERT_TRUE(files::create_file_without_replacing(fs, path, "first"));
    EXPECT_EQ(read_bytes(path), "first");

    auto again = files::create_file_without_replacing(fs, path, "second");
    ASSERT_FALSE(again);
    // Callers can tell a taken name from other failures by this query.
    EXPECT_TRUE(again.error().is_already_existing());
    EXPECT_EQ(read_bytes(path), "first");
    // Neither the successful nor the refused call may leave a helper file behind.
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"copy.json"});
}

TEST(CreateFileWithoutReplacingTest, LinkAndRenameNeverReplace) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    write_bytes(folder / "a", "a");
    write_bytes(folder / "b", "b");
    // Both calls take the source first and the destination second. A plain rename would silently
    // replace "b", so the variant that refuses is tested against an existing destination.
    auto linked = fs.hard_link(folder / "a", folder / "b");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().is_already_existing());
    auto renamed = fs.rename_no_replace(folder / "a", folder / "b");
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().is_already_existing());
    EXPECT_EQ(read_bytes(folder / "b"), "b");

    ASSERT_TRUE(fs.rename_no_replace(folder / "a", folder / "c"));
    // The source name is gone once the rename succeeds. The extra parentheses keep the macro from
    // splitting the braces at their comma.
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"b", "c"}));
}

// Locks

TEST(TryLockExclusiveTest, SecondHolderIsRefusedUntilTheFirstReleases) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    auto path = folder / "locks" / "deck.lock";
    // The result has two layers: an error when the lock file can't be opened, and otherwise an
    // optional that is empty while someone else holds the lock.
    ASSERT_FALSE(fs.try_lock_exclusive(path));  // the folder is missing
    stdfs::create_directory(folder / "locks");
    write_bytes(path, "kept");

    auto first = fs.try_lock_exclusive(path);
    ASSERT_TRUE(first) << first.error().render();
    ASSERT_TRUE(first->has_value());
    // Both attempts come from this process, so the lock must belong to the open file and not to
    // the process. POSIX record locks, owned by the process, would let the second one through.
    auto second = fs.try_lock_exclusive(path);
    ASSERT_TRUE(second) << second.error().render();
    EXPECT_FALSE(second->has_value());

    // Destroying the held lock releases it; there is no separate unlock call.
    first->reset();
    auto third = fs.try_lock_exclusive(path);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->has_value());
    EXPECT_EQ(read_bytes(path), "kept");  // never truncated
}

TEST(StatusTest, ReportsTypeAndSize) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    write_bytes(folder / "deck.json", "12345");
    auto file = fs.status(folder / "deck.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, files::FileType::Regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(fs.status(folder.path())->type, files::FileType::Directory);
    // A missing path is an error that can be recognised, not a file type of its own.
    EXPECT_TRUE(fs.status(folder / "missing").error().is_not_found());
}

TEST(ListFolderTest, NamesEachEntryWithTheTypeTheListingReports) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    write_bytes(folder / "deck.json", "{}");
    stdfs::create_directory(folder / "sub");
    // Listed as a link although it leads to a folder, so a caller that walks folders won't enter
    // it by mistake.
    stdfs::create_symlink(folder / "sub", folder / "link-to-sub");
    stdfs::create_symlink(folder / "missing", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);

    auto entries = fs.list_folder(folder.path());
    ASSERT_TRUE(entries) << entries.error().render();
    std::map<std::string, files::EntryType> types;
    // Keyed by name, because the order of a directory listing isn't fixed.
    for (const auto& entry : *entries) types[entry.name] = entry.type;
    EXPECT_EQ(types, (std::map<std::string, files::EntryType>{{"deck.json", files::EntryType::File},
                                                              {"sub", files::EntryType::Folder},
                                                              {"link-to-sub", files::EntryType::Link},
                                                              {"dangling", files::EntryType::Link},
                                                              {"pipe.json", files::EntryType::Other}}));
    EXPECT_TRUE(fs.list_folder(folder / "missing").error().is_not_found());
    // Listing a file fails with the system's own code instead of giving an empty list.
    EXPECT_EQ(fs.list_folder(folder / "deck.json").error().code, ENOTDIR);
}

TEST(CanonicalTest, ResolvesLinksAndFailsForMissingPaths) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    stdfs::create_directory(folder / "sub");
    write_bytes(folder / "sub" / "deck.json", "{}");
    // Differs from the real folder in case alone, so this test needs a file system that
    // distinguishes case.
    stdfs::create_symlink(folder / "sub", folder / "Sub");
    auto real = fs.canonical(folder / "sub" / "deck.json");
    ASSERT_TRUE(real);
    // Joining paths keeps the "..", so canonical has to resolve it: "Sub" leads to "sub", ".."
    // goes back up to the scratch folder, and the second "Sub" leads to "sub" again.
    auto through_link = fs.canonical(folder / "Sub" / ".." / "Sub" / "deck.json");
    ASSERT_TRUE(through_link);
    EXPECT_EQ(*through_link, *real);
    EXPECT_TRUE(fs.canonical(folder / "sub" / "other.json").error().is_not_found());
}

}  // namespace

namespace {

// Reading through an open handle

struct OpenCase {
    std::string name;
    // Puts something at the target path, or leaves it missing. It returns void, so fatal
    // assertions work inside it.
    std::function<void(const stdfs::path& target)> make;
    std::optional<files::EntryType> type;  // empty: the open fails
    std::string read;                      // the bytes, or the failure's text
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenForReadingTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenForReadingTest, OpensWithoutFollowingTheLastLinkAndReadsOnlyFiles) {
    const OpenCase& c = GetParam();
    ScratchFolder folder;
    auto target = folder / "deck.json";
    c.make(target);
    auto file = files::linux_file_system().open_for_reading(target);
    if (!c.type) {
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().render(), c.read);
        return;
    }
    ASSERT_TRUE(file) << file.error().render();
    // The type seen through the handle and the type looked up by path must agree, also for links,
    // which are not followed.
    EXPECT_EQ((*file)->type().value(), *c.type);
    EXPECT_EQ(files::linux_file_system().entry_type(target).value(), *c.type);
    // Reads at most four bytes, so the six-byte file gives "1234".
    auto bytes = (*file)->read(4);
    EXPECT_EQ(bytes ? *bytes : bytes.error().render(), c.read);
}

// A folder, a link and a FIFO can all be opened and asked for their type; it is the read that
// fails. In this table just the missing path fails at the open.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenForReadingTest,
    ::testing::Values(
        OpenCase{"File", [](const stdfs::path& p) { write_bytes(p, "123456"); }, files::EntryType::File, "1234"},
        OpenCase{"Folder", [](const stdfs::path& p) { stdfs::create_directory(p); }, files::EntryType::Folder,
                 "Is a directory (os error 21)"},
        OpenCase{"LinkToAFile",
                 [](const stdfs::path& p) {
                     write_bytes(p.parent_path() / "real", "123456");
                     stdfs::create_symlink(p.parent_path() / "real", p);
                 },
                 files::EntryType::Link, "not a regular file"},
        OpenCase{"DanglingLink", [](const stdfs::path& p) { stdfs::create_symlink(p.parent_path() / "gone", p); },
                 files::EntryType::Link, "not a regular file"},
        OpenCase{"Fifo", [](const stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                 files::EntryType::Other, "not a regular file"},
        OpenCase{"Missing", [](const stdfs::path&) {}, std::nullopt, "No such file or directory (os error 2)"}),
    [](const auto& info) { return info.param.name; });

TEST(OpenForReadingRemoveTest, RemovesTheNameOnlyWhileItNamesTheOpenFile) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    write_bytes(folder / "deck.json", "open");
    auto file = fs.open_for_reading(folder / "deck.json");
    ASSERT_TRUE(file);
    ASSERT_EQ((*file)->read(100).value(), "open");
    // True means that the name was removed. The handle stays usable, so a second call can report
    // that the name is gone.
    EXPECT_EQ((*file)->remove().value(), true);
    EXPECT_FALSE(stdfs::exists(folder / "deck.json"));
    EXPECT_TRUE((*file)->remove().error().is_not_found());

    write_bytes(folder / "other.json", "open");
    auto replaced = fs.open_for_reading(folder / "other.json");
    ASSERT_TRUE(replaced);
    // The handle stays with the file now called aside.json, while the old name goes to a new file.
    // Removing by name alone would delete the wrong one, so the call returns false and leaves it.
    stdfs::rename(folder / "other.json", folder / "aside.json");
    write_bytes(folder / "other.json", "new");
    EXPECT_EQ((*replaced)->remove().value(), false);
    EXPECT_EQ(read_bytes(folder / "other.json"), "new");
}

TEST(RemoveEmptyFolderTest, RemovesOnlyAnEmptyFolder) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    stdfs::create_directories(folder / "full");
    // A file of zero bytes is still an entry, so the folder doesn't count as empty.
    write_bytes(folder / "full" / "x", "");
    EXPECT_EQ(fs.remove_empty_folder(folder / "full").error().code, ENOTEMPTY);
    stdfs::create_directories(folder / "empty");
    ASSERT_TRUE(fs.remove_empty_folder(folder / "empty"));
    EXPECT_FALSE(stdfs::exists(folder / "empty"));
    EXPECT_TRUE(fs.entry_type(folder / "empty").error().is_not_found());
}

}  // namespace
