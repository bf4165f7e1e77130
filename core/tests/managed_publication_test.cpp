/*
 * Checks how a shared deck's stored projection gets into its library file without losing what the
 * learner wrote there. A test arranges the replica row, the library file and sometimes a pending
 * publication, then asks for the mirror's status or runs a publication pass and inspects bytes,
 * rows and leftover folders. These places are the shared state, so the order of arranging matters.
 * Parameter tables list the single states, with statuses and errors compared as text. Later tests
 * inject a failure or a thrown crash at a file call, then run further passes on a working file
 * system and check where they settle.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/uuid.hpp"
#include "shared_deck_fixture.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::read_bytes;
using fernwick_test::shared_deck_bytes;
using fernwick_test::write_bytes;
using managed::MirrorStatus;
namespace stdfs = std::filesystem;

// A fixed canonical UUID, so a test can plant a row and its folder under a known name. Rows made
// by insert_publication carry an id of their own instead.
constexpr char kPublicationId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Publications : public fernwick_test::SharedDeckFixture {
public:
    // Rebuilds the folder name by hand; a changed prefix would have to be changed here and in
    // is_publication_folder too.
    stdfs::path publication_folder() const {
        return library_file().parent_path() / (std::string(".fwk-") + kPublicationId);
    }
    stdfs::path previous() const { return publication_folder() / "previous"; }

    void write_previous(const std::string& bytes) {
        stdfs::create_directories(publication_folder());
        write_bytes(previous(), bytes);
    }

    // Folds the result into one string, the status name or the rendered error, so a single
    // comparison covers both and an unexpected error shows its text in the test output.
    std::string mirror_status() {
        auto status = managed::check_shared_mirror(db(), access(), library(), "deck-1");
        return status ? std::string(managed::mirror_status_name(*status)) : status.error().render();
    }

    // Runs one pass of the worker's publication, with the result folded as in mirror_status.
    // Calling it again stands for the worker's next round.
    std::string publish() {
        auto status = managed::update_shared_file(db(), access(), library(), replica().local);
        return status ? std::string(managed::mirror_status_name(*status)) : status.error().render();
    }

    std::optional<std::string> mirror_base() {
        auto base = managed::read_replica_mirror_base(db(), library(), "deck-1");
        EXPECT_TRUE(base.has_value());
        return base.value_or(std::nullopt);
    }
};

// The mirror check

const std::string kProjection = "projection";
// Plain words are enough for the mirror check, which compares bytes. insert_publication refuses a
// projection that is no deck, so tests that publish new content use shared_deck_bytes.
const std::string kBase = "mirror base";
const std::string kEdit = "learner's edit";

struct MirrorCase {
    std::string name;
    std::optional<std::string> library_file;  // none: missing
    // none: no publication; else the publication's base (none inside: NULL) ...
    std::optional<std::optional<std::string>> publication_base;
    bool observed = false;
    std::optional<std::string> previous;  // `previous` of the publication, none: missing
    // Runs last, once row and files exist, so that it can hold or replace them.
    std::function<void(Publications&)> also;
    std::string status;
};

// googletest finds this through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* out) {
    *out << c.name;
}

class MirrorCheck : public Publications, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorCheck, TellsTheStateOfTheLibraryFile) {
    const MirrorCase& c = GetParam();
    // Projection and mirror base start out different, so that a file can match one, the other or
    // neither.
    set_contents(kProjection, kBase);
    if (c.library_file) write_library_file(*c.library_file);
    if (c.publication_base) insert_publication_row(kPublicationId, kProjection, *c.publication_base, c.observed);
    if (c.previous) write_previous(*c.previous);
    if (c.also) c.also(*this);
    EXPECT_EQ(mirror_status(), c.status);
}

// A pending row keeps the answer from being current even if the file already holds the projection.
// While the row is unconfirmed, previous is compared with its base: an edit there gives differs if
// the library file exists and cleanup if it is missing. A NULL base does not even match an empty
// previous. A confirmed row gives cleanup even over an edited file.
INSTANTIATE_TEST_SUITE_P(
    States, MirrorCheck,
    ::testing::Values(
        MirrorCase{"TheProjection", kProjection, {}, false, {}, {}, "current"},
        MirrorCase{"TheProjectionWhileAPublicationIsPending", kProjection, kBase, false, {}, {}, "updating"},
        MirrorCase{"TheProjectionWithPreviousEqualToTheBase", kProjection, kBase, false, kBase, {}, "updating"},
        MirrorCase{"TheMirrorBase", kBase, {}, false, {}, {}, "updating"},
        MirrorCase{"Missing", {}, {}, false, {}, {}, "updating"},
        MirrorCase{"ChangedByTheLearner", kEdit, {}, false, {}, {}, "differs"},
        MirrorCase{"ConfirmedPublication", kEdit, kBase, true, kEdit, {}, "cleanup"},
        MirrorCase{"PreviousDiffersWhileTheFileExists", kProjection, kBase, false, kEdit, {}, "differs"},
        MirrorCase{"PreviousDiffersWhileTheFileIsMissing", {}, kBase, false, kEdit, {}, "cleanup"},
        MirrorCase{
            "NullBaseDiffersFromEveryPrevious", kProjection, std::optional<std::string>(), false, "", {}, "differs"},
        MirrorCase{"HeldByAnotherProgram",
                   kProjection,
                   {},
                   false,
                   {},
                   [](Publications& t) { t.file_system_.hold(t.library_file(), std::chrono::hours(1)); },
                   "open-elsewhere"},
        MirrorCase{"PreviousHeldByAnotherProgram", kProjection, kBase, false, kBase,
                   [](Publications& t) { t.file_system_.hold(t.previous(), std::chrono::hours(1)); }, "open-elsewhere"},
        MirrorCase{"LibraryFolderReplaced",
                   kProjection,
                   {},
                   false,
                   {},
                   [](Publications& t) {
                       // The new folder gets the very bytes that would count as current, so the
                       // status can only come from the folder's identity, which is judged apart
                       // from the content.
                       t.replace_library_folder();
                       t.write_library_file(kProjection);
                   },
                   "identity-unconfirmed"},
        MirrorCase{"LargerThanTheLimit",
                   {},
                   {},
                   false,
                   {},
                   [](Publications& t) {
                       // Projection and base are both exactly at the limit and the file repeats
                       // them with one byte more. The answer is an ordinary differs, not an error.
                       std::string limit(managed::kSharedValueLimit, 'x');
                       t.set_contents(limit, limit);
                       t.write_library_file(limit + "x");
                   },
                   "differs"}),
    [](const auto& info) { return info.param.name; });

// Decks whose file needs no work, found in one read of the store

struct SettledCase {
    std::string name;
    std::function<void(Publications&)> arrange;
    bool settled;
};

void PrintTo(const SettledCase& c, std::ostream* out) {
    *out << c.name;
}

class SettledFiles : public Publications, public ::testing::WithParamInterface<SettledCase> {};

// A deck is passed over only where the full work would write nothing and find the file current.
TEST_P(SettledFiles, PassOverOnlyDecksWithNothingToDo) {
    const SettledCase& c = GetParam();
    const std::string deck = shared_deck_bytes("v1");
    // Projection, mirror base and library file are all equal here; arrange then breaks a single
    // condition.
    set_contents(deck, deck);
    write_library_file(deck);
    if (c.arrange) c.arrange(*this);
    auto found = managed::find_current_shared_files(db(), access(), library());
    ASSERT_TRUE(found.has_value()) << found.error().render();
    EXPECT_EQ(found->contains("deck-1"), c.settled);
    // A deck reported as settled gets the full pass as well, which has to answer current, leave no
    // row and keep the bytes. A wrong pass-over would otherwise hide work that is still due.
    if (c.settled) {
        EXPECT_EQ(publish(), "current");
        EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
        EXPECT_EQ(read_bytes(library_file()), deck);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decks, SettledFiles,
    ::testing::Values(
        SettledCase{"Current", {}, true},
        SettledCase{"BaseDiffers", [](Publications& t) { t.set_contents(shared_deck_bytes("v1"), kBase); }, false},
        SettledCase{"NoBase", [](Publications& t) { t.set_contents(shared_deck_bytes("v1"), std::nullopt); }, false},
        SettledCase{"NoProjection", [](Publications& t) { t.set_contents(std::nullopt, std::nullopt); }, false},
        SettledCase{"ChangedByTheLearner", [](Publications& t) { t.write_library_file(kEdit); }, false},
        SettledCase{"Missing", [](Publications& t) { stdfs::remove(t.library_file()); }, false},
        SettledCase{"HeldByAnotherProgram",
                    [](Publications& t) { t.file_system_.hold(t.library_file(), std::chrono::hours(1)); }, false},
        SettledCase{"PublicationPending",
                    [](Publications& t) {
                        // Bytes and base of the row equal what is already in the file, so the mere
                        // presence of an unfinished row keeps the deck from being passed over.
                        t.insert_publication_row(kPublicationId, shared_deck_bytes("v1"), shared_deck_bytes("v1"),
                                                 false);
                    },
                    false},
        SettledCase{"LeaveUnfinished",
                    [](Publications& t) {
                        ASSERT_TRUE(
                            managed::begin_retention(t.db(), t.replica(), managed::RetentionAction::Leave, false, 0)
                                .has_value());
                    },
                    false},
        SettledCase{"LibraryFolderReplaced",
                    [](Publications& t) {
                        t.replace_library_folder();
                        t.write_library_file(shared_deck_bytes("v1"));
                    },
                    false}),
    [](const auto& info) { return info.param.name; });

// Decks found current again while neither the store nor their file changed

// Waits until the file system's clock has moved past the file's change time, so that whatever
// changes the file now gives it another change time, however coarse that clock's tick.
void wait_past_change_time(const stdfs::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // The probe lies in the deck's own folder, so its times come from the same file system and the
    // same clock as the deck's.
    const auto probe = file.parent_path() / "clock-probe";
    // Bounds the wait: with a millisecond of sleep per round it lasts at least five seconds, and
    // then the function returns without an error.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        write_bytes(probe, "tick");
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        // Seconds decide first and nanoseconds only on a tie: 11 s and 100 ns is later than 10 s
        // and 900 ns although its second part is smaller. Equal times do not count as past.
        if (now.st_ctim.tv_sec > before.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec > before.st_ctim.tv_nsec)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stdfs::remove(probe);
}

struct UnchangedCase {
    std::string name;
    std::function<void(Publications&)> change;
    bool current;
    bool read_again;  // whether the second check reads the file, not only its stamp
};

void PrintTo(const UnchangedCase& c, std::ostream* out) {
    *out << c.name;
}

class UnchangedFiles : public Publications, public ::testing::WithParamInterface<UnchangedCase> {};

// The second check trusts a file's stamp only while the store is unchanged; any change to the
// file, even one that keeps its size and its modification time, sends the deck to the full check.
TEST_P(UnchangedFiles, AreFoundWithoutReadingOnlyWhileNothingChanged) {
    const UnchangedCase& c = GetParam();
    const std::string deck = shared_deck_bytes("v1");
    set_contents(deck, deck);
    write_library_file(deck);
    // Checks made well after the file was written, so that its stamp has settled.
    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    // This check has to read the file, and it leaves the stamp that the second one compares with.
    // Its time argument lies a minute ahead, beyond the two seconds in which a stamp is too fresh
    // to use.
    auto first = managed::find_current_shared_files(db(), access(), library(), later);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    ASSERT_TRUE(first->contains("deck-1"));
    // Without the wait, an edit could fall into the same clock tick as the write above and leave
    // the change time equal, so the edit cases would pass or fail by luck.
    wait_past_change_time(library_file());

    if (c.change) c.change(*this);
    // Taken after the change, so the difference counts only reads made by the second check.
    const int reads = file_system_.calls(files::Operation::ReadOpenFile);
    auto second = managed::find_current_shared_files(db(), access(), library(), later);
    ASSERT_TRUE(second.has_value()) << second.error().render();
    EXPECT_EQ(second->contains("deck-1"), c.current);
    // In the table, false with false means the deck was ruled out without reading its bytes. True
    // with true means the store had changed, so the bytes were read and found equal.
    EXPECT_EQ(file_system_.calls(files::Operation::ReadOpenFile) > reads, c.read_again);
    if (!c.current) {
        EXPECT_NE(publish(), "current");
    }
}

// The learner's version of the deck: as long as the shared one, one byte different.
std::string same_size_edit() {
    std::string edit = shared_deck_bytes("v1");
    // Turns the first v1 into w1, which keeps the length. The deck has to contain v1: find would
    // otherwise return npos, and indexing there is undefined.
    edit[edit.find("v1")] = 'w';
    return edit;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, UnchangedFiles,
    ::testing::Values(
        UnchangedCase{"Unchanged", {}, true, false},
        UnchangedCase{"EditedInPlaceAtTheSameSize",
                      [](Publications& t) { write_bytes(t.library_file(), same_size_edit()); }, false, false},
        UnchangedCase{"EditedWithItsModificationTimePutBack",
                      [](Publications& t) {
                          // utimensat takes the access time first and the modification time
                          // second. It cannot set the change time, which moves on with the write
                          // and with utimensat itself, and that gives the edit away.
                          struct stat before {};
                          ASSERT_EQ(::stat(t.library_file().c_str(), &before), 0);
                          write_bytes(t.library_file(), same_size_edit());
                          const timespec times[2] = {before.st_atim, before.st_mtim};
                          ASSERT_EQ(::utimensat(AT_FDCWD, t.library_file().c_str(), times, 0), 0);
                      },
                      false, false},
        UnchangedCase{"ReplacedByASameSizeFile",
                      [](Publications& t) {
                          // Written under another name and renamed over the deck, as programs that
                          // save through a temporary file do. The path then leads to a different
                          // inode of equal size.
                          const auto other = t.library_file().parent_path() / "saved-elsewhere.json";
                          write_bytes(other, same_size_edit());
                          stdfs::rename(other, t.library_file());
                      },
                      false, false},
        UnchangedCase{"ReplacedByALinkToItsOwnBytes",
                      [](Publications& t) {
                          // Opening the path would still yield the same bytes, since the link
                          // leads to the moved original, yet a link in the deck's place is not
                          // accepted as the library file.
                          const auto moved = t.library_file().parent_path() / "moved.json";
                          stdfs::rename(t.library_file(), moved);
                          stdfs::create_symlink(moved, t.library_file());
                      },
                      false, false},
        UnchangedCase{"HeldByAnotherProgram",
                      [](Publications& t) { t.file_system_.hold(t.library_file(), std::chrono::hours(1)); }, false,
                      false},
        UnchangedCase{"StoreChangedTheSharedContent",
                      [](Publications& t) {
                          // The same length, so that only the bytes tell the two apart.
                          const std::string next = same_size_edit();
                          // Projection and base move on together while the file keeps the old
                          // bytes. The changed store makes the second check read the file, and the
                          // comparison then fails.
                          t.set_contents(next, next);
                      },
                      false, true},
        UnchangedCase{"StoreChangedElsewhere",
                      [](Publications& t) {
                          // Flips the study direction, 0 to 1 or back, which leaves the shared
                          // content alone. The stamp is not relied on all the same, and the read
                          // that follows finds the deck current.
                          ASSERT_TRUE(t.db().execute("UPDATE replica SET study_reverse=1-study_reverse"));
                      },
                      true, true}),
    [](const auto& info) { return info.param.name; });

// A file written within two seconds of the check may change again without a new stamp: the next
// check reads it again.
TEST_F(Publications, AFreshStampVouchesForNothing) {
    const std::string deck = shared_deck_bytes("v1");
    set_contents(deck, deck);
    write_library_file(deck);
    auto first = managed::find_current_shared_files(db(), access(), library(), std::chrono::system_clock::now());
    ASSERT_TRUE(first.has_value() && first->contains("deck-1"));
    const int reads = file_system_.calls(files::Operation::ReadOpenFile);
    // Nothing changed between the two checks, so with a settled stamp this one would need no read.
    // The count going up shows that the fresh stamp was not used.
    auto second = managed::find_current_shared_files(db(), access(), library(), std::chrono::system_clock::now());
    ASSERT_TRUE(second.has_value() && second->contains("deck-1"));
    EXPECT_GT(file_system_.calls(files::Operation::ReadOpenFile), reads);
}

TEST_F(Publications, MirrorCheckWithoutTheReplicaIsAChange) {
    EXPECT_EQ(count("SELECT count(*) FROM replica"), 1);
    ASSERT_TRUE(db().execute("DELETE FROM replica").has_value());
    EXPECT_EQ(mirror_status(), "the shared deck changed before this operation completed");
}

TEST_F(Publications, AStoredIdThatIsNoCanonicalUuidNeverBecomesAPath) {
    set_contents(kProjection, kBase);
    write_library_file(kProjection);
    // One id climbs out of the deck folder; the other two are the UUID of kPublicationId in upper
    // case and in braces, forms that a lenient parser would take. All three get the same error.
    for (std::string id :
         {"../../../outside", "0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}) {
        ASSERT_TRUE(db().execute("DELETE FROM publication").has_value());
        insert_publication_row(id, kProjection, kBase, false);
        EXPECT_EQ(mirror_status(), "invalid file publication identity") << id;
        EXPECT_EQ(publish(), "invalid file publication identity") << id;
    }
    EXPECT_FALSE(stdfs::exists(scratch_ / "outside"));
    EXPECT_EQ(read_bytes(library_file()), kProjection);
}

// The rows

TEST_F(Publications, InsertRefusesAStaleRevisionMissingContentAndASecondPublication) {
    // The row is at revision 3, as the later calls show, so 2 stands for a caller whose view of
    // the deck is outdated.
    auto stale = managed::insert_publication(db(), library(), "deck-1", 2);
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(stale.error().is<managed::ManagedError::Changed>());

    set_contents(std::nullopt, std::nullopt);
    auto empty = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().render(), "the shared deck has no confirmed content yet");
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);

    set_contents("not a deck", std::nullopt);
    auto invalid = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().render(), "the managed projection is not a valid deck");

    // Only the projection has to be a deck. The base may be other bytes, and the new row takes it
    // over as its own base.
    set_contents(shared_deck_bytes("v2"), "old");
    auto first = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    EXPECT_TRUE(uuid::is_canonical(first->id));
    EXPECT_EQ(first->bytes, shared_deck_bytes("v2"));
    EXPECT_EQ(first->base, "old");
    EXPECT_FALSE(first->observed);
    auto read = managed::read_publication(db(), library(), "deck-1");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, first);

    // Same deck, same revision, valid content: what stands in the way is the row just made, since
    // a deck has one publication at a time.
    auto second = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().render(), "a file publication for this deck needs to finish or recover first");
}

TEST_F(Publications, AnUnfinishedLeaveHoldsEveryWriterBack) {
    auto publication = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_TRUE(publication.has_value());
    ASSERT_TRUE(managed::begin_retention(db(), replica(), managed::RetentionAction::Leave, false, 0).has_value());
    const std::string leaving = "this shared deck is finishing a leave or stop-sharing request";
    EXPECT_EQ(
        managed::confirm_publication(db(), library(), "deck-1", publication->id, publication->bytes).error().render(),
        leaving);
    EXPECT_EQ(managed::delete_publication(db(), library(), "deck-1", publication->id).error().render(), leaving);
    // Removed directly, as delete_publication is refused. With the old row still there, the insert
    // could fail because of a second publication instead of the leave.
    ASSERT_TRUE(db().execute("DELETE FROM publication").has_value());
    EXPECT_EQ(managed::insert_publication(db(), library(), "deck-1", 3).error().render(), leaving);
}

TEST_F(Publications, ConfirmSetsTheMirrorBaseAndHashAndDeleteNeedsAConfirmedRow) {
    auto publication = managed::insert_publication(db(), library(), "deck-1", 3);
    ASSERT_TRUE(publication.has_value());

    // An unconfirmed row is the record of a publication still under way, so deleting it is
    // answered with Changed and the row stays.
    auto early = managed::delete_publication(db(), library(), "deck-1", publication->id);
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().is<managed::ManagedError::Changed>());
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 1);

    // Id and bytes both have to match the stored row: here the id is right and the bytes are
    // wrong, below it is the other way round. Neither attempt sets a mirror base.
    auto other_bytes = managed::confirm_publication(db(), library(), "deck-1", publication->id, "other");
    EXPECT_TRUE(other_bytes.error().is<managed::ManagedError::Changed>());
    auto other_id = managed::confirm_publication(db(), library(), "deck-1", kPublicationId, publication->bytes);
    EXPECT_TRUE(other_id.error().is<managed::ManagedError::Changed>());
    EXPECT_EQ(mirror_base(), std::nullopt);

    // Confirming twice must succeed, so a worker that stopped right after the confirmation can
    // repeat it on its next round.
    for (int time = 0; time < 2; ++time) {
        auto confirmed = managed::confirm_publication(db(), library(), "deck-1", publication->id, publication->bytes);
        ASSERT_TRUE(confirmed.has_value()) << confirmed.error().render();
    }
    EXPECT_EQ(mirror_base(), publication->bytes);
    auto stored = managed::read_replica_metadata(db(), library(), "deck-1");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->hash, hash::fnv1a_64(publication->bytes));
    EXPECT_TRUE(managed::read_publication(db(), library(), "deck-1")->value().observed);

    ASSERT_TRUE(managed::delete_publication(db(), library(), "deck-1", publication->id).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

// The worker's publication

TEST_F(Publications, WritesTheProjectionAndLeavesNothingBehind) {
    const std::string v1 = shared_deck_bytes("v1");
    // The fixture starts with v1 as projection, no mirror base and no library file, so this first
    // pass creates the file and sets the base.
    EXPECT_EQ(publish(), "current");
    EXPECT_EQ(read_bytes(library_file()), v1);
    EXPECT_EQ(mirror_base(), v1);

    // A new shared revision replaces the untouched mirror.
    const std::string v2 = shared_deck_bytes("v2");
    // File and base are both v1 while the projection is v2, which marks the file as an untouched
    // mirror that may be replaced.
    set_contents(v2, v1);
    EXPECT_EQ(mirror_status(), "updating");
    EXPECT_EQ(publish(), "current");
    EXPECT_EQ(read_bytes(library_file()), v2);
    EXPECT_EQ(mirror_base(), v2);
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
    std::vector<std::string> left;
    // The listing includes names that begin with a dot, so a forgotten .fwk- folder or temporary
    // file would show up here.
    for (const auto& entry : stdfs::directory_iterator(library_file().parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"deck.json"});
    EXPECT_EQ(publish(), "current");
}

TEST_F(Publications, NeverOverwritesTheLearnersEdit) {
    const std::string v1 = shared_deck_bytes("v1");
    ASSERT_EQ(publish(), "current");
    write_library_file(kEdit);
    // Base, projection and file now all differ, so the pass can take the file neither for its old
    // mirror nor for its own finished result.
    set_contents(shared_deck_bytes("v2"), v1);

    EXPECT_EQ(publish(), "differs");
    EXPECT_EQ(read_bytes(library_file()), kEdit);
    auto pending = managed::read_publication(db(), library(), "deck-1");
    ASSERT_TRUE(pending.has_value() && pending->has_value());
    EXPECT_FALSE((*pending)->observed);
    // Run again (the worker's next round): still nothing lost, still waiting for a review.
    EXPECT_EQ(publish(), "differs");
    EXPECT_EQ(read_bytes(library_file()), kEdit);
    EXPECT_EQ(mirror_status(), "differs");

    // A review of the stalled publication reads the learner's content against its base.
    auto source = managed::read_review_source(db(), access(), replica(), (*pending)->id);
    ASSERT_TRUE(source.has_value()) << source.error().render();
    ASSERT_TRUE(source->has_value());
    EXPECT_EQ((*source)->bytes, kEdit);
    EXPECT_EQ((*source)->base, v1);
    // Given a publication id, the review reads the copy set aside in the publication's folder, not
    // the library file, though both hold the edit at this point.
    EXPECT_EQ((*source)->source.filename(), "previous");
}

TEST_F(Publications, ResumesAfterAnInterruptedWrite) {
    // The worker moved the old mirror aside and stopped before the new file was in place.
    const std::string v1 = shared_deck_bytes("v1");
    const std::string v2 = shared_deck_bytes("v2");
    set_contents(v2, v1);
    insert_publication_row(kPublicationId, v2, v1, false);
    // Previous equals the row's base, which tells the next pass that the file set aside was the
    // old mirror and no edit, so it may go on to v2.
    write_previous(v1);

    EXPECT_EQ(mirror_status(), "updating");
    EXPECT_EQ(publish(), "current");
    EXPECT_EQ(read_bytes(library_file()), v2);
    EXPECT_FALSE(stdfs::exists(publication_folder()));
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

TEST_F(Publications, AFileThatAppearsBeforeTheMoveIsNotReplaced) {
    const std::string v2 = shared_deck_bytes("v2");
    set_contents(v2, std::nullopt);
    // Another program creates the library file just before the new bytes are moved into place.
    file_system_.before(files::Operation::RenameNoReplace, [&](const stdfs::path& to) {
        // The hook gets the destination and returns no error, so the real rename still runs and
        // meets an existing file. Renames to other names go through untouched.
        if (to == library_file()) write_library_file(kEdit);
        return std::optional<files::Error>();
    });
    EXPECT_EQ(publish(), "differs");
    EXPECT_EQ(read_bytes(library_file()), kEdit);
}

TEST_F(Publications, ConfirmedLeftoversThatCannotGoYetAreCleanup) {
    const std::string v2 = shared_deck_bytes("v2");
    set_contents(v2, "v1 bytes");
    write_library_file(v2);
    insert_publication_row(kPublicationId, v2, "v1 bytes", true);
    write_previous("v1 bytes");
    file_system_.hold(previous(), std::chrono::hours(1));
    EXPECT_EQ(publish(), "cleanup");
    EXPECT_TRUE(stdfs::exists(previous()));
    // The row outlives the failed clean-up, so a later pass can still find the folder by its id.
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 1);
}

TEST_F(Publications, ARelinkedPublicationFolderIsRefused) {
    set_contents(shared_deck_bytes("v2"), std::nullopt);
    // The row fixes the folder's name, which lets the test put a link to another folder there
    // before the pass runs.
    insert_publication_row(kPublicationId, shared_deck_bytes("v2"), std::nullopt, false);
    stdfs::create_directories(scratch_ / "elsewhere");
    stdfs::create_directories(library_file().parent_path());
    stdfs::create_directory_symlink(scratch_ / "elsewhere", publication_folder());
    write_library_file(kEdit);
    EXPECT_EQ(publish(), "the file publication directory was replaced");
    EXPECT_EQ(read_bytes(library_file()), kEdit);
    EXPECT_TRUE(stdfs::is_empty(scratch_ / "elsewhere"));
}

TEST_F(Publications, WritesNothingWhileLockedElsewhereOrIntoAnUnconfirmedFolder) {
    {
        auto held = managed::lock_publication_files(db(), files::linux_file_system(), replica());
        // held stays in scope for the whole block, so both calls below run against a taken lock.
        // The pass is told open-elsewhere, while the review gets an empty result and no error.
        ASSERT_TRUE(held.has_value() && held->has_value());
        EXPECT_EQ(publish(), "open-elsewhere");
        auto source = managed::read_review_source(db(), access(), replica(), std::nullopt);
        ASSERT_TRUE(source.has_value());
        EXPECT_FALSE(source->has_value());
    }
    EXPECT_FALSE(stdfs::exists(library_file()));
    replace_library_folder();
    EXPECT_EQ(publish(), "identity-unconfirmed");
    EXPECT_FALSE(stdfs::exists(library_file()));
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

// Review sources

struct SourceCase {
    std::string name;
    std::function<void(Publications&)> make;
    std::string outcome;  // the bytes' size, "absent", or the error
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

class ReviewSources : public Publications, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ReviewSources, ReadOnlyAWholeFileWithinTheLimit) {
    const SourceCase& c = GetParam();
    c.make(*this);
    auto source = managed::read_review_source(db(), access(), replica(), std::nullopt);
    std::string outcome = !source    ? source.error().render()
                          : !*source ? "absent"
                                     : std::to_string((*source)->bytes.size());
    std::string expected = c.outcome;
    // The parameters are built before the scratch folder exists, so the expected text carries the
    // word LIBRARY, seven characters long, until the path is known.
    if (auto at = expected.find("LIBRARY"); at != std::string::npos) expected.replace(at, 7, library().string());
    EXPECT_EQ(outcome, expected);
}

// A missing file is an error, but a held one is only absent, as a later try can succeed. At the
// limit the whole file comes back; one byte more is refused instead of being cut short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewSources,
    ::testing::Values(
        SourceCase{"ExactlyTheLimit",
                   [](Publications& t) { t.write_library_file(std::string(managed::kSharedValueLimit, 'x')); },
                   std::to_string(managed::kSharedValueLimit)},
        SourceCase{"OneByteMore",
                   [](Publications& t) { t.write_library_file(std::string(managed::kSharedValueLimit + 1, 'x')); },
                   "the review source exceeds the deck size limit"},
        SourceCase{"AFolder", [](Publications& t) { stdfs::create_directories(t.library_file()); },
                   "the review source is not a file"},
        SourceCase{"ALink",
                   [](Publications& t) {
                       // The target is a small regular file that would be accepted in the deck's
                       // place, so being a link is the sole ground for the refusal.
                       t.write_library_file("{}");
                       stdfs::rename(t.library_file(), t.library() / "real.json");
                       stdfs::create_symlink(t.library() / "real.json", t.library_file());
                   },
                   "the review source is not a file"},
        SourceCase{"Missing", [](Publications&) {},
                   "shared oldfern files could not be read: No such file or directory (os error 2)"},
        SourceCase{"HeldByAnotherProgram",
                   [](Publications& t) {
                       t.write_library_file("{}");
                       t.file_system_.hold(t.library_file(), std::chrono::hours(1));
                   },
                   "absent"},
        SourceCase{"AnotherAccountsReplica",
                   [](Publications& t) {
                       t.write_library_file("{}");
                       // Only the value passed to the call changes; the stored row keeps its
                       // account, and the two no longer agree.
                       t.replica_.account = "someone-else";
                   },
                   "this local deck belongs to a different shared deck or account"},
        SourceCase{"LibraryFolderReplaced",
                   [](Publications& t) {
                       t.replace_library_folder();
                       t.write_library_file("{}");
                   },
                   "the saved shared library at LIBRARY cannot be distinguished from the selected folder"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Library files that are no deck file of the learner's are never read past the bound nor moved.
TEST_F(Publications, ALibraryFileThatIsNoRegularFileOrTooLargeStaysWhereItIs) {
    struct OddFile {
        std::string name;
        std::function<void(const stdfs::path&)> make;
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so a pass that opened it
    // plainly would hang here. The last case is ten bytes over 8 * 1024 * 1024 = 8388608.
    const std::vector<OddFile> cases = {
        {"a FIFO", [](const stdfs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const stdfs::path& path) { stdfs::create_directory(path); }},
        {"a link", [&](const stdfs::path& path) { stdfs::create_symlink(scratch_ / "target.json", path); }},
        {"over 8 MiB", [](const stdfs::path& path) { write_bytes(path, std::string(8 * 1024 * 1024 + 10, 'x')); }},
    };
    // The link's target holds exactly the mirror base. A pass that followed the link would see an
    // untouched mirror and could move it.
    write_bytes(scratch_ / "target.json", shared_deck_bytes("v1"));
    for (const auto& odd : cases) {
        SCOPED_TRACE(odd.name);
        set_contents(shared_deck_bytes("v2"), shared_deck_bytes("v1"));
        stdfs::create_directories(library_file().parent_path());
        odd.make(library_file());
        // symlink_status looks at the link itself; status would report the type of its target.
        const auto before = stdfs::symlink_status(library_file()).type();

        const std::string answer = publish();
        EXPECT_NE(answer, "current");
        EXPECT_NE(answer, "differs");
        EXPECT_EQ(stdfs::symlink_status(library_file()).type(), before);
        for (const auto& entry : stdfs::directory_iterator(library_file().parent_path())) {
            EXPECT_FALSE(stdfs::exists(entry.path() / "previous")) << entry.path();
        }
        EXPECT_EQ(read_bytes(scratch_ / "target.json"), shared_deck_bytes("v1"));

        // remove_all deletes the link and not its target, so target.json lasts through the cases.
        // The row goes too, since one left by this pass would steer the next case.
        stdfs::remove_all(library_file().parent_path());
        ASSERT_TRUE(db().execute("DELETE FROM publication").has_value());
    }
}

// A run stopped at any file step (as by a crash there) converges on the next runs: the file ends up
// current and nothing is left, or the learner's bytes are still in the deck folder.
TEST_F(Publications, ConvergesAfterAFailureAtEveryFileStep) {
    const std::string v1 = shared_deck_bytes("v1");
    const std::string v2 = shared_deck_bytes("v2");
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "after a learner's edit" : "over the untouched mirror");
        // Round n fails the n-th file call, and no total is known in advance. If a run made 20
        // calls, rounds 1 to 20 would each hit one; in round 21 the counter would stop at 20,
        // below 21, and the loop would end after its checks.
        for (int fail_at = 1;; ++fail_at) {
            SCOPED_TRACE(fail_at);
            set_contents(v2, v1);
            write_library_file(edited ? kEdit : v1);
            files::FaultInjectingFileSystem failing(files::linux_file_system());
            // One counter is shared by the hooks of all listed operations, so calls are numbered
            // in the order they happen, whatever their kind.
            int calls = 0;
            for (auto operation :
                 {files::Operation::CreateDirectories, files::Operation::CreateNewFile, files::Operation::Write,
                  files::Operation::Sync, files::Operation::Close, files::Operation::RenameNoReplace,
                  files::Operation::HardLink, files::Operation::RemoveFile, files::Operation::RemoveEmptyFolder,
                  files::Operation::RemoveOpenFile, files::Operation::OpenForReading,
                  files::Operation::ReadOpenFile}) {
                failing.before(operation, [&](const stdfs::path&) -> std::optional<files::Error> {
                    // Just one call fails and the later ones work, so the program's own error
                    // handling gets to run. The crash tests further down cover the case where it
                    // does not.
                    if (++calls == fail_at) return files::Error::from_errno(EIO);
                    return std::nullopt;
                });
            }
            (void)managed::update_shared_file(db(), {failing, managed::linux_folder_identities()}, library(),
                                              replica().local);
            const bool reached_the_end = calls < fail_at;
            // Results are dropped because a pass may still report an in-between state. What counts
            // is where three of them on a working file system end up.
            for (int pass = 0; pass < 3; ++pass) (void)publish();

            if (edited) {
                EXPECT_EQ(read_bytes(library_file()), kEdit);
                EXPECT_EQ(mirror_status(), "differs");
            } else {
                EXPECT_EQ(read_bytes(library_file()), v2);
                EXPECT_EQ(mirror_status(), "current");
                EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
                std::vector<std::string> left;
                for (const auto& entry : stdfs::directory_iterator(library_file().parent_path())) {
                    left.push_back(entry.path().filename().string());
                }
                EXPECT_EQ(left, std::vector<std::string>{"deck.json"});
            }
            // The next round starts without files or rows. set_contents at the top puts projection
            // and base back, since the passes may have moved the base on.
            stdfs::remove_all(library_file().parent_path());
            ASSERT_TRUE(db().execute("DELETE FROM publication").has_value());
            if (reached_the_end) break;
        }
    }
}

// A crash: the process ends just before the file call it hits, so nothing after that call runs,
// clean-up code included. It is thrown from a hook and caught by the test; the store transaction
// open at that moment rolls back, as it does when the process dies.
struct SimulatedCrash {};

// Where a publication crashes: before the `occurrence`-th call of `operation` on a path named as
// `name` says. `done_first` does what of that call was done already.
struct CrashStep {
    std::string name;
    files::Operation operation;
    std::function<bool(const std::string& file_name)> names;
    int occurrence = 1;
    std::function<void(const stdfs::path& path)> done_first = nullptr;
    bool edited = false;  // the learner changed the library file before the new content arrived
};

void PrintTo(const CrashStep& step, std::ostream* out) {
    *out << step.name;
}

// The prefix alone is compared, because the rest of the name is the publication's id, which is
// made anew for each publication.
bool is_publication_folder(const std::string& name) {
    return name.starts_with(".fwk-");
}
bool is_previous(const std::string& name) {
    return name == "previous";
}
bool is_library_file(const std::string& name) {
    return name == "deck.json";
}
// A temporary file of the library file, wherever it is made.
bool is_library_temporary(const std::string& name) {
    // Matches .deck.json.1.2.tmp but not deck.json, so a step on the temporary file and one on the
    // final name stay apart.
    return name.starts_with(".deck.json.") && name.ends_with(".tmp");
}

class CrashedPublication : public Publications, public ::testing::WithParamInterface<CrashStep> {
public:
    std::vector<std::string> names_in(const stdfs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Directory order is unspecified. After sorting, a name with a leading dot comes before
        // deck.json, as the expected lists have it.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Each pass finishes what a crash left at any step (an aside copy, a half-written temporary file)
// and goes on: the newest confirmed content reaches the library file, nothing of the program's is
// left in the learner's folder, and the learner's own version is never lost.
TEST_P(CrashedPublication, TheNextPassesFinishTheStepAndPublishTheNewestContent) {
    const CrashStep& step = GetParam();
    const std::string v1 = shared_deck_bytes("v1");
    const std::string v2 = shared_deck_bytes("v2");
    const std::string v3 = shared_deck_bytes("v3");
    set_contents(v2, v1);
    write_library_file(step.edited ? kEdit : v1);

    files::FaultInjectingFileSystem crashing(files::linux_file_system());
    int seen = 0;
    crashing.before(step.operation, [&](const stdfs::path& path) -> std::optional<files::Error> {
        // The name is tested first, so seen counts only calls on matching names. With occurrence
        // 2, the first opening of deck.json returns nullopt and goes through, and the second one
        // crashes.
        if (!step.names(path.filename().string()) || ++seen != step.occurrence) return std::nullopt;
        if (step.done_first) step.done_first(path);
        throw SimulatedCrash{};
    });
    // A file system where no second name can be made, so that the learner's file is copied back.
    if (step.edited) {
        // EPERM is what Linux reports where hard links are not supported. It forces the copy whose
        // write and final rename the two edited cases crash in.
        crashing.before(files::Operation::HardLink, [](const stdfs::path&) -> std::optional<files::Error> {
            return files::Error::from_errno(EPERM);
        });
    }
    bool crashed = false;
    try {
        (void)managed::update_shared_file(db(), {crashing, managed::linux_folder_identities()}, library(),
                                          replica().local);
    } catch (const SimulatedCrash&) {
        crashed = true;
    }
    // Guards against a step that no longer occurs: without a crash, the checks below would pass on
    // an ordinary run and prove nothing.
    ASSERT_TRUE(crashed) << "the step was never reached";

    // A newer confirmed version arrives before the next passes.
    ASSERT_TRUE(db().execute("UPDATE replica SET projection=CAST('" + v3 + "' AS BLOB)").has_value());
    // The update above touches the projection alone, so mirror base and publication row are still
    // as the crash left them. The passes meet the leftovers of v2 and also have v3 to publish.
    for (int pass = 0; pass < 3; ++pass) (void)publish();

    const stdfs::path deck_folder = library_file().parent_path();
    if (step.edited) {
        EXPECT_EQ(read_bytes(library_file()), kEdit);
        EXPECT_EQ(mirror_status(), "differs");
        auto pending = managed::read_publication(db(), library(), "deck-1");
        ASSERT_TRUE(pending.has_value() && pending->has_value());
        EXPECT_EQ(names_in(deck_folder), (std::vector<std::string>{".fwk-" + (*pending)->id, "deck.json"}));
        // Previous has to be alone here; a half-written copy left by the crash would be a second
        // entry.
        EXPECT_EQ(names_in(deck_folder / (".fwk-" + (*pending)->id)), std::vector<std::string>{"previous"});
        EXPECT_EQ(read_bytes(deck_folder / (".fwk-" + (*pending)->id) / "previous"), kEdit);
    } else {
        EXPECT_EQ(read_bytes(library_file()), v3);
        EXPECT_EQ(mirror_status(), "current");
        // With the base at v3 as well, the next shared revision can again recognise the file as an
        // untouched mirror.
        EXPECT_EQ(mirror_base(), v3);
        EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
        EXPECT_EQ(names_in(deck_folder), std::vector<std::string>{"deck.json"});
    }
}

// The steps follow one pass: make the folder, set the old file aside, write, flush, move into
// place, read back, remove the old file, remove the folder. The last two cases crash while the
// learner's bytes are being put back. The names become test names, so they have to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, CrashedPublication,
    ::testing::Values(
        CrashStep{.name = "BeforeThePublicationFolderIsMade",
                  .operation = files::Operation::CreateDirectories,
                  .names = is_publication_folder},
        CrashStep{.name = "BeforeTheOldFileIsMovedAside",
                  .operation = files::Operation::RenameNoReplace,
                  .names = is_previous},
        CrashStep{.name = "WhileTheNewContentIsWritten",
                  .operation = files::Operation::Write,
                  .names = is_library_temporary},
        CrashStep{.name = "BeforeTheNewContentIsFlushed",
                  .operation = files::Operation::Sync,
                  .names = is_library_temporary},
        CrashStep{.name = "BeforeTheNewFileIsMovedIntoPlace",
                  .operation = files::Operation::RenameNoReplace,
                  .names = is_library_file},
        // The first opening is the check of the file as found, the second the read-back.
        CrashStep{.name = "BeforeTheNewFileIsReadBack",
                  .operation = files::Operation::OpenForReading,
                  .names = is_library_file,
                  .occurrence = 2},
        CrashStep{.name = "BeforeTheOldFileIsRemoved",
                  .operation = files::Operation::RemoveOpenFile,
                  .names = is_previous},
        CrashStep{.name = "BetweenTheTwoStepsOfTheOldFilesRemoval",
                  .operation = files::Operation::RemoveOpenFile,
                  .names = is_previous,
                  // The removal moves the file to a private name beside it, then unlinks that name.
                  .done_first =
                      [](const stdfs::path& previous) {
                          // Builds .previous., the process id, 000000000000feed and .tmp, since
                          // 016x pads to sixteen hex digits. Later passes have to clear this name
                          // as well, or the publication folder would not be empty and could not be
                          // removed.
                          stdfs::rename(previous, previous.parent_path() /
                                                      fmt::format(".previous.{}.{:016x}.tmp", ::getpid(), 0xfeedu));
                      }},
        CrashStep{.name = "BeforeThePublicationFolderIsRemoved",
                  .operation = files::Operation::RemoveEmptyFolder,
                  .names = is_publication_folder},
        CrashStep{.name = "WhileTheLearnersFileIsCopiedBack",
                  .operation = files::Operation::Write,
                  .names = is_library_temporary,
                  .edited = true},
        CrashStep{.name = "BeforeTheLearnersCopyIsMovedBack",
                  .operation = files::Operation::RenameNoReplace,
                  .names = is_library_file,
                  .edited = true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
