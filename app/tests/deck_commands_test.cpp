/*
 * Runs the deck commands through the dispatcher against real files in a temporary library:
 * creating, renaming, changing languages, setting the reverse direction and deleting. A test
 * writes its starting files, calls open() so that the context indexes them, then calls commands by
 * name with JSON arguments. Results are checked in the answer, on disk, in the count of
 * library-changed events and in the deck view. A file written after open() is unknown to the
 * index, which some tests use to set the two against each other. Shared decks have no file here;
 * their fixture puts one into the sharing store and projects it into the library.
 */
#include "fernwick/deck_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "command_fixture.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;
namespace json = fernwick_core::json;
namespace library = fernwick_core::library;
namespace managed = fernwick_core::managed;
using testing::CommandTest;

// A deck file of format `format` with word cards whose ids and English meanings are given.
std::string deck_file(std::string_view id, std::uint32_t format = 1, std::vector<std::string> cards = {"c1", "c2"},
                      std::string_view title = "Verbs") {
    // The title and the ids go in unescaped, so they must not contain quotes or backslashes.
    std::string text =
        fmt::format(R"({{"format": {}, "id": "{}", "title": "{}", "language": "es", "cards": [)", format, id, title);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // Text and meaning are numbered by position and not taken from the id: with the default
        // ids, c1 gets w0 and m0, and c2 gets w1 and m1.
        text += fmt::format(R"({}{{"id": "{}", "kind": "word", "text": "w{}", "meaning": {{"en": "m{}"}}}})",
                            i == 0 ? "" : ", ", cards[i], i, i);
    }
    return text + "]}\n";
}

// Reads the file from disk and not through a command, so it shows what was saved and not what the
// index holds.
fernwick_core::model::Deck deck_in(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return fernwick_core::deck_file::read_deck_file(text.str()).value().deck;
}

std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(folder).string());
    }
    return found;
}

std::string new_deck(std::string_view title) {
    return fmt::format(R"({{"input": {{"title": {}, "language": "es", "answer_languages": ["en"]}}}})",
                       Json::string(title).text);
}

// --- create_deck -------------------------------------------------------------------------------

struct IdCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // written before the context opens
    std::vector<std::string> titles;                         // created in this order
    // One for each title, at the same index; the loop counts titles and reads the ids beside them.
    std::vector<std::string> ids;                            // the ids they get
};

class CreatingDecks : public CommandTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(CreatingDecks, TakeTheFirstFreeIdAndFile) {
    // Written before open(), so that the context finds these files and their deck ids when it
    // indexes the library.
    for (const auto& [file, text] : GetParam().files) write(file, text);
    open();
    for (std::size_t i = 0; i < GetParam().titles.size(); ++i) {
        const auto summary = ok("create_deck", new_deck(GetParam().titles[i]));
        const std::string& id = GetParam().ids[i];
        EXPECT_EQ(summary["id"], id);
        EXPECT_EQ(summary["file"], id + ".json");
        EXPECT_EQ(deck_in(library() / (id + ".json")).id.view(), id);
    }
}

// "Spanish verbs" asks for spanish-verbs, and a title without ASCII letters asks for deck; when
// that is taken, the numbering starts at 2. Either half can block a name. A file called
// spanish-verbs.json does so even if it holds the deck "other" or does not parse. In the subfolder
// case that file name is free, but Spanish/verbs.json already uses the id.
INSTANTIATE_TEST_SUITE_P(
    , CreatingDecks,
    ::testing::Values(
        IdCase{"FromTheTitle", {}, {"Spanish verbs", "Spanish verbs"}, {"spanish-verbs", "spanish-verbs-2"}},
        IdCase{"WithoutAsciiLetters", {}, {"한국어 동사", "한국어"}, {"deck", "deck-2"}},
        IdCase{"BlockedByAFileOfAnotherDeck",
               {{"spanish-verbs.json", deck_file("other")}},
               {"Spanish verbs"},
               {"spanish-verbs-2"}},
        IdCase{"BlockedByAFileThatDoesNotLoad",
               {{"spanish-verbs.json", "{ not a deck"}},
               {"Spanish verbs"},
               {"spanish-verbs-2"}},
        IdCase{"BlockedByTheIdOfADeckInASubfolder",
               {{"Spanish/verbs.json", deck_file("spanish-verbs")}},
               {"Spanish verbs"},
               {"spanish-verbs-2"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandTest, ANewDeckIsWrittenInTheNewestFormatAndAnnounced) {
    open();
    const auto summary = ok("create_deck", R"({"input": {"title": "  Verbs ", "language": "es",
        "answer_languages": ["en", "de"], "purpose": "language"}})");
    // The blanks around the title are cut before it is stored, and the file name below comes from
    // the trimmed form.
    EXPECT_EQ(summary["title"], "Verbs");
    EXPECT_EQ(summary["cards"], 0);
    EXPECT_EQ(summary["due"], 0);
    EXPECT_EQ(summary["fresh"], 0);
    EXPECT_EQ(summary["reverse"], false);
    EXPECT_EQ(summary["answer_languages"], json::Value::array({"en", "de"}));
    const auto written = deck_in(library() / "verbs.json");
    EXPECT_EQ(written.format, 3u);
    EXPECT_EQ(library_changes(), 1);
    // The library's index knows it before any rescan: the deck view answers at once.
    EXPECT_EQ(ok("deck", R"({"id": "verbs"})")["summary"]["id"], "verbs");
}

// Once the file is written the deck exists: a progress store that fails afterwards must not make
// the command answer as if nothing happened.
TEST_F(CommandTest, ANewDeckWhoseProgressCannotBeReadIsStillAnsweredAndAnnounced) {
    open();
    // Dropping the table after open() leaves the context usable but makes the later progress read
    // fail, at a point where the deck file has already been written.
    with_open_context([](AppContext& context) { ASSERT_TRUE(context.progress_store.execute("DROP TABLE item")); });
    const auto summary = ok("create_deck", new_deck("Verbs"));
    EXPECT_EQ(summary["id"], "verbs");
    EXPECT_EQ(summary["cards"], 0);
    EXPECT_TRUE(std::filesystem::exists(library() / "verbs.json"));
    EXPECT_EQ(library_changes(), 1);
    // The failure goes to the application's report and not into the answer. Just the start is
    // compared, because the cause follows it.
    ASSERT_EQ(app_.reported().size(), 1u);
    EXPECT_TRUE(app_.reported()[0].starts_with("fernwick: the progress of the new deck could not be read: "))
        << app_.reported()[0];
}

TEST_F(CommandTest, RefusedNewDecksWriteNothing) {
    open();
    const auto before = files_under(library());
    EXPECT_EQ(failure("create_deck", new_deck("   ")), "invalid: title: the name must not be empty");
    // One character over the limit, so the smallest length that is refused.
    EXPECT_EQ(failure("create_deck", new_deck(std::string(2001, 'a'))),
              "invalid: title: the name is 2001 characters long; the limit is 2000");
    EXPECT_EQ(failure("create_deck", R"({"input": {"title": "A", "language": "es", "answer_languages": []}})"),
              "language-limit: choose between one and sixteen distinct answer languages");
    EXPECT_EQ(files_under(library()), before);
    EXPECT_EQ(library_changes(), 0);
}

// These failures arise while the arguments are read, before the command's own checks, and come
// back as a bare JSON string instead of an object with code and message. The test therefore uses
// call() and compares the raw text; failure() is built around those two keys.
TEST_F(CommandTest, NewDeckArgumentsAreCheckedByTheShell) {
    open();
    const Reply unknown = call("create_deck", R"({"input": {"title": "A", "language": "es",
        "answer_languages": ["en"], "colour": "red"}})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.json,
              Json::string("invalid args `input` for command `create_deck`: unknown field `colour`, expected one of "
                           "`title`, `language`, `answer_languages`, `purpose`, `custom_languages`")
                  .text);
    const Reply missing = call("create_deck", R"({"input": {"language": "es", "answer_languages": ["en"]}})");
    EXPECT_EQ(missing.json, Json::string("invalid args `input` for command `create_deck`: missing field `title`").text);
}

// --- Deck edits ----------------------------------------------------------------------------------

TEST_F(CommandTest, RenamingRewritesTheFileInTheWritersLayout) {
    write("verbs.json", deck_file("verbs"));
    open();
    EXPECT_EQ(ok("rename_deck", R"({"deck": "verbs", "title": " Spanish verbs "})"), json::Value());
    const auto renamed = deck_in(library() / "verbs.json");
    EXPECT_EQ(renamed.title.view(), "Spanish verbs");
    EXPECT_EQ(renamed.format, 1u);  // a format 1 deck stays format 1
    EXPECT_EQ(renamed.cards.size(), 2u);
    // The format did not change, so no backup is made. In the language test below, the step from
    // format 2 to 3 makes one.
    EXPECT_FALSE(fs::exists(library() / ".backup"));
    EXPECT_EQ(library_changes(), 1);
    EXPECT_EQ(ok("deck", R"({"id": "verbs"})")["summary"]["title"], "Spanish verbs");
}

TEST_F(CommandTest, ALanguageSetNeedingANewerFormatKeepsABackupFirst) {
    const std::string old_bytes = deck_file("verbs", 2);
    write("Spanish/verbs.json", old_bytes);
    open();
    // The revision stands for the language set as it was read. An edit sends it back as its base
    // and is refused when the set has changed since, so one edit cannot silently replace another's
    // languages.
    const std::string base = ok("deck", R"({"id": "verbs"})")["summary"]["language_revision"];
    const auto edit = [&](std::string_view with_base) {
        return fmt::format(R"({{"deck": "verbs", "input": {{"base": "{}", "language": "es",
            "answer_languages": ["en", "fr"]}}}})",
                           with_base);
    };
    EXPECT_EQ(failure("set_deck_languages", edit("0000")),
              "conflict: the deck's languages changed while you were editing them");
    EXPECT_EQ(read("Spanish/verbs.json"), old_bytes);

    ok("set_deck_languages", edit(base));
    // The file moves from format 2 to format 3, so its old bytes are kept under .backup, in the
    // same subfolder the deck has in the library.
    EXPECT_EQ(deck_in(library() / "Spanish/verbs.json").format, 3u);
    const auto backups = files_under(library() / ".backup");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read(fs::path(".backup") / *backups.begin()), old_bytes);
    EXPECT_TRUE(backups.begin()->starts_with("Spanish/")) << *backups.begin();
    // The old base no longer fits the new set.
    EXPECT_EQ(failure("set_deck_languages", edit(base)),
              "conflict: the deck's languages changed while you were editing them");
}

TEST_F(CommandTest, LanguageSetsReplaceEveryLanguageField) {
    write("verbs.json", deck_file("verbs", 3));
    open();
    std::string base = ok("deck", R"({"id": "verbs"})")["summary"]["language_revision"];
    ok("set_deck_languages", fmt::format(R"({{"deck": "verbs", "input": {{"base": "{}", "language": "es",
        "answer_languages": ["en"], "purpose": "language"}}}})",
                                         base));
    base = ok("deck", R"({"id": "verbs"})")["summary"]["language_revision"];
    // The input replaces the set as a whole, so the purpose it does not mention is removed and not
    // carried over. The base was read again because the first edit changed the revision.
    ok("set_deck_languages",
       fmt::format(R"({{"deck": "verbs", "input": {{"base": "{}", "language": "fr", "answer_languages": ["de"]}}}})",
                   base));
    const auto deck = deck_in(library() / "verbs.json");
    EXPECT_EQ(deck.language.view(), "fr");
    EXPECT_FALSE(deck.purpose);  // left out of the edit, so removed
    ok("set_deck_language", R"({"deck": "verbs", "language": "it"})");
    EXPECT_EQ(deck_in(library() / "verbs.json").language.view(), "it");
}

struct EditRefusal {
    std::string name;
    std::string file_text;  // what verbs.json holds when the edit runs
    std::string command;
    std::string arguments;
    std::string answer;
};

class RefusedDeckEdits : public CommandTest, public ::testing::WithParamInterface<EditRefusal> {};

TEST_P(RefusedDeckEdits, LeaveTheFileAsItIs) {
    write("verbs.json", deck_file("verbs"));
    open();
    // Replaced without a rescan, so the index still describes the first version. The command has
    // to learn from the disk what the file holds now, or it would overwrite the new content.
    write("verbs.json", GetParam().file_text);
    const std::string answer = failure(GetParam().command, GetParam().arguments);
    // A prefix is enough, since the last case leaves the rest of its message open.
    EXPECT_TRUE(answer.starts_with(GetParam().answer)) << answer;
    EXPECT_EQ(read("verbs.json"), GetParam().file_text);
    EXPECT_EQ(library_changes(), 0);
}

// In the first two cases the file itself stands in the way: it holds another deck, or its empty
// title makes it broken. The other three write the same bytes back, so their refusal comes from
// the arguments alone.
INSTANTIATE_TEST_SUITE_P(
    , RefusedDeckEdits,
    ::testing::Values(
        EditRefusal{"AFileNowHoldingAnotherDeck", deck_file("nouns"), "rename_deck",
                    R"({"deck": "verbs", "title": "X"})",
                    "conflict: verbs.json now holds the deck \"nouns\", so nothing was changed"},
        EditRefusal{"AFileWithErrors", R"({"format": 1, "id": "verbs", "title": "", "language": "es", "cards": []})",
                    "set_deck_reverse", R"({"deck": "verbs", "on": true})",
                    "broken-deck: This deck's file has errors, so it is left as it is. Fix it first; the Agents page "
                    "lists the problems."},
        EditRefusal{"AnUnknownDeck", deck_file("verbs"), "rename_deck", R"({"deck": "nouns", "title": "X"})",
                    "not-found: this deck no longer exists"},
        EditRefusal{"AnEmptyTitle", deck_file("verbs"), "rename_deck", R"({"deck": "verbs", "title": " "})",
                    "invalid: title: the name must not be empty"},
        EditRefusal{"AnUndefinedCustomFrontLanguage", deck_file("verbs"), "set_deck_language",
                    R"({"deck": "verbs", "language": "x-fw-00000000-00000000-00000000-00000001"})",
                    "invalid: language: "}),
    [](const auto& info) { return info.param.name; });

// --- The learner's direction of a shared deck -------------------------------------------------------

class SharedDeckTest : public CommandTest {
protected:
    void SetUp() override {
        open();
        // The order matters: the replica has to be in the store before load_replica_deck can read
        // it, and the library knows the deck once the projection is applied. The path is recorded
        // in the replica, but no file is written there.
        with_open_context([&](AppContext& context) {
            root = context.library.root;
            managed::Replica replica;
            replica.account = "acc";
            replica.remote = "rem";
            replica.local = "shared";
            replica.root = root;
            replica.path = root / "shared.json";
            ASSERT_TRUE(managed::upsert_replica(context.sharing_store, replica, deck_file("shared", 2)));
            auto projection = managed::load_replica_deck(context.sharing_store, root, "shared");
            ASSERT_TRUE(projection);
            ASSERT_TRUE(managed::apply_shared_projection(context.library, *projection));
        });
    }
    std::int64_t study_reverse() {
        // A failed ASSERT_TRUE leaves the lambda and not this method, so a read that goes wrong
        // returns -1, which matches neither the 0 nor the 1 that the tests expect.
        std::int64_t value = -1;
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare("SELECT study_reverse FROM replica WHERE local='shared'");
            ASSERT_TRUE(statement && statement->step().value_or(false));
            value = statement->column_int64(0);
        });
        return value;
    }
    fs::path root;
};

TEST_F(SharedDeckTest, ReverseStudyIsKeptInTheStoreAndNoFileIsWritten) {
    ok("set_deck_reverse", R"({"deck": "shared", "on": true})");
    EXPECT_EQ(study_reverse(), 1);
    EXPECT_FALSE(fs::exists(library() / "shared.json"));
    EXPECT_EQ(library_changes(), 1);
    EXPECT_EQ(ok("deck", R"({"id": "shared"})")["summary"]["reverse"], true);
    ok("set_deck_reverse", R"({"deck": "shared", "on": false})");
    EXPECT_EQ(study_reverse(), 0);
}

TEST_F(SharedDeckTest, OtherEditsOfASharedDeckAreRefused) {
    for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"rename_deck", R"({"deck": "shared", "title": "X"})"},
             {"set_deck_language", R"({"deck": "shared", "language": "fr"})"},
             {"delete_deck", R"({"deck": "shared"})"},
         }) {
        EXPECT_EQ(failure(command, arguments), "shared-deck: Shared decks can't be changed this way.") << command;
    }
    // Card edits go to the sharing service instead, which needs a signed-in account.
    for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"save_card", R"({"deck": "shared", "card": {"id": "c1", "kind": "word", "text": "x", "meaning": {"en": "m"}}})"},
             {"delete_card", R"({"deck": "shared", "card": "c1"})"},
         }) {
        // No account is signed in here, so the edit gets as far as the account check and stops
        // there.
        EXPECT_EQ(failure(command, arguments), "unauthorized: Sign in to use shared decks.") << command;
    }
    EXPECT_FALSE(fs::exists(library() / "shared.json"));
}

TEST_F(SharedDeckTest, AReplicaGoneMeanwhileIsAServerChange) {
    // The row goes away while the library still holds the projected deck. The command therefore
    // finds the deck but no replica to update, and must answer with an error instead of reporting
    // success.
    with_open_context([](AppContext& context) { ASSERT_TRUE(context.sharing_store.execute("DELETE FROM replica")); });
    EXPECT_EQ(failure("set_deck_reverse", R"({"deck": "shared", "on": true})"),
              "server: the shared deck changed before this operation completed");
}

// --- delete_deck ------------------------------------------------------------------------------------

std::string stamp_at(const ManualClock& clock) {
    // Takes the machine's local time, so the expected names hold in whichever zone the tests run.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.wall_now());
    std::tm local{};
    localtime_r(&now, &local);
    return deletion_stamp(local);
}

TEST(DeletedNames, StampAndStem) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 mean March 2026.
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 15;
    local.tm_sec = 3;
    const std::string stamp = deletion_stamp(local);
    EXPECT_EQ(stamp, "2026-03-14 091503");
    // The last argument is the attempt: 1 adds no number, while 3 adds " 3" after the stamp.
    EXPECT_EQ(deleted_file_name("lib/verbs.json", "v", stamp, 1), "verbs 2026-03-14 091503.json");
    EXPECT_EQ(deleted_file_name("lib/verbs.json", "v", stamp, 3), "verbs 2026-03-14 091503 3.json");
    EXPECT_EQ(deleted_file_name("lib/verbs.deck.json", "v", stamp, 1), "verbs.deck 2026-03-14 091503.json");
    // For std::filesystem a name that is nothing but .json has no extension, so all of it is the
    // stem and another .json follows the stamp.
    EXPECT_EQ(deleted_file_name("lib/.json", "v", stamp, 1), ".json 2026-03-14 091503.json");
}

TEST_F(CommandTest, DeletedDecksMoveIntoDeletedUnderFreeNames) {
    write("verbs.json", deck_file("verbs"));
    write("Spanish/verbs.json", deck_file("spanish-verbs"));
    write("Old/verbs.json", deck_file("old-verbs"));
    open();
    // Nothing moves the manual clock in this test, so the three deletions share one stamp and
    // their names can differ by number alone.
    const std::string stamp = stamp_at(clock_);
    // A file that is already there keeps its name and its bytes.
    write(fs::path(".deleted") / fmt::format("verbs {} 2.json", stamp), "keep me");

    EXPECT_EQ(ok("delete_deck", R"({"deck": "verbs"})"), fmt::format(".deleted/verbs {}.json", stamp));
    // The plain name went to the deck deleted before and number 2 is occupied, so 3 is the first
    // free number, and the last deck gets 4.
    EXPECT_EQ(ok("delete_deck", R"({"deck": "spanish-verbs"})"), fmt::format(".deleted/verbs {} 3.json", stamp));
    EXPECT_EQ(ok("delete_deck", R"({"deck": "old-verbs"})"), fmt::format(".deleted/verbs {} 4.json", stamp));
    EXPECT_EQ(read(fs::path(".deleted") / fmt::format("verbs {} 2.json", stamp)), "keep me");
    EXPECT_EQ(read(fs::path(".deleted") / fmt::format("verbs {} 3.json", stamp)), deck_file("spanish-verbs"));
    EXPECT_FALSE(fs::exists(library() / "Spanish" / "verbs.json"));
    EXPECT_EQ(library_changes(), 3);
    EXPECT_EQ(failure("deck", R"({"id": "verbs"})"), "not-found: this deck no longer exists");
    EXPECT_EQ(failure("delete_deck", R"({"deck": "verbs"})"), "not-found: this deck no longer exists");
    // Text that cannot be a deck id is answered like an unknown deck, not as a malformed argument.
    EXPECT_EQ(failure("delete_deck", R"({"deck": "Not An Id"})"), "not-found: this deck no longer exists");
}

TEST_F(CommandTest, DeletingADeckKeepsItsProgressAndGivesItsIdToATwin) {
    write("a.json", deck_file("verbs", 1, {"c1"}, "First"));
    write("b.json", deck_file("verbs", 1, {"c1"}, "Second"));
    open();
    with_open_context([](AppContext& context) {
        fernwick_core::progress::Item item;
        item.due = 1;
        item.reps = 4;
        ASSERT_TRUE(fernwick_core::progress::upsert_progress_item(context.progress_store, {"verbs", "c1"}, item));
    });
    // Both files claim the same id. The test does not assume which one answers to it, so it
    // remembers the name.
    const std::string first = ok("deck", R"({"id": "verbs"})")["summary"]["file"];
    // No rescan follows, so the deletion itself has to hand the id over to the other file.
    ok("delete_deck", R"({"deck": "verbs"})");
    const auto twin = ok("deck", R"({"id": "verbs"})");
    EXPECT_NE(twin["summary"]["file"], first);
    // Progress is keyed by deck and card ids, so the twin shows it.
    EXPECT_EQ(twin["cards"][0]["progress"]["reviews"], 4);
}

}  // namespace
}  // namespace fernwick
