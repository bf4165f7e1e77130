/*
 * Exercises the life of a retention, the stored request to leave a shared deck or to stop sharing
 * it, against a database and real files in a scratch library. A request is recorded, confirmed,
 * carried out on the files and then completed; completing takes the replica and its publication
 * out of the store and leaves the request behind, marked completed. Most checks compare one short
 * string for an outcome and another for the state of the store, and then read the files on disk.
 * The last part stops a finish at one file call after another and requires later runs to reach the
 * same end state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/uuid.hpp"
#include "shared_deck_fixture.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::read_bytes;
using fernwick_test::shared_deck_bytes;
using fernwick_test::write_bytes;
using managed::RetentionAction;
using managed::RetentionCode;
namespace stdfs = std::filesystem;

// These two texts are compared in full with what render() gives, so a change of wording breaks
// several tests at once. The second one answers three situations: a differing request for the same
// replica, the withdrawal of a confirmed request, and the completion of one that is not confirmed
// yet.
constexpr char kChanged[] = "the shared deck changed before this operation completed";
constexpr char kLeaving[] = "this shared deck is finishing a leave or stop-sharing request";

// Gives the tests short verbs around the retention calls. The helpers turn results into strings,
// so one comparison covers success and error alike and a failing test prints what really came
// back. They share the fixture's database, library folder and file_system_, which is why the tests
// that loop have to clear up between rounds.
class Retentions : public fernwick_test::SharedDeckFixture {
public:
    // Records with zero accepted drafts. When recording fails the expectation reports the error
    // text, and the test goes on with a default Retention instead of reading a value that is not
    // there.
    managed::Retention begin(RetentionAction action = RetentionAction::Leave, bool keep = true) {
        auto retention = managed::begin_retention(db(), replica(), action, keep, 0);
        EXPECT_TRUE(retention.has_value()) << retention.error().render();
        return retention.value_or(managed::Retention{});
    }

    // The row counts of replica, publication and unfinished retention, and the replica's revision.
    std::string store_state() {
        // The read has two levels, an error outside and an absent row inside. Both print "-" for
        // the revision, so the replica count next to it is what tells an empty store from an
        // unreadable row.
        auto replica = managed::read_replica_metadata(db(), library(), "deck-1");
        return fmt::format("replica {} publication {} active {} revision {}", count("SELECT count(*) FROM replica"),
                           count("SELECT count(*) FROM publication"),
                           count("SELECT count(*) FROM retention WHERE completed=0"),
                           replica && *replica ? std::to_string((*replica)->revision) : "-");
    }

    // The answer "ok" means no more than that no error came back. It is also the answer for a
    // request completed earlier and for an id that was never recorded, so tests pair it with
    // store_state().
    std::string complete(std::string_view id) {
        auto completed = managed::complete_retention(db(), id);
        return completed ? "ok" : completed.error().render();
    }

    // Defined further down, next to the two tests that use it. It has to return void because the
    // ASSERT macros leave the enclosing function with a plain return.
    void converges_after_every_step(const std::function<bool(int, const managed::Retention&)>& interrupt);

    // The run's code as the outcome names it, or the error's text.
    std::string finish(std::string_view id) { return finish_with(file_system_, id); }
    // Takes the file system as a parameter so that a test can put hooks between the finish and the
    // disk; finish() passes the fixture's own.
    std::string finish_with(files::FileSystem& file_system, std::string_view id) {
        managed::Retention asked;
        // Nothing but the id is filled in. The finish therefore cannot lean on the bytes or flags
        // that begin() returned to the test and has to work from the stored request.
        asked.id = std::string(id);
        auto finished =
            managed::finish_retention_files(db(), {file_system, managed::linux_folder_identities()}, asked);
        if (!finished) return finished.error().render();
        // There is no default label, so a compiler that checks enum switches can point out a newly
        // added code. A value outside the listed ones falls through to the "?" at the end.
        switch (finished->code) {
            case RetentionCode::Confirming:
                return "confirming";
            case RetentionCode::Finished:
                return "completed";
            case RetentionCode::AlreadyComplete:
                return "already complete";
            case RetentionCode::OpenElsewhere:
                return "open elsewhere";
            case RetentionCode::PathOccupied:
                return "occupied";
            case RetentionCode::IdentityUnconfirmed:
                return "identity unconfirmed";
        }
        return "?";
    }

    // A hidden folder beside the library file. Below it a request has a folder named after its id,
    // and the file moved aside lies there as original.json.
    stdfs::path retained_folder() const { return library_file().parent_path() / ".retained"; }
};

// Recording

TEST_F(Retentions, RecordingTheSameRequestAgainGivesItBackAndAnotherIsRefused) {
    // The setting is changed in the table before the request is recorded, so finding it in
    // first.bytes further down shows that the private copy is built from the stored study
    // settings.
    ASSERT_TRUE(db().execute("UPDATE replica SET study_reverse=1").has_value());
    managed::Retention first = begin(RetentionAction::Stop, true);
    EXPECT_TRUE(uuid::is_canonical(first.id));
    EXPECT_TRUE(first.stop);
    EXPECT_TRUE(first.keep);
    EXPECT_EQ(first.replica, replica());
    ASSERT_TRUE(first.bytes.has_value());
    EXPECT_NE(first.bytes->find("\"reverse\": true"), std::string::npos) << *first.bytes;

    // Same action and same keep, but 4 accepted drafts instead of 0. The draft count is not part
    // of what makes two requests the same: the id stays and the count follows the newer call.
    auto again = managed::begin_retention(db(), replica(), RetentionAction::Stop, true, 4);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, first.id);
    EXPECT_EQ(again->accepted_drafts, 4u);

    // The open request is a stop with a copy. This one differs from it in the action alone and the
    // next one in the keep flag alone, so either difference is shown to be enough for a refusal.
    auto leave = managed::begin_retention(db(), replica(), RetentionAction::Leave, true, 0);
    EXPECT_EQ(leave.error().render(), kLeaving);
    auto without_copy = managed::begin_retention(db(), replica(), RetentionAction::Stop, false, 0);
    EXPECT_EQ(without_copy.error().render(), kLeaving);
}

TEST_F(Retentions, NotRecordedWhileReviewedChangesAreOnTheirWay) {
    // The row names the same library and the same deck id as the replica, which ties it to the
    // request below. The count at the end of the test makes sure that the refusal left no
    // retention row behind.
    ASSERT_TRUE(db().execute("INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase) "
                             "VALUES ('op','" +
                             library().string() + "','deck-1','acc','rem','p','s',1,'ready')")
                    .has_value());
    auto refused = managed::begin_retention(db(), replica(), RetentionAction::Leave, false, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "this shared deck has reviewed changes awaiting confirmation");
    EXPECT_EQ(count("SELECT count(*) FROM retention"), 0);
}

TEST_F(Retentions, OnlyAnUnconfirmedRequestCanBeWithdrawn) {
    // Confirming is the point of no return. Before it the row can be deleted, and a new request
    // can then be recorded for the same replica; after it a withdrawal is refused.
    managed::Retention unconfirmed = begin();
    ASSERT_TRUE(managed::delete_retention(db(), unconfirmed.id).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM retention"), 0);

    managed::Retention confirmed = begin();
    ASSERT_TRUE(managed::confirm_retention(db(), confirmed.id).has_value());
    EXPECT_EQ(managed::delete_retention(db(), confirmed.id).error().render(), kLeaving);
    // An id without a row is an error when confirming, whereas completing such an id reports
    // success.
    EXPECT_EQ(managed::confirm_retention(db(), "0f8fad5b-d9cb-469f-a165-70867728950e").error().render(), kChanged);
}

// Reading a row back

TEST_F(Retentions, IdsThatDoNotReadAsUuidsMakeTheRowUnreadable) {
    managed::Retention recorded = begin();
    auto loaded = managed::load_retention(db(), recorded.id);
    // The outer value says that the read worked and the inner one that a row with this id exists.
    // Both are checked before the double dereference below.
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ(**loaded, recorded);

    ASSERT_TRUE(db().execute("UPDATE retention SET publication='not-a-uuid'").has_value());
    EXPECT_EQ(managed::load_retention(db(), recorded.id).error().render(), "invalid retained file identity");
    // Braces and capitals still parse as a UUID, so the row loads. Building a path asks for more,
    // namely the canonical spelling, and that second check keeps braces or a "urn:uuid:" prefix
    // out of folder names.
    ASSERT_TRUE(db().execute("UPDATE retention SET publication='{0F8FAD5B-D9CB-469F-A165-70867728950E}'").has_value());
    auto braced = managed::load_retention(db(), recorded.id);
    ASSERT_TRUE(braced.has_value());
    // It reads, but never becomes part of a path.
    EXPECT_EQ(managed::publication_previous_path(**braced).error().render(), "invalid retained file identity");

    // The publication is cleared along with the change, which leaves the request's own id as the
    // sole reason for the refusal.
    ASSERT_TRUE(db().execute("UPDATE retention SET id='retention-1', publication=NULL").has_value());
    EXPECT_EQ(managed::load_retention(db(), "retention-1").error().render(), "invalid retained file identity");
    ASSERT_TRUE(db().execute("UPDATE retention SET id='urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e'").has_value());
    auto urn = managed::load_retention(db(), "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(urn.has_value() && urn->has_value());
    EXPECT_EQ(managed::retained_copy_path(**urn).error().render(), "invalid retained file identity");
}

TEST_F(Retentions, PathsLieBesideTheLibraryFile) {
    managed::Retention retention = begin();
    // Set on the object alone, without touching the table: the path functions take nothing but the
    // request, so no row has to match it.
    retention.publication = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(managed::retained_copy_path(retention).value(),
              library_file().parent_path() / ".retained" / retention.id / "original.json");
    EXPECT_EQ(managed::publication_previous_path(retention).value(),
              library_file().parent_path() / ".fwk-0f8fad5b-d9cb-469f-a165-70867728950e" / "previous");
}

// Completing

TEST_F(Retentions, CompletingTwiceWritesNothingTheSecondTime) {
    managed::Retention retention = begin();
    // Completing demands a confirmed request. The refusal here changes nothing that would hinder
    // the same call from succeeding after the confirmation.
    EXPECT_EQ(complete(retention.id), kLeaving);
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    EXPECT_EQ(complete(retention.id), "ok");
    // The request row itself survives, marked completed, and so no longer counts as active. It is
    // what lets a repeated call recognise that the work is done.
    EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
    auto loaded = managed::load_retention(db(), retention.id);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_TRUE((*loaded)->completed);

    // A replica joined again under the same local id is not touched by the old request.
    ASSERT_TRUE(managed::upsert_replica(db(), replica(), shared_deck_bytes("v1")).has_value());
    EXPECT_EQ(complete(retention.id), "ok");
    EXPECT_EQ(store_state(), "replica 1 publication 0 active 0 revision 3");
    // An id that was never recorded counts as nothing left to do and not as a failure.
    EXPECT_EQ(complete("0f8fad5b-d9cb-469f-a165-70867728950e"), "ok");
}

TEST_F(Retentions, CompletingAfterTheRevisionMovedOnChangesNothing) {
    managed::Retention retention = begin();
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    // The request holds every writer of the replica back, so the newer revision arrives while it
    // is out of the way and the same request is put back.
    managed::Replica newer = replica();
    newer.revision = 4;
    ASSERT_TRUE(db().execute("DELETE FROM retention").has_value());
    ASSERT_TRUE(managed::upsert_replica(db(), newer, shared_deck_bytes("v2")).has_value());
    // The metadata written here describes the replica at revision 3 while the replica row already
    // stands at 4. That gap is what completing has to notice before it deletes anything.
    ASSERT_TRUE(
        db().execute(fmt::format("INSERT INTO retention(id,root,local,metadata,keep,action,confirmed,sequence) "
                                 "VALUES ('{}','{}','deck-1','{}',1,'leave',1,1)",
                                 retention.id, library().string(), managed::encode_replica_metadata(replica()).value()))
            .has_value());
    const std::string before = store_state();
    EXPECT_EQ(complete(retention.id), kChanged);
    EXPECT_EQ(store_state(), before);
    // Comparing before with after would also succeed on an empty store, so the state is spelled
    // out once: the replica at revision 4 is still there and the request is still active.
    EXPECT_EQ(before, "replica 1 publication 0 active 1 revision 4");
}

TEST_F(Retentions, CompletesOnlyWithThePublicationItWasRecordedWith) {
    // Recorded with no publication open; one appears.
    managed::Retention without = begin();
    ASSERT_TRUE(managed::confirm_retention(db(), without.id).has_value());
    // The request was recorded with no publication, so a row that turns up later is a mismatch,
    // and completing must not delete a publication it does not know about.
    insert_publication_row("0f8fad5b-d9cb-469f-a165-70867728950e", "bytes", std::nullopt, false);
    EXPECT_EQ(complete(without.id), kChanged);
    EXPECT_EQ(store_state(), "replica 1 publication 1 active 1 revision 3");

    // Recorded with that publication open: completes, and takes the row with it.
    ASSERT_TRUE(db().execute("UPDATE retention SET publication='0f8fad5b-d9cb-469f-a165-70867728950e'").has_value());
    EXPECT_EQ(complete(without.id), "ok");
    EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
}

// Removing unchanged leftovers

TEST_F(Retentions, RemovesOnlyLeftoversThatHoldTheMirrorBase) {
    const std::string mirror = shared_deck_bytes("v1");
    set_contents(mirror, mirror);
    managed::Retention retention = begin();
    retention.publication = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // "previous base" is also what the file named previous holds further down. That file is
    // compared with the base of its publication and not with the replica's mirror, which is why
    // its bytes differ from the others.
    insert_publication_row(*retention.publication, "new", "previous base", false);
    stdfs::path folder = retained_folder() / retention.id;
    stdfs::create_directories(folder);
    const std::string other_uuid = "5a6b7c8d-0000-4000-8000-000000000001";
    // The four files in this folder have the same bytes, so the name alone decides. The names
    // original.json and <uuid>.json belong to the clean-up and go; notes.json and <uuid>.txt stay
    // although their contents match.
    write_bytes(folder / "original.json", mirror);
    write_bytes(folder / (other_uuid + ".json"), mirror);
    write_bytes(folder / "notes.json", mirror);  // not a name of the clean-up
    write_bytes(folder / (other_uuid + ".txt"), mirror);
    stdfs::path publication = library_file().parent_path() / (".fwk-" + *retention.publication);
    stdfs::create_directories(publication);
    write_bytes(publication / "previous", "previous base");

    ASSERT_TRUE(managed::remove_unchanged_mirrors(db(), file_system_, retention).has_value());
    std::set<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"notes.json", other_uuid + ".txt"}));
    // The publication's folder held one file, so it disappears with it, while the request folder
    // survives because two foreign files remain inside.
    EXPECT_FALSE(stdfs::exists(publication));

    // Once nothing else is there, the folders go too.
    stdfs::remove(folder / "notes.json");
    stdfs::remove(folder / (other_uuid + ".txt"));
    // The second call finds no file left to remove and the publication folder already gone, and
    // still succeeds. It takes away the empty request folder and then the empty .retained above
    // it.
    ASSERT_TRUE(managed::remove_unchanged_mirrors(db(), file_system_, retention).has_value());
    EXPECT_FALSE(stdfs::exists(retained_folder()));
}

TEST_F(Retentions, KeepsEverythingWithoutAMirrorBaseAndGoesOnWithoutAFolder) {
    // Without a second value there is no base to compare a leftover with. It then cannot be shown
    // to be unchanged, so even a file equal to the replica's contents has to stay.
    set_contents(shared_deck_bytes("v1"), std::nullopt);
    managed::Retention retention = begin();
    // No retention folder at all: nothing to do.
    ASSERT_TRUE(managed::remove_unchanged_mirrors(db(), file_system_, retention).has_value());

    stdfs::create_directories(retained_folder() / retention.id);
    write_bytes(retained_folder() / retention.id / "original.json", shared_deck_bytes("v1"));
    ASSERT_TRUE(managed::remove_unchanged_mirrors(db(), file_system_, retention).has_value());
    EXPECT_EQ(read_bytes(retained_folder() / retention.id / "original.json"), shared_deck_bytes("v1"));
}

// Moving aside without replacing

TEST(PersistThroughTempPath, NeverReplacesTheDestination) {
    fernwick_test::ScratchFolder folder;
    write_bytes(folder / "deck.json", "the library file");
    write_bytes(folder / "original.json", "an earlier retained copy with the learner's edits");
    auto moved =
        managed::persist_through_temp_path(files::linux_file_system(), folder / "deck.json", folder / "original.json");
    ASSERT_FALSE(moved.has_value());
    // The kind of error matters as well as the failure: it lets a caller tell a taken name from a
    // broken disk and choose another name.
    EXPECT_TRUE(moved.error().is_already_existing());
    EXPECT_EQ(read_bytes(folder / "deck.json"), "the library file");
    EXPECT_EQ(read_bytes(folder / "original.json"), "an earlier retained copy with the learner's edits");

    stdfs::remove(folder / "original.json");
    // The source is made read-only to show that the move works without write access to the file
    // itself and that the permission bits arrive with it.
    stdfs::permissions(folder / "deck.json", stdfs::perms::owner_read);
    ASSERT_TRUE(
        managed::persist_through_temp_path(files::linux_file_system(), folder / "deck.json", folder / "original.json")
            .has_value());
    EXPECT_EQ(read_bytes(folder / "original.json"), "the library file");
    EXPECT_EQ(stdfs::status(folder / "original.json").permissions(), stdfs::perms::owner_read);
    EXPECT_FALSE(stdfs::exists(folder / "deck.json"));
}

// The finishing step

TEST_F(Retentions, FinishingPutsTheEditedFileAsideAndTheKeptCopyInPlace) {
    const std::string mirror = shared_deck_bytes("v1");
    set_contents(mirror, mirror);
    // The file now differs from the mirror base, which marks it as the learner's work: it has to
    // survive under .retained and may not be cleaned up as an unchanged copy.
    write_library_file("the learner's edit");
    managed::Retention retention = begin(RetentionAction::Leave, true);
    // A finish ahead of the confirmation stops with this answer. The edit is still found by the
    // run after the confirmation, so the early call moved nothing.
    EXPECT_EQ(finish(retention.id), "confirming");
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());

    EXPECT_EQ(finish(retention.id), "completed");
    EXPECT_EQ(read_bytes(retained_folder() / retention.id / "original.json"), "the learner's edit");
    EXPECT_EQ(read_bytes(library_file()), *retention.bytes);
    EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
    EXPECT_EQ(finish(retention.id), "already complete");
}

TEST_F(Retentions, FinishingAnUntouchedMirrorWithoutACopyLeavesNothing) {
    const std::string mirror = shared_deck_bytes("v1");
    set_contents(mirror, mirror);
    // The file equals the mirror base and no copy was asked for, so nothing in it is worth
    // keeping. The finish removes it as well as the folders used on the way.
    write_library_file(mirror);
    managed::Retention retention = begin(RetentionAction::Stop, false);
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    EXPECT_EQ(finish(retention.id), "completed");
    EXPECT_FALSE(stdfs::exists(library_file()));
    EXPECT_FALSE(stdfs::exists(retained_folder()));
}

TEST_F(Retentions, ARetriedFinishNeverOverwritesTheRetainedCopy) {
    const std::string mirror = shared_deck_bytes("v1");
    set_contents(mirror, mirror);
    managed::Retention retention = begin(RetentionAction::Leave, false);
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    // An earlier attempt moved the learner's file aside and stopped; since then a new file has
    // appeared at the library path. It goes beside the first under a random name.
    const stdfs::path folder = retained_folder() / retention.id;
    stdfs::create_directories(folder);
    write_bytes(folder / "original.json", "the learner's edit");
    write_library_file("written since");

    EXPECT_EQ(finish(retention.id), "completed");
    EXPECT_EQ(read_bytes(folder / "original.json"), "the learner's edit");
    EXPECT_FALSE(stdfs::exists(library_file()));
    std::set<std::string> others;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
        if (entry.path().filename() == "original.json") continue;
        const std::string name = entry.path().filename().string();
        // A UUID has 36 characters and ".json" has 5, which makes 41. This is also the form of
        // name that the removal of unchanged leftovers accepts.
        EXPECT_TRUE(name.size() == 41 && uuid::is_canonical(name.substr(0, 36)) && name.ends_with(".json")) << name;
        EXPECT_EQ(read_bytes(entry.path()), "written since");
        others.insert(name);
    }
    EXPECT_EQ(others.size(), 1u);
    EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
}

// A file put at the library path after the shared file was moved aside is never replaced.
TEST_F(Retentions, AFileAppearingAtTheLibraryPathAfterTheMoveIsPathOccupied) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "with a private copy" : "without");
        const std::string mirror = shared_deck_bytes("v1");
        write_library_file(mirror);
        managed::Retention retention = begin(RetentionAction::Leave, keep);
        ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
        // Fetched once and captured by the hook, which compares it with the path of the file call
        // about to happen.
        const stdfs::path shared_file = library_file();
        files::FaultInjectingFileSystem file_system(files::linux_file_system());
        bool planted = false;
        // Acts once, at the first hooked call on the library path that finds it empty, which is
        // the moment after the shared file was moved aside. Returning no error lets the hooked
        // call go on, so the finish meets the new file by itself.
        auto plant = [&](const stdfs::path& path) {
            if (path == shared_file && !planted && !stdfs::exists(shared_file)) {
                write_bytes(shared_file, "the learner's new deck");
                planted = true;
            }
            return std::optional<files::Error>();
        };
        // Hooked to both the look at an entry and the rename, so the file appears at whichever of
        // them reaches the empty path first, with a private copy to place or without one.
        file_system.before(files::Operation::ReadEntryType, plant);
        file_system.before(files::Operation::RenameNoReplace, plant);

        EXPECT_EQ(finish_with(file_system, retention.id), "occupied");
        EXPECT_EQ(read_bytes(library_file()), "the learner's new deck");
        // The shared file stays aside although its bytes are the mirror's, and the request stays
        // active. The finish ended early, so its work is still open for a later run.
        EXPECT_EQ(read_bytes(retained_folder() / retention.id / "original.json"), mirror);
        EXPECT_EQ(store_state(), "replica 1 publication 0 active 1 revision 3");
        // Withdrawn behind the test's back so that the next round starts from a fresh request.
        ASSERT_TRUE(db().execute("DELETE FROM retention").has_value());
        stdfs::remove_all(retained_folder());
        stdfs::remove(library_file());
    }
}

// A link planted at ".retained" or at its request folder would move the learner's file, or lead a
// removal, out of the library: nothing moves, nothing is listed.
TEST_F(Retentions, ALinkedRetainedFolderStopsTheFinish) {
    for (bool at_request_folder : {false, true}) {
        SCOPED_TRACE(at_request_folder ? ".retained/<id>" : ".retained");
        write_library_file("the learner's edit");
        managed::Retention retention = begin(RetentionAction::Leave, false);
        ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
        const stdfs::path outside = scratch_ / "outside";
        // Both rounds reach this same file outside the library: through .retained the link leads
        // to outside, and through the request folder straight to outside/<id>. The checks below
        // therefore hold for either place.
        stdfs::create_directories(outside / retention.id);
        write_bytes(outside / retention.id / "original.json", shared_deck_bytes("v1"));
        if (at_request_folder) {
            stdfs::create_directories(retained_folder());
            stdfs::create_directory_symlink(outside / retention.id, retained_folder() / retention.id);
        } else {
            stdfs::create_directory_symlink(outside, retained_folder());
        }

        EXPECT_EQ(finish(retention.id), "the retained file directory was replaced");
        EXPECT_EQ(read_bytes(library_file()), "the learner's edit");
        EXPECT_EQ(read_bytes(outside / retention.id / "original.json"), shared_deck_bytes("v1"));
        EXPECT_EQ(store_state(), "replica 1 publication 0 active 1 revision 3");
        // Removal and listing are called directly too, because they enter the folder on their own
        // and the refused finish above need not have got as far as either.
        auto removed = managed::remove_unchanged_mirrors(db(), file_system_, retention);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().render(), "the retained file directory was replaced");
        EXPECT_TRUE(stdfs::exists(outside / retention.id / "original.json"));
        auto listed = managed::list_retained_files(file_system_, retained_folder() / retention.id, std::nullopt);
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().render(), "the retained file directory was replaced");

        ASSERT_TRUE(db().execute("DELETE FROM retention").has_value());
        // remove_all deletes a symbolic link and not what it points to, so the folder outside
        // needs its own removal before the next round.
        stdfs::remove_all(retained_folder());
        stdfs::remove_all(outside);
    }
}

TEST_F(Retentions, AnUnconfirmedLibraryFolderIsLeftAloneUnlessTheCopyIsInPlace) {
    managed::Retention retention = begin(RetentionAction::Leave, true);
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    // The library path now leads to a different folder from the one the request was recorded for.
    // The file in it is not known to be the shared deck, so it must be neither moved nor replaced.
    replace_library_folder();
    write_library_file("another folder's deck");
    EXPECT_EQ(finish(retention.id), "identity unconfirmed");
    EXPECT_EQ(read_bytes(library_file()), "another folder's deck");
    EXPECT_FALSE(stdfs::exists(retained_folder()));

    stdfs::remove(library_file());
    // The file now holds exactly the private copy the request asked for. Nothing has to be moved
    // or written any more, so the request can complete although the folder is still not confirmed.
    write_library_file(*retention.bytes);
    EXPECT_EQ(finish(retention.id), "completed");
    EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
}

TEST_F(Retentions, KeptFilesListNeitherFoldersNorLinksAndAddThePublicationsPrevious) {
    managed::Retention retention = begin();
    retention.publication = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const stdfs::path folder = retained_folder() / retention.id;
    stdfs::create_directories(folder / "nested");
    write_bytes(folder / "original.json", "kept");
    stdfs::create_symlink(folder / "original.json", folder / "link.json");
    // Unwrapped twice: the outer value is the check of the id, the inner one says whether the
    // request has a publication at all.
    const stdfs::path previous = managed::publication_previous_path(retention).value().value();

    // The previous file does not exist yet. Its path is then left out of the list and does not
    // cause an error.
    auto listed = managed::list_retained_files(file_system_, folder, previous);
    ASSERT_TRUE(listed.has_value()) << listed.error().render();
    EXPECT_EQ(*listed, std::vector<stdfs::path>{folder / "original.json"});
    stdfs::create_directories(previous.parent_path());
    write_bytes(previous, "learner's version");
    listed = managed::list_retained_files(file_system_, folder, previous);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 2u);
    stdfs::remove_all(retained_folder());
    // A folder that does not exist gives an empty list, so a caller need not test for it first.
    EXPECT_EQ(managed::list_retained_files(file_system_, folder, std::nullopt).value(), std::vector<stdfs::path>{});
}

TEST_F(Retentions, FinishingWaitsForFilesAndLocksHeldElsewhere) {
    write_library_file(shared_deck_bytes("v1"));
    managed::Retention retention = begin(RetentionAction::Leave, false);
    ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());
    // The first refusal comes from the file being held for one minute, the second from the
    // publication lock. Sleeping for two minutes in between lets the hold run out, so the lock is
    // the one thing left to explain the second answer.
    file_system_.hold(library_file(), std::chrono::minutes(1));
    EXPECT_EQ(finish(retention.id), "open elsewhere");
    {
        auto held = managed::lock_publication_files(db(), files::linux_file_system(), replica());
        // The outer value stands for a call that worked, the inner one for a lock that was really
        // obtained. The lock is given back at the end of the block, and the last finish depends on
        // that.
        ASSERT_TRUE(held.has_value() && held->has_value());
        file_system_.sleep(std::chrono::minutes(2));
        EXPECT_EQ(finish(retention.id), "open elsewhere");
    }
    EXPECT_EQ(store_state(), "replica 1 publication 0 active 1 revision 3");
    EXPECT_EQ(finish(retention.id), "completed");
}

// Runs a leave's finish that `interrupt` stops at its `step`-th file call, for every step until a
// finish runs through, with and without the learner's edit and with and without keeping the file.
// `interrupt` answers whether it stopped the finish. Three more runs follow each stop; then the
// request is complete, the learner's edit is kept exactly once and no temporary file stays behind.
void Retentions::converges_after_every_step(const std::function<bool(int, const managed::Retention&)>& interrupt) {
    const std::string mirror = shared_deck_bytes("v1");
    for (bool edited : {false, true}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(fmt::format("edited {} keep {}", edited, keep));
            // Steps count from 1 because the hooks raise their counter before comparing. If a
            // finish makes 20 hooked calls, steps 1 to 20 stop it and step 21 runs through, which
            // ends the loop for this combination.
            for (int step = 1;; ++step) {
                SCOPED_TRACE(step);
                // The round before ended with the replica deleted and the library folder gone, so
                // the row, the contents and the file are set up anew here.
                ASSERT_TRUE(managed::upsert_replica(db(), replica(), mirror).has_value());
                set_contents(mirror, mirror);
                write_library_file(edited ? "the learner's edit" : mirror);
                managed::Retention retention = begin(RetentionAction::Leave, keep);
                ASSERT_TRUE(managed::confirm_retention(db(), retention.id).has_value());

                const bool stopped = interrupt(step, retention);
                // The answers are dropped on purpose: a run may report an unfinished state or an
                // already completed request, and what counts is the state after the third one.
                // These runs use the fixture's file system, without the hooks.
                for (int run = 0; run < 3; ++run) (void)finish(retention.id);

                EXPECT_EQ(store_state(), "replica 0 publication 0 active 0 revision -");
                if (keep) {
                    EXPECT_EQ(read_bytes(library_file()), *retention.bytes);
                } else {
                    EXPECT_FALSE(stdfs::exists(library_file()));
                }
                int learners = 0;
                std::vector<std::string> temporary;
                // Walks the whole library folder, .retained included, because an edit could be
                // lost or kept twice in any of its places. Temporary files are collected by path
                // so that a failure names them.
                for (const auto& entry : stdfs::recursive_directory_iterator(library_file().parent_path())) {
                    if (entry.is_regular_file() && read_bytes(entry.path()) == "the learner's edit") ++learners;
                    if (entry.path().filename().string().ends_with(".tmp")) temporary.push_back(entry.path());
                }
                EXPECT_EQ(learners, edited ? 1 : 0);
                EXPECT_EQ(temporary, std::vector<std::string>{});
                // An unedited file is an unchanged mirror, so its aside copy and the folders
                // around it must be gone. With an edit the folder has to stay, since it holds the
                // learner's text.
                if (!edited) {
                    EXPECT_FALSE(stdfs::exists(retained_folder()));
                }

                // A completed request keeps its row, and the next round should begin without it.
                // The clean-up stands before the break so that the next combination starts from an
                // empty folder too.
                ASSERT_TRUE(db().execute("DELETE FROM retention").has_value());
                stdfs::remove_all(library_file().parent_path());
                if (!stopped) break;
            }
        }
    }
}

// A finish that fails at any file step converges on the next runs.
TEST_F(Retentions, ConvergesAfterAFailureAtEveryFileStep) {
    converges_after_every_step([&](int fail_at, const managed::Retention& retention) {
        // A new wrapper and a new counter for each step, so no hook or count carries over from the
        // step before.
        files::FaultInjectingFileSystem failing(files::linux_file_system());
        int calls = 0;
        // The operations share one counter, so fail_at means the n-th hooked call of whatever
        // kind. The test thus needs no knowledge of the order in which the finish makes its calls.
        for (auto operation :
             {files::Operation::CreateDirectories, files::Operation::CreateNewFile, files::Operation::Write,
              files::Operation::Sync, files::Operation::Close, files::Operation::RenameNoReplace,
              files::Operation::RemoveFile, files::Operation::RemoveEmptyFolder, files::Operation::RemoveOpenFile,
              files::Operation::OpenForReading, files::Operation::ReadOpenFile, files::Operation::ListFolder}) {
            failing.before(operation, [&](const stdfs::path&) -> std::optional<files::Error> {
                // Equality makes one single call fail. Later calls in the same run work again, so
                // the finish's own handling of the failure gets a chance to act, which sets this
                // apart from the crash test.
                if (++calls == fail_at) return files::Error::from_errno(EIO);
                return std::nullopt;
            });
        }
        (void)finish_with(failing, retention.id);
        // Fewer calls than fail_at mean that the fault never struck and the finish ran through,
        // which tells the caller to stop counting up.
        return calls >= fail_at;
    });
}

// A crash: the process ends just before the file call it hits (for a removal, between its two
// steps: the file already moved to its private name), so nothing after it runs, clean-up code
// included. Thrown from a hook and caught here.
struct RetentionCrash {};

// Every run after a crash at any file step finishes what it left: no aside copy or temporary file
// stays behind.
TEST_F(Retentions, CompletesAfterACrashAtEveryFileStep) {
    converges_after_every_step([&](int crash_at, const managed::Retention& retention) {
        files::FaultInjectingFileSystem crashing(files::linux_file_system());
        int calls = 0;
        // Reading operations are not hooked here, unlike in the test above: ending just before a
        // read leaves the files as the preceding change left them.
        for (auto operation :
             {files::Operation::CreateDirectories, files::Operation::CreateNewFile, files::Operation::Write,
              files::Operation::Sync, files::Operation::Close, files::Operation::RenameNoReplace,
              files::Operation::RemoveFile, files::Operation::RemoveEmptyFolder, files::Operation::RemoveOpenFile}) {
            crashing.before(operation, [&, operation](const stdfs::path& path) -> std::optional<files::Error> {
                if (++calls != crash_at) return std::nullopt;
                // This removal first renames the file and then deletes it. The hook carries out
                // the rename itself before throwing, so with process id 4242 original.json is left
                // as .original.json.4242.000000000000feed.tmp. Later runs must clear that away,
                // since the caller accepts no name ending in .tmp.
                if (operation == files::Operation::RemoveOpenFile) {
                    stdfs::rename(path, path.parent_path() / fmt::format(".{}.{}.{:016x}.tmp", path.filename().string(),
                                                                         ::getpid(), 0xfeedu));
                }
                throw RetentionCrash{};
            });
        }
        // The exception has to be caught here, inside the step, so that the caller can go on to
        // its three further runs. Catching it is itself the sign that the finish was stopped, so
        // no count has to be compared.
        try {
            (void)finish_with(crashing, retention.id);
        } catch (const RetentionCrash&) {
            return true;
        }
        return false;
    });
}

}  // namespace
