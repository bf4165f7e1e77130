// The file sync of shared decks against a real library and store in a temporary folder, through a
// fault-injecting file system and on virtual time: the pass, its report per deck, finishing leave
// and stop-sharing requests on disk, and the worker's rhythm.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../command_fixture.hpp"
#include "fernwick/sharing/files.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/replica_files.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
namespace files = fernwick_core::files;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace stdfs = std::filesystem;

constexpr char kDeck[] = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";
constexpr char kOther[] = "1c0b3d5f-2a4e-4f6b-9c7d-8e9f0a1b2c3d";
constexpr char kEdit[] = "the learner's edit";

std::string deck_bytes(std::string_view title, std::string_view id = kDeck) {
    return fmt::format(R"({{"format":3,"id":"{}","title":"{}","language":"ko","cards":[)"
                       R"({{"id":"c1","kind":"word","text":"w","meaning":{{"en":"m"}}}}]}})",
                       id, title);
}

class SharedFilesTest : public CommandTest {
protected:
    SharedFilesTest() {
        ContextSystem faulty = system();
        faulty.file_system = &faults_;
        auto opened = open_app_context(faulty);
        EXPECT_TRUE(opened) << opened.error();
        app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, faulty));
        register_sharing_service(app_);
        service_ = *sharing_service(app_);
        with_open_context([&](AppContext& context) { root_key_ = context.library.root; });
        faults_.before(files::Operation::CreateDirectories, [this](const stdfs::path& path) -> std::optional<files::Error> {
            if (stop_at_publication_folder_ && path.filename().string().starts_with(".fwk-")) {
                return files::Error::from_errno(EIO);
            }
            return std::nullopt;
        });
    }

    stdfs::path deck_file(std::string_view local) const { return library() / "shared" / fmt::format("{}.json", local); }

    managed::Replica make_replica(std::string_view local) const {
        managed::Replica replica;
        replica.account = "u1";
        replica.remote = fmt::format("remote-{}", local);
        replica.local = std::string(local);
        replica.root = root_key_;
        replica.path = deck_file(local);
        replica.revision = 3;
        replica.cards = {{"c1", 1}};
        replica.view = json::Value{{"role", "edit"}};
        return replica;
    }

    void add_replica(std::string_view local = kDeck) {
        with_open_context([&](AppContext& context) {
            auto added = managed::upsert_replica(context.sharing_store, make_replica(local), deck_bytes("v1", local));
            ASSERT_TRUE(added) << added.error().render();
        });
    }

    void sql(const std::string& statement) {
        with_open_context([&](AppContext& context) { ASSERT_TRUE(context.sharing_store.execute(statement)); });
    }
    void set_projection(std::string_view title, std::string_view local = kDeck) {
        with_open_context([&](AppContext& context) {
            auto update = context.sharing_store.prepare("UPDATE replica SET projection=? WHERE local=?");
            ASSERT_TRUE(update);
            ASSERT_TRUE(update->bind_blob(1, deck_bytes(title, local)));
            ASSERT_TRUE(update->bind_text(2, local));
            ASSERT_TRUE(update->run());
        });
    }
    std::int64_t count(const std::string& query) {
        std::int64_t found = -1;
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare(query);
            ASSERT_TRUE(statement);
            ASSERT_TRUE(statement->step().value_or(false));
            found = statement->column_int64(0);
        });
        return found;
    }
    // A pass that stopped at the publication folder after "v2" came: the publication is stored and
    // its folder is not made yet. Answers the publication.
    std::optional<managed::Publication> publication_before_its_folder() {
        add_replica();
        EXPECT_EQ(pass(), "ok");
        set_projection("v2");
        stop_at_publication_folder_ = true;
        EXPECT_EQ(pass(), "ok");
        stop_at_publication_folder_ = false;
        return publication();
    }

    std::optional<managed::Publication> publication(std::string_view local = kDeck) {
        std::optional<managed::Publication> found;
        with_open_context([&](AppContext& context) {
            found = managed::read_publication(context.sharing_store, root_key_, local).value();
        });
        return found;
    }

    // One pass; "ok" or "code: message".
    std::string pass() {
        auto done = sharing::sync_shared_files(*service_, app_);
        return done ? std::string("ok") : std::string(done.error().code) + ": " + done.error().message;
    }
    // The deck's reported state as compact JSON; "-" when the table has none.
    std::string state(std::string_view local = kDeck) {
        auto guard = service_->file_states.lock();
        const auto found = (*guard)->find(std::string(local));
        return found == (*guard)->end() ? "-" : json::to_text(found->second);
    }
    std::map<std::string, json::Value> states() { return **service_->file_states.lock(); }

    // Every file below the deck folder with its bytes (folders and links named as such).
    std::map<std::string, std::string> deck_folder() const {
        std::map<std::string, std::string> found;
        const auto folder = library() / "shared";
        if (!stdfs::exists(folder)) return found;
        for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
            const auto name = stdfs::relative(entry.path(), folder).string();
            if (entry.is_symlink()) {
                found[name] = "<link>";
            } else if (entry.is_directory()) {
                found[name] = "<folder>";
            } else {
                found[name] = read(entry.path().lexically_relative(library()));
            }
        }
        return found;
    }

    std::string held_differs(const managed::Publication& pending) const {
        return fmt::format(R"({{"detail":null,"kept":"shared/.fwk-{}/previous","publication":"{}",)"
                           R"("reason":"differs","state":"held"}})",
                           pending.id, pending.id);
    }

    managed::Retention begin_leave(bool keep, bool confirm = true) {
        managed::Retention retention;
        with_open_context([&](AppContext& context) {
            auto begun = managed::begin_retention(context.sharing_store, make_replica(kDeck),
                                                  managed::RetentionAction::Leave, keep, 0);
            ASSERT_TRUE(begun) << begun.error().render();
            if (confirm) {
                ASSERT_TRUE(managed::confirm_retention(context.sharing_store, begun->id));
            }
            retention = *begun;
        });
        return retention;
    }

    managed::LibraryFolderAccess access() {
        return {faults_, *shared()->system.identities};
    }

    files::FaultInjectingFileSystem faults_{files::linux_file_system()};
    bool stop_at_publication_folder_ = false;
    std::shared_ptr<SharingService> service_;
    stdfs::path root_key_;
};

// Publishing

TEST_F(SharedFilesTest, ADeletedLibraryFileIsWrittenAgainAndCurrent) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v1"));
    stdfs::remove(deck_file(kDeck));

    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), R"({"state":"current"})");
    EXPECT_EQ(deck_folder(), (std::map<std::string, std::string>{{fmt::format("{}.json", kDeck), deck_bytes("v1")}}));
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

// A learner's edit, whether new content arrives or not, is moved aside, put back and held; no
// later pass changes a byte.
TEST_F(SharedFilesTest, ALearnersEditIsPutBackAndHeld) {
    for (bool new_content : {true, false}) {
        SCOPED_TRACE(new_content ? "before new content" : "while the content is unchanged");
        add_replica();
        ASSERT_EQ(pass(), "ok");
        write(deck_file(kDeck).lexically_relative(library()), kEdit);
        if (new_content) set_projection("v2");

        ASSERT_EQ(pass(), "ok");
        const auto pending = publication();
        ASSERT_TRUE(pending);
        EXPECT_EQ(state(), held_differs(*pending));
        EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), kEdit);
        const auto kept = library() / "shared" / (".fwk-" + pending->id) / "previous";
        EXPECT_EQ(read(kept.lexically_relative(library())), kEdit);

        const auto settled = deck_folder();
        for (int later = 0; later < 3; ++later) ASSERT_EQ(pass(), "ok");
        EXPECT_EQ(deck_folder(), settled);
        EXPECT_EQ(state(), held_differs(*pending));

        sql("DELETE FROM publication");
        sql("DELETE FROM replica");
        stdfs::remove_all(library() / "shared");
    }
}

TEST_F(SharedFilesTest, AFileOpenElsewhereIsNeitherReadNorMoved) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    set_projection("v2");
    faults_.hold(deck_file(kDeck), 1h);
    const int reads = faults_.calls(files::Operation::ReadOpenFile);
    const int moves = faults_.calls(files::Operation::RenameNoReplace);
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v1"));
    EXPECT_EQ(state(), R"({"detail":null,"kept":null,"publication":null,"reason":"open-elsewhere","state":"held"})");
    EXPECT_EQ(faults_.calls(files::Operation::ReadOpenFile), reads);
    EXPECT_EQ(faults_.calls(files::Operation::RenameNoReplace), moves);
}

TEST_F(SharedFilesTest, ADeckLockedElsewhereIsSkipped) {
    add_replica();
    managed::Replica replica = make_replica(kDeck);
    {
        std::optional<managed::PublicationLock> held;
        with_open_context([&](AppContext& context) {
            held = managed::lock_publication_files(context.sharing_store, files::linux_file_system(), replica).value();
        });
        ASSERT_TRUE(held);
        ASSERT_EQ(pass(), "ok");
        EXPECT_FALSE(stdfs::exists(deck_file(kDeck)));
        EXPECT_EQ(state(), R"({"state":"updating"})");
    }
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), R"({"state":"current"})");
}

// The pass was stopped after the new file was in place: the next one confirms it without writing
// again; stopped after confirming, the next one removes the leftovers, or reports "cleanup" while
// `previous` holds anything else than the base.
TEST_F(SharedFilesTest, AnInterruptedPublicationResumes) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    set_projection("v2");
    // Stopped just before confirming: the first read-back of the new file fails.
    bool written = false;
    faults_.before(files::Operation::OpenForReading, [&](const stdfs::path& path) -> std::optional<files::Error> {
        if (path == deck_file(kDeck) && stdfs::exists(deck_file(kDeck)) && !written &&
            read(deck_file(kDeck).lexically_relative(library())) == deck_bytes("v2")) {
            written = true;
            return files::Error::from_errno(EIO);
        }
        return std::nullopt;
    });
    ASSERT_EQ(pass(), "ok");
    ASSERT_TRUE(written);
    EXPECT_NE(state().find(R"("reason":"error")"), std::string::npos) << state();
    struct stat before {};
    ASSERT_EQ(::stat(deck_file(kDeck).c_str(), &before), 0);
    const int writes = faults_.calls(files::Operation::CreateNewFile);

    ASSERT_EQ(pass(), "ok");
    struct stat after {};
    ASSERT_EQ(::stat(deck_file(kDeck).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(faults_.calls(files::Operation::CreateNewFile), writes);
    EXPECT_EQ(state(), R"({"state":"current"})");
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);

    // Stopped after confirming, with `previous` since changed by someone.
    set_projection("v3");
    faults_.before(files::Operation::RemoveOpenFile, [&](const stdfs::path& path) -> std::optional<files::Error> {
        if (path.filename() == "previous") return files::Error::from_errno(EIO);
        return std::nullopt;
    });
    ASSERT_EQ(pass(), "ok");
    const auto pending = publication();
    ASSERT_TRUE(pending && pending->observed);
    const auto kept = (library() / "shared" / (".fwk-" + pending->id) / "previous").lexically_relative(library());
    write(kept, "changed since");
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), fmt::format(R"({{"detail":null,"kept":"{}","publication":"{}","reason":"cleanup",)"
                                   R"("state":"held"}})",
                                   kept.string(), pending->id));
    write(kept, deck_bytes("v2"));
}

TEST_F(SharedFilesTest, APublicationFolderThatIsAFileOrALinkHoldsTheDeck) {
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        const auto pending = publication_before_its_folder();
        ASSERT_TRUE(pending);
        const auto folder = library() / "shared" / (".fwk-" + pending->id);
        if (link) {
            stdfs::create_directories(root() / "elsewhere");
            stdfs::create_directory_symlink(root() / "elsewhere", folder);
        } else {
            write(folder.lexically_relative(library()), "a file");
        }
        ASSERT_EQ(pass(), "ok");
        EXPECT_EQ(state(), R"({"detail":"the file publication directory was replaced","kept":null,)"
                           R"("reason":"error","state":"held"})");
        EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v1"));
        sql("DELETE FROM publication");
        sql("DELETE FROM replica");
        stdfs::remove_all(library() / "shared");
        stdfs::remove_all(root() / "elsewhere");
    }
}

// A learner's copy, an editor's backup or a sync tool's conflict copy in the publication folder is
// not the program's to remove: the publication finishes beside it, and newer content still reaches
// the library file on the next pass. A folder that cannot be removed for another reason is named.
TEST_F(SharedFilesTest, EntriesOfOthersInThePublicationFolderStayAndNewerContentStillArrives) {
    std::optional<int> fail_removal;
    faults_.before(files::Operation::RemoveEmptyFolder, [&](const stdfs::path&) -> std::optional<files::Error> {
        if (fail_removal) return files::Error::from_errno(*fail_removal);
        return std::nullopt;
    });
    // The publication waits without its folder; the strays go in first.
    const auto pending = publication_before_its_folder();
    ASSERT_TRUE(pending);
    const auto folder = (stdfs::path("shared") / (".fwk-" + pending->id));
    const std::map<std::string, std::string> strays{
        {"previous~", "an editor's backup"},
        {"previous (conflicted copy)", "a sync tool's copy"},
    };
    for (const auto& [name, text] : strays) write(folder / name, text);

    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), R"({"state":"current"})");
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v2"));
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);

    set_projection("v3");
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), R"({"state":"current"})");
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v3"));
    for (const auto& [name, text] : strays) EXPECT_EQ(read(folder / name), text) << name;

    // The next publication's folder cannot be removed, though empty: the deck waits, and says where.
    set_projection("v4");
    fail_removal = EBUSY;
    ASSERT_EQ(pass(), "ok");
    const auto stuck = publication();
    ASSERT_TRUE(stuck);
    const auto stuck_folder = library() / "shared" / (".fwk-" + stuck->id);
    EXPECT_EQ(state(), fmt::format(R"x({{"detail":"shared oldfern files could not be read: {}: Device or resource )x"
                                   R"x(busy (os error 16)","kept":null,"reason":"error","state":"held"}})x",
                                   stuck_folder.string()));
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v4"));
    fail_removal.reset();
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(), R"({"state":"current"})");
    EXPECT_FALSE(stdfs::exists(stuck_folder));
    for (const auto& [name, text] : strays) EXPECT_EQ(read(folder / name), text) << name;
}

// The same for a leave: whatever someone else put into the request's retained folder stays there,
// listed among the kept files, and the private copy reaches the library path.
TEST_F(SharedFilesTest, ALeaveFinishesBesideEntriesOfOthersInItsRetainedFolder) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    write(deck_file(kDeck).lexically_relative(library()), kEdit);
    set_projection("v2");
    const auto retention = begin_leave(true);
    // The first run moves the learner's file aside, then fails to write the private copy.
    bool fail_copy = true;
    faults_.before(files::Operation::CreateNewFile, [&](const stdfs::path& path) -> std::optional<files::Error> {
        if (fail_copy && path.parent_path().filename() == retention.id) return files::Error::from_errno(EIO);
        return std::nullopt;
    });
    ASSERT_EQ(pass(), "ok");
    EXPECT_NE(state().find(R"("reason":"error")"), std::string::npos) << state();
    fail_copy = false;
    const auto folder = stdfs::path("shared") / ".retained" / retention.id;
    ASSERT_EQ(read(folder / "original.json"), kEdit);
    write(folder / "original.json~", "an editor's backup");

    ASSERT_EQ(pass(), "ok");
    const auto outcomes = **service_->retention_results.lock();
    ASSERT_EQ(outcomes.count(kDeck), 1u);
    EXPECT_EQ(json::to_text(outcomes.at(kDeck)),
              fmt::format(R"({{"kept":["{0}/original.json","{0}/original.json~"],"private_written":true,)"
                          R"("retention":"{1}","state":"complete"}})",
                          folder.string(), retention.id));
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), *retention.bytes);
    EXPECT_EQ(read(folder / "original.json~"), "an editor's backup");
    EXPECT_EQ(read(folder / "original.json"), kEdit);
    EXPECT_EQ(count("SELECT count(*) FROM replica"), 0);
}

TEST_F(SharedFilesTest, AnUnconfirmedLeaveLeavesTheFileUntouched) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    write(deck_file(kDeck).lexically_relative(library()), kEdit);
    set_projection("v2");
    begin_leave(false, false);
    const auto before = deck_folder();
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(deck_folder(), before);
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
    EXPECT_EQ(state(), R"({"detail":null,"kept":null,"publication":null,"reason":"differs","state":"held"})");
}

TEST_F(SharedFilesTest, NoProjectionIsNullAndOddFilesAreHeldWhileThePassGoesOn) {
    add_replica(kDeck);
    add_replica(kOther);
    sql(fmt::format("UPDATE replica SET projection=NULL WHERE local='{}'", kOther));
    stdfs::create_directories(library() / "shared");
    ASSERT_EQ(::mkfifo(deck_file(kDeck).c_str(), 0600), 0);
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(kOther), "null");
    EXPECT_EQ(state(kDeck), R"({"detail":"shared oldfern files could not be read: not a regular file",)"
                            R"("kept":null,"reason":"error","state":"held"})");
    EXPECT_EQ(stdfs::status(deck_file(kDeck)).type(), stdfs::file_type::fifo);

    // Beyond the size limit: never moved.
    stdfs::remove(deck_file(kDeck));
    write(deck_file(kDeck).lexically_relative(library()), std::string(8 * 1024 * 1024 + 1, 'x'));
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(kDeck), R"({"detail":"shared oldfern files could not be read: the file is larger than 8 MB",)"
                            R"("kept":null,"reason":"error","state":"held"})");
    EXPECT_EQ(stdfs::file_size(deck_file(kDeck)), 8u * 1024 * 1024 + 1);
}

TEST_F(SharedFilesTest, AFolderSwitchedDuringThePassStoresOnlyTheDecksVisited) {
    add_replica(kDeck);
    add_replica(kOther);
    bool switched = false;
    faults_.before(files::Operation::CreateDirectories, [&](const stdfs::path&) -> std::optional<files::Error> {
        if (!switched) {
            switched = true;
            with_open_context([&](AppContext& context) { context.library.root = root() / "another"; });
        }
        return std::nullopt;
    });
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(states().size(), 1u);
}

TEST_F(SharedFilesTest, EachPassWakesOnceAndAnEarlyFailureKeepsTheTables) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(app_.count("sharing-changed"), 1);
    EXPECT_TRUE(service_->apply_wake.pending());
    const auto kept = states();

    **shared()->context.lock() = OpenedContext(std::unexpected(std::string("the context is gone")));
    EXPECT_EQ(pass(), "io: the context is gone");
    EXPECT_EQ(states(), kept);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

// Passes after a quiet one

// A pass over a store in which nothing was committed since the pass before reads less of it; a
// commit by any other connection in between must still be seen.
TEST_F(SharedFilesTest, ReplicasChangedThroughAnotherConnectionAreSeenByTheNextPass) {
    add_replica(kDeck);
    ASSERT_EQ(pass(), "ok");
    ASSERT_EQ(pass(), "ok");
    stdfs::path store_file;
    with_open_context([&](AppContext& context) { store_file = context.data_folder / managed::kSharedStoreFileName; });
    auto other = managed::open_shared_store(store_file);
    ASSERT_TRUE(other) << other.error().render();

    ASSERT_TRUE(managed::upsert_replica(*other, make_replica(kOther), deck_bytes("v1", kOther)));
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(state(kOther), R"({"state":"current"})");
    EXPECT_EQ(read(deck_file(kOther).lexically_relative(library())), deck_bytes("v1", kOther));

    ASSERT_TRUE(other->execute(fmt::format("DELETE FROM replica WHERE local='{}'", kDeck)));
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(states().size(), 1u);
    EXPECT_EQ(state(kDeck), "-");

    ASSERT_EQ(pass(), "ok");
    ASSERT_TRUE(other->execute("UPDATE replica SET metadata='[]'"));
    EXPECT_EQ(pass(),
              "io: shared metadata could not be read or saved: invalid length 0, expected struct Replica "
              "with 9 elements at line 1 column 2");
}

// A file replaced right after a pass by one of the same size and modification time holds the
// learner's version.
TEST_F(SharedFilesTest, AFileReplacedRightAfterAPassAtTheSameSizeAndTimeIsSeen) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    ASSERT_EQ(pass(), "ok");
    ASSERT_EQ(state(), R"({"state":"current"})");
    struct stat before {};
    ASSERT_EQ(::stat(deck_file(kDeck).c_str(), &before), 0);
    const auto other = library() / "shared" / "saved-elsewhere.json";
    write(other.lexically_relative(library()), deck_bytes("v2"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    stdfs::rename(other, deck_file(kDeck));

    ASSERT_EQ(pass(), "ok");
    const auto pending = publication();
    ASSERT_TRUE(pending);
    EXPECT_EQ(state(), held_differs(*pending));
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), deck_bytes("v2"));
}

// Leave and stop-sharing requests

TEST_F(SharedFilesTest, ALeaveWithACopyOverTheUnchangedMirrorLeavesNothingKept) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    const auto retention = begin_leave(true);
    ASSERT_EQ(pass(), "ok");
    const auto outcomes = **service_->retention_results.lock();
    ASSERT_EQ(outcomes.count(kDeck), 1u);
    EXPECT_EQ(json::to_text(outcomes.at(kDeck)),
              fmt::format(R"({{"kept":[],"private_written":true,"retention":"{}","state":"complete"}})", retention.id));
    EXPECT_EQ(read(deck_file(kDeck).lexically_relative(library())), *retention.bytes);
    EXPECT_FALSE(stdfs::exists(library() / "shared" / ".retained"));
    EXPECT_EQ(app_.count("sharing-retained"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM replica"), 0);
}

TEST_F(SharedFilesTest, OutcomesOfFinishingOnDisk) {
    add_replica();
    ASSERT_EQ(pass(), "ok");
    write(deck_file(kDeck).lexically_relative(library()), kEdit);
    const auto retention = begin_leave(false);
    const auto folder = library() / "shared" / ".retained" / retention.id;
    write((folder / "original.json").lexically_relative(library()), "an earlier request's file");

    auto finish = [&] {
        auto store = managed::open_shared_store(data() / "sharing.sqlite");
        EXPECT_TRUE(store);
        auto outcome = sharing::finish_retention_files(*store, access(), retention);
        EXPECT_TRUE(outcome) << outcome.error().message;
        return *outcome;
    };
    auto first = finish();
    EXPECT_TRUE(first.finished_now);
    ASSERT_EQ(first.value["kept"].size(), 2u);
    const std::string moved = first.value["kept"][0].get<std::string>();
    const std::string original = first.value["kept"][1].get<std::string>();
    EXPECT_EQ(original, fmt::format("shared/.retained/{}/original.json", retention.id));
    EXPECT_LT(moved, original);
    EXPECT_EQ(read(moved), kEdit);
    EXPECT_FALSE(first.value["private_written"].get<bool>());
    EXPECT_FALSE(stdfs::exists(deck_file(kDeck)));
    ASSERT_TRUE(sharing::finish_retention(app_, retention, first));
    EXPECT_EQ(app_.count("sharing-retained"), 1);

    auto again = finish();
    EXPECT_FALSE(again.finished_now);
    EXPECT_EQ(again.value["state"], "complete");
    EXPECT_EQ(again.value["kept"], first.value["kept"]);
    ASSERT_TRUE(sharing::finish_retention(app_, retention, again));
    EXPECT_EQ(app_.count("sharing-retained"), 1);
}

TEST_F(SharedFilesTest, AnUnconfirmedRequestIsConfirming) {
    add_replica();
    const auto retention = begin_leave(true, false);
    auto store = managed::open_shared_store(data() / "sharing.sqlite");
    ASSERT_TRUE(store);
    auto outcome = sharing::finish_retention_files(*store, access(), retention);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(json::to_text(outcome->value),
              fmt::format(R"({{"kept":[],"private_written":false,"retention":"{}","state":"confirming"}})",
                          retention.id));
    ASSERT_TRUE(sharing::finish_retention(app_, retention, *outcome));
    EXPECT_EQ(app_.count("library-changed"), 0);
}

// The worker

TEST_F(SharedFilesTest, AFailedPassLogsOneLineAndTheNextRunsTenSecondsLater) {
    **shared()->context.lock() = OpenedContext(std::unexpected(std::string("the context is gone")));
    const std::vector<std::string> one_line{"fernwick: shared file worker failed: the context is gone"};
    sharing::run_shared_files_worker(app_, service_);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.reported(), one_line);
    clock_.advance(9s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.reported(), one_line);
    clock_.advance(1s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.reported().size(), 2u);
    // The rhythm goes on after the second failure too.
    clock_.advance(10s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.reported().size(), 3u);
}

TEST_F(SharedFilesTest, TwoWakesDuringAPassGiveOneExtraPass) {
    add_replica();
    int passes_seen = 0;
    faults_.before(files::Operation::CreateDirectories, [&](const stdfs::path&) -> std::optional<files::Error> {
        if (passes_seen++ == 0) {
            wake_sharing_workers(*service_);
            wake_sharing_workers(*service_);
        }
        return std::nullopt;
    });
    sharing::run_shared_files_worker(app_, service_);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 2);
    clock_.advance(9s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 2);
    clock_.advance(1s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 3);
}

TEST_F(SharedFilesTest, AWakeBetweenPassesEndsTheWaitAtOnce) {
    sharing::run_shared_files_worker(app_, service_);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 1);
    clock_.advance(3s);
    wake_sharing_workers(*service_);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 2);
    // The next ten seconds count from the end of the woken pass.
    clock_.advance(9s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 2);
    clock_.advance(1s);
    app_.runtime().wait_idle();
    EXPECT_EQ(app_.count("sharing-changed"), 3);
    EXPECT_TRUE(app_.reported().empty());
}

}  // namespace
}  // namespace fernwick::testing
