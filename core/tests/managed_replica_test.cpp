/*
 * Tests how replicas of shared decks are encoded, checked and kept in the store. Metadata goes
 * through encoding, reading and validation. Insert, upsert and metadata update then write rows,
 * and a helper turns a row into one string so that a test can show that a refused write changed
 * nothing. The last part lists local ids and compares this with the full listing, then repeats it
 * while connections, transactions or whole store files change. Most refusals are compared by their
 * rendered text, so the wording is part of what is tested.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "memory_store.hpp"
#include "shared_deck_fixture.hpp"

namespace {

using namespace fernwick_core;
using managed::ManagedError;
using managed::Replica;

constexpr const char* kRendered_IdentityConflict = "this local deck belongs to a different shared deck or account";
constexpr const char* kRendered_Changed = "the shared deck changed before this operation completed";

// `extra` goes in unescaped right after the language, so it must be empty or start with a comma,
// as in `,"reverse":true`. The id must equal the replica's local id, or the deck is refused as
// belonging to another one.
std::string deck_bytes(std::string_view title, std::string_view extra = "", std::string_view id = "deck-1") {
    return fmt::format(R"({{"format":3,"id":"{}","title":"{}","language":"ko"{},"cards":[)"
                       R"({{"id":"c1","kind":"word","text":"사과","meaning":{{"en":"apple"}}}}]}})",
                       id, title, extra);
}

Replica sample_replica() {
    Replica replica;
    replica.account = "acc";
    replica.remote = "rem";
    replica.local = "deck-1";
    replica.root = "/lib";
    replica.path = "/lib/shared/deck.json";
    replica.revision = 3;
    // The ids are given out of order so that the encoding test can see them written as a, b.
    replica.cards = {{"b", 2}, {"a", 1}};
    replica.view = json::parse_value(R"({"sharing":{"role":"member"}})").value();
    return replica;
}

class ReplicaStore : public fernwick_test::MemoryStoreTest {
protected:
    // The metadata's hash, the mirror base (hex, or "-"), the projection (or "-") and the
    // direction of the replica's row.
    std::string row(std::string_view local = "deck-1") {
        auto replica = managed::read_replica_metadata(db(), "/lib", local);
        EXPECT_TRUE(replica.has_value());
        // A failed read also returns "no row", but the expectation above has then already marked
        // the test as failed.
        if (!replica || !*replica) return "no row";
        // NULL columns are shown as "-", so a missing mirror differs from an empty one. The row is
        // looked up by local id alone, which is enough while a test keeps a single library in the
        // store.
        auto statement = db().prepare(
            "SELECT CASE WHEN mirror_base IS NULL THEN '-' ELSE hex(mirror_base) END, ifnull(projection,'-'), "
            "study_reverse "
            "FROM replica WHERE local=?");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind_text(1, local).has_value());
        EXPECT_TRUE(statement->step().value_or(false));
        return fmt::format("{} {} {} {}", (*replica)->hash, statement->column_text(0), statement->column_text(1),
                           statement->column_int64(2));
    }

};

// Upper case matches SQLite's hex(). The unsigned type makes each byte format as 0 to 255; the
// Korean card text has bytes above 127, such as EC 82 AC for its first syllable.
std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
    return out;
}

TEST(ReplicaMetadata, IsWrittenInFieldOrderWithCardsByIdAndReadsBack) {
    Replica replica = sample_replica();
    auto text = managed::encode_replica_metadata(replica);
    ASSERT_TRUE(text.has_value()) << text.error().render();
    EXPECT_EQ(*text, R"({"account":"acc","remote":"rem","local":"deck-1","root":"/lib","path":"/lib/shared/deck.json",)"
                     R"("hash":0,"revision":3,"cards":{"a":1,"b":2},"view":{"sharing":{"role":"member"}}})");
    // The root is passed with a trailing slash while the record says "/lib": both name the same
    // library, so the identity check must accept it.
    auto read = Replica::deserialize(*text, "/lib/", "deck-1");
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(*read, replica);
}

TEST(ReplicaMetadata, ReadingAcceptsBothFormsAndRefusesWhatDoesNotFit) {
    // These fields take 115 characters, which explains the columns below. With both braces the
    // text ends at column 117, where the missing view is noticed. With `,"view":{}` it ends at
    // 127, so the x after the blank stands at 129.
    const std::string fields = R"("account":"acc","remote":"rem","local":"deck-1","root":"/lib","path":"/lib/d.json",)"
                               R"("hash":5,"revision":3,"cards":{})";
    struct Case {
        std::string text;
        std::string rendered;  // empty: read
    };
    // Faults of form name a line and column; faults of meaning don't. The revision
    // 9223372036854775808 is 2^63: it fits an unsigned 64-bit number, so it is read and then
    // refused by validation. The last text is one byte over 8 MiB and is refused for its size, not
    // as blank JSON.
    const Case cases[] = {
        {"{" + fields + R"(,"view":{},"extra":[1,{"x":null}]})", ""},
        {R"(["acc","rem","deck-1","/lib","/lib/d.json",5,3,{"a":7},{}])", ""},
        {"{" + fields + "}", "shared metadata could not be read or saved: missing field `view` at line 1 column 117"},
        {R"(["acc","rem","deck-1","/lib","/lib/d.json",5,3,{}])",
         "shared metadata could not be read or saved: invalid length 8, expected struct Replica with 9 elements at "
         "line 1 "
         "column 50"},
        {R"({"account":"a","account":"b"})",
         "shared metadata could not be read or saved: duplicate field `account` at line 1 "
         "column 24"},
        {"{" + fields + R"(,"view":{}} x)",
         "shared metadata could not be read or saved: trailing characters at line 1 column 129"},
        {R"({"account":1})",
         "shared metadata could not be read or saved: invalid type: integer `1`, expected a string at line 1 "
         "column 12"},
        {R"({"hash":-1})",
         "shared metadata could not be read or saved: invalid value: integer `-1`, expected u64 at line 1 "
         "column 10"},
        {"{" + fields + R"(,"view":[]})", "invalid shared deck metadata"},
        {R"(["acc","rem","deck-1","/lib","/lib/d.json",5,9223372036854775808,{},{}])", "invalid shared deck metadata"},
        {R"(["acc","rem","deck-1","/other","/other/d.json",5,3,{},{}])", kRendered_IdentityConflict},
        {R"(["acc","rem","deck-2","/lib","/lib/d.json",5,3,{},{}])", kRendered_IdentityConflict},
        {std::string(8'388'609, ' '), "shared metadata exceeds its storage bound"},
    };
    for (const Case& c : cases) {
        auto read = Replica::deserialize(c.text, "/lib", "deck-1");
        // The output is cut because the oversized case would otherwise print more than 8 MiB on
        // failure.
        EXPECT_EQ(read ? std::string() : read.error().render(), c.rendered) << c.text.substr(0, 200);
    }
}

TEST(ReplicaMetadata, ValidationHoldsEveryLimit) {
    struct Case {
        const char* name;
        void (*change)(Replica&);
        bool valid;
    };
    // Limits come in pairs, the last valid value and the first invalid one. The path cases show
    // that comparing text is not enough: "/library/deck.json" starts with "/lib" but lies outside
    // it, and "/lib/shared/../../etc/deck.json" resolves to "/etc/deck.json".
    const Case cases[] = {
        {"10000 cards",
         [](Replica& r) {
             r.cards.clear();
             for (int i = 0; i < 10'000; ++i) r.cards[fmt::format("c{}", i)] = 1;
         },
         true},
        {"10001 cards",
         [](Replica& r) {
             r.cards.clear();
             for (int i = 0; i < 10'001; ++i) r.cards[fmt::format("c{}", i)] = 1;
         },
         false},
        {"revision 2^63-1", [](Replica& r) { r.revision = 9'223'372'036'854'775'807u; }, true},
        {"revision 2^63", [](Replica& r) { r.revision = 9'223'372'036'854'775'808u; }, false},
        {"account of 128 bytes", [](Replica& r) { r.account = std::string(128, 'a'); }, true},
        {"account of 129 bytes", [](Replica& r) { r.account = std::string(129, 'a'); }, false},
        {"empty account", [](Replica& r) { r.account.clear(); }, false},
        {"empty remote", [](Replica& r) { r.remote.clear(); }, false},
        {"invalid local id", [](Replica& r) { r.local = "Deck 1"; }, false},
        {"path equal to root", [](Replica& r) { r.path = "/lib/"; }, false},
        {"path climbing out", [](Replica& r) { r.path = "/lib/shared/../../etc/deck.json"; }, false},
        {"path outside", [](Replica& r) { r.path = "/library/deck.json"; }, false},
        {"view not an object", [](Replica& r) { r.view = json::Value::array(); }, false},
    };
    for (const Case& c : cases) {
        Replica replica = sample_replica();
        c.change(replica);
        auto valid = managed::validate_replica(replica);
        EXPECT_EQ(valid.has_value(), c.valid) << c.name;
        // Encoding validates the replica itself, so a caller that skips validate_replica still
        // cannot get text for an invalid one.
        auto encoded = managed::encode_replica_metadata(replica);
        EXPECT_EQ(encoded.has_value(), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(encoded.error().render(), "invalid shared deck metadata") << c.name;
        }
    }
}

TEST(ReplicaMetadata, AViewBeyondTheStorageBoundIsRefused) {
    Replica replica = sample_replica();
    // The note alone fills 8 MiB, so its quotes and the other fields push the text over the bound.
    // The limit holds for the whole encoded record, and the replica is valid in every other way.
    replica.view["note"] = std::string(8'388'608, 'x');
    auto encoded = managed::encode_replica_metadata(replica);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().render(), "shared metadata exceeds its storage bound");
}

// The comparison of file and projection leaves out the study direction. As they agree otherwise,
// the file's own bytes become the mirror base, the hash is taken from them, and the direction goes
// into its own column while the projection stays without one.
TEST_F(ReplicaStore, InsertTakesTheFileAsMirrorWhenOnlyTheDirectionDiffers) {
    Replica replica = sample_replica();
    std::string projection = deck_bytes("T");
    std::string file = deck_bytes("T", R"(,"reverse":true)");
    ASSERT_TRUE(managed::insert_replica(db(), replica, projection, file).has_value());
    EXPECT_EQ(row(), fmt::format("{} {} {} 1", hash::fnv1a_64(file), hex(file), projection));

    auto loaded = managed::load_replica_deck(db(), "/lib", "deck-1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render();
    EXPECT_EQ(loaded->local.str(), "deck-1");
    EXPECT_EQ(loaded->path, replica.path);
    EXPECT_EQ(loaded->projection, projection);
    EXPECT_TRUE(loaded->study_reverse);
}

// With a different title the file is no mirror of the projection. The replica is still stored, but
// with hash 0, no mirror base and the default direction.
TEST_F(ReplicaStore, InsertKeepsNoMirrorOfAFileWithOtherContent) {
    std::string projection = deck_bytes("T");
    ASSERT_TRUE(managed::insert_replica(db(), sample_replica(), projection, deck_bytes("Edited")).has_value());
    EXPECT_EQ(row(), fmt::format("0 - {} 0", projection));
}

TEST_F(ReplicaStore, InsertRefusalsWriteNothing) {
    std::string projection = deck_bytes("T");
    // The first replica gives the conflicts below something to collide with, and its row is the
    // reference for "nothing was written".
    ASSERT_TRUE(managed::insert_replica(db(), sample_replica(), projection, projection).has_value());
    std::string stored = row();
    struct Case {
        const char* name;
        Replica replica;
        std::string projection;
        std::string rendered;
    };
    Replica same = sample_replica();
    Replica same_path = sample_replica();
    // Local id and remote are changed, so the path is the one thing left to collide.
    same_path.local = "deck-2";
    same_path.remote = "other";
    Replica same_remote = sample_replica();
    // Here local id and path are changed, so the clash comes from the pair of account and remote.
    same_remote.local = "deck-2";
    same_remote.path = "/lib/other.json";
    // The cases with a bad projection use a replica that is already stored, which would be a
    // conflict too. That they report the projection shows that it is checked before the store is
    // asked for existing rows.
    const Case cases[] = {
        {"existing replica", same, projection, kRendered_IdentityConflict},
        {"another replica's path", same_path, deck_bytes("T", "", "deck-2"), kRendered_IdentityConflict},
        {"another replica's shared deck", same_remote, deck_bytes("T", "", "deck-2"), kRendered_IdentityConflict},
        {"projection with a direction", same, deck_bytes("T", R"(,"reverse":true)"),
         "the shared projection contains a personal study direction"},
        {"projection that is no deck", same, "{}", "the managed projection is not a valid deck"},
        {"projection over 8 MiB", same, deck_bytes(std::string(8'388'608, 'x')),
         "the managed projection is not a valid deck"},
        {"projection of another deck", same, deck_bytes("T", "", "deck-9"), kRendered_IdentityConflict},
    };
    for (const Case& c : cases) {
        auto inserted = managed::insert_replica(db(), c.replica, c.projection, c.projection);
        ASSERT_FALSE(inserted.has_value()) << c.name;
        EXPECT_EQ(inserted.error().render(), c.rendered) << c.name;
        EXPECT_EQ(row(), stored) << c.name;
        // Two of the cases try to create deck-2, so an insert that wrote before checking would
        // show up here.
        EXPECT_EQ(row("deck-2"), "no row") << c.name;
    }
}

TEST(SharedProjection, IsReadOnceWithItsFindingsOrRefused) {
    // A lemma that repeats the text draws a hint, which the reading keeps.
    std::string hinted = deck_bytes("T");
    // The lemma is put just before the meaning and equals the card's text. This yields a hint, not
    // an error, so the deck is still accepted.
    hinted.insert(hinted.find(R"("meaning")"), R"("lemma":"사과",)");
    auto read = managed::read_shared_projection("deck-1", hinted);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(*read, deck_file::read_deck_file(hinted).value());
    // Without this, the equality above could hold with both lists of findings empty and prove
    // nothing about keeping them.
    EXPECT_FALSE(read->findings.empty());

    struct Case {
        const char* name;
        std::string bytes;
        std::string rendered;
    };
    // The deck with an error is well-formed JSON but uses the card id c1 twice. Parsing alone is
    // not enough; a finding of that weight must refuse the projection.
    const Case cases[] = {
        {"with a direction", deck_bytes("T", R"(,"reverse":true)"),
         "the shared projection contains a personal study direction"},
        {"no deck", "{}", "the managed projection is not a valid deck"},
        {"a deck with an error",
         R"({"format":3,"id":"deck-1","title":"T","language":"ko","cards":[)"
         R"({"id":"c1","kind":"word","text":"사과","meaning":{"en":"apple"}},)"
         R"({"id":"c1","kind":"word","text":"배","meaning":{"en":"pear"}}]})",
         "the managed projection is not a valid deck"},
        {"another deck", deck_bytes("T", "", "deck-9"), kRendered_IdentityConflict},
    };
    for (const Case& c : cases) {
        auto refused = managed::read_shared_projection("deck-1", c.bytes);
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().render(), c.rendered) << c.name;
    }
}

TEST_F(ReplicaStore, WritesWaitForAnUnfinishedLeaveRequest) {
    // The pending request names the same root and local id as the sample replica, which is what
    // ties it to the writes below.
    ASSERT_TRUE(db().execute("INSERT INTO retention(id,root,local,metadata,keep,action) "
                             "VALUES ('r1','/lib','deck-1','{}',1,'leave')")
                    .has_value());
    std::string projection = deck_bytes("T");
    EXPECT_TRUE(
        managed::insert_replica(db(), sample_replica(), projection, projection).error().is<ManagedError::Leaving>());
    EXPECT_TRUE(managed::upsert_replica(db(), sample_replica(), projection).error().is<ManagedError::Leaving>());
    EXPECT_EQ(row(), "no row");
}

// An upsert carries the revision it was made from: a higher one replaces the shared part, an equal
// one passes only with equal content, and a lower one is refused. This keeps a late answer from
// overwriting a newer state.
TEST_F(ReplicaStore, UpsertIsACompareAndSetOnTheRevision) {
    std::string projection = deck_bytes("T");
    std::string file = deck_bytes("T", R"(,"reverse":true)");
    Replica replica = sample_replica();
    ASSERT_TRUE(managed::insert_replica(db(), replica, projection, file).has_value());
    const std::string stored = row();
    // These columns describe the local file and not the shared deck, so they must survive the
    // later upsert unchanged.
    const std::string kept_columns = fmt::format("{} {}", hash::fnv1a_64(file), hex(file));

    // The same deck written another way keeps the stored bytes.
    std::string reformatted = " " + projection + "\n";
    // The added blank and line break alter the bytes but not the parsed deck. Revision 3 with the
    // same cards is then a repeat, which succeeds without rewriting the projection.
    ASSERT_TRUE(managed::upsert_replica(db(), replica, reformatted).has_value());
    EXPECT_EQ(row(), stored);

    struct Case {
        const char* name;
        std::uint64_t revision;
        std::map<std::string, std::uint64_t> cards;
        std::string projection;
    };
    // The stored revision is 3. Revision 2 is stale, and revision 3 with other cards or another
    // title contradicts what is already stored under that number.
    const Case refused[] = {
        {"older revision", 2, replica.cards, projection},
        {"same revision, other cards", 3, {{"a", 1}}, projection},
        {"same revision, other deck", 3, replica.cards, deck_bytes("Other")},
    };
    for (const Case& c : refused) {
        Replica changed = replica;
        changed.revision = c.revision;
        changed.cards = c.cards;
        auto upserted = managed::upsert_replica(db(), changed, c.projection);
        ASSERT_FALSE(upserted.has_value()) << c.name;
        EXPECT_EQ(upserted.error().render(), kRendered_Changed) << c.name;
        EXPECT_EQ(row(), stored) << c.name;
    }
    // A path belongs to the replica's identity. Changing it is a conflict even with the same
    // revision and content, so an upsert cannot be used to move a replica.
    Replica moved = replica;
    moved.path = "/lib/elsewhere.json";
    EXPECT_EQ(managed::upsert_replica(db(), moved, projection).error().render(), kRendered_IdentityConflict);

    // A newer revision replaces metadata and projection and keeps hash, mirror base and direction.
    Replica newer = replica;
    // Revision 4 is above the stored 3, so cards and projection may both change. The closing 1 in
    // the row is the direction from the first file, although the new projection has none.
    newer.revision = 4;
    newer.cards = {{"a", 5}};
    std::string next = deck_bytes("Next");
    ASSERT_TRUE(managed::upsert_replica(db(), newer, next).has_value());
    EXPECT_EQ(row(), fmt::format("{} {} 1", kept_columns, next));
    auto read = managed::read_replica_metadata(db(), "/lib", "deck-1");
    ASSERT_TRUE(read.has_value() && *read);
    EXPECT_EQ((*read)->revision, 4u);
    EXPECT_EQ((*read)->cards, newer.cards);
}

// Upsert is given no file, so a new row has nothing to compare: hash 0, no mirror base and
// direction 0, the same state that an insert with a differing file leaves.
TEST_F(ReplicaStore, UpsertCreatesAReplicaWithoutMirror) {
    std::string projection = deck_bytes("T");
    ASSERT_TRUE(managed::upsert_replica(db(), sample_replica(), projection).has_value());
    EXPECT_EQ(row(), fmt::format("0 - {} 0", projection));
    EXPECT_TRUE(managed::replica_has_projection(db(), "/lib", "deck-1").value());
    auto found = managed::find_replica_by_remote(db(), "/lib", "acc", "rem");
    ASSERT_TRUE(found.has_value() && *found);
    EXPECT_EQ((*found)->local, "deck-1");
    // An unknown remote is a successful lookup with an empty answer, not an error.
    EXPECT_FALSE(managed::find_replica_by_remote(db(), "/lib", "acc", "nothing").value());
}

TEST_F(ReplicaStore, UpdatingMetadataChangesOnlyTheView) {
    std::string projection = deck_bytes("T");
    ASSERT_TRUE(managed::insert_replica(db(), sample_replica(), projection, projection).has_value());
    const std::string stored = row();

    // The new view is the change that must get through. The revision, cards and identity stay as
    // stored, which the refusals further down rely on.
    Replica viewed = sample_replica();
    viewed.view = json::parse_value(R"({"sharing":{"role":"owner"}})").value();
    viewed.hash = 99;  // the stored hash is kept whatever the caller holds
    ASSERT_TRUE(managed::update_replica_metadata(db(), viewed).has_value());
    // The row string doesn't contain the view, so it must be equal before and after; the view is
    // read back separately below.
    EXPECT_EQ(row(), stored);
    auto read = managed::read_replica_metadata(db(), "/lib", "deck-1");
    ASSERT_TRUE(read.has_value() && *read);
    EXPECT_EQ((*read)->view, viewed.view);
    EXPECT_EQ((*read)->hash, hash::fnv1a_64(projection));

    Replica newer = viewed;
    // Even a higher revision is refused here. A metadata update brings no projection, so accepting
    // revision 4 would pair it with the deck of revision 3.
    newer.revision = 4;
    EXPECT_EQ(managed::update_replica_metadata(db(), newer).error().render(), kRendered_Changed);
    Replica other_account = viewed;
    other_account.account = "someone";
    EXPECT_EQ(managed::update_replica_metadata(db(), other_account).error().render(), kRendered_IdentityConflict);
    // With the row gone, the update reports a change instead of creating a row as upsert does.
    // Loading the deck answers in the same way.
    ASSERT_TRUE(db().execute("DELETE FROM replica").has_value());
    EXPECT_EQ(managed::update_replica_metadata(db(), viewed).error().render(), kRendered_Changed);
    EXPECT_EQ(managed::load_replica_deck(db(), "/lib", "deck-1").error().render(), kRendered_Changed);
}

TEST_F(ReplicaStore, ListingGoesByLocalIdAndStopsAtTheFirstBadRow) {
    // deck-b is stored first, so finding deck-a in front shows that the order comes from the id
    // and not from insertion.
    for (const char* local : {"deck-b", "deck-a"}) {
        Replica replica = sample_replica();
        replica.local = local;
        // Remote and path follow the local id because two replicas sharing either one would be
        // refused as a conflict.
        replica.remote = local;
        replica.path = fmt::format("/lib/{}.json", local);
        ASSERT_TRUE(managed::upsert_replica(db(), replica, deck_bytes("T", "", local)).has_value());
    }
    auto projections = managed::load_shared_projections(db(), "/lib");
    ASSERT_TRUE(projections.has_value()) << projections.error().render();
    ASSERT_EQ(projections->size(), 2u);
    EXPECT_EQ((*projections)[0].local.str(), "deck-a");
    EXPECT_EQ((*projections)[1].path, "/lib/deck-b.json");
    EXPECT_TRUE(managed::select_replicas_of_root(db(), "/elsewhere").value().empty());

    // The text is valid JSON but no replica record. The good row deck-a comes first, yet the
    // listing fails as a whole, so a caller cannot mistake a partial list for a full one.
    ASSERT_TRUE(db().execute("UPDATE replica SET metadata='[]' WHERE local='deck-b'").has_value());
    auto listed = managed::select_replicas_of_root(db(), "/lib");
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().is<ManagedError::Metadata>());
}

// The metadata of deck-1 with `cards` (a JSON object's members or any value) and `view`.
std::string metadata_with(std::string_view cards, std::string_view view = "{}", std::string_view local = "deck-1") {
    // Cards and view are inserted as they are, which lets a case pass an unclosed object or a
    // value of the wrong type.
    return fmt::format(R"({{"account":"acc","remote":"rem","local":"{}","root":"/lib","path":"/lib/shared/deck.json",)"
                       R"("hash":0,"revision":3,"cards":{},"view":{}}})",
                       local, cards, view);
}

// `count` card revisions "c0".."c{count-1}"; with `repeat`, the first card once more at the end.
std::string many_cards(int count, bool repeat = false) {
    // For example, a count of 2 with `repeat` gives {"c0":1,"c1":1,"c0":2}: three entries but two
    // different ids.
    std::string cards = "{";
    for (int card = 0; card < count; ++card) cards += fmt::format("{}\"c{}\":1", card ? "," : "", card);
    if (repeat) cards += ",\"c0\":2";
    return cards + "}";
}

struct MetadataCase {
    std::string name;
    std::string metadata;
    bool valid;
};

void PrintTo(const MetadataCase& c, std::ostream* out) {
    *out << c.name;
}

// The store fixture already brings the gtest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class ListedIds : public ReplicaStore, public ::testing::WithParamInterface<MetadataCase> {};

// Listing only the ids reads every row's metadata as far as listing the replicas does, and fails
// with the same error.
TEST_P(ListedIds, CheckTheMetadataAsTheFullListingDoes) {
    const MetadataCase& c = GetParam();
    ASSERT_TRUE(managed::upsert_replica(db(), sample_replica(), deck_bytes("T")).has_value());
    // The text is written straight into the table because the normal writes would refuse invalid
    // metadata. No WHERE is needed, as the store holds a single row.
    auto update = db().prepare("UPDATE replica SET metadata=?");
    ASSERT_TRUE(update.has_value());
    ASSERT_TRUE(update->bind_text(1, c.metadata).has_value());
    ASSERT_TRUE(update->run().has_value());

    auto replicas = managed::select_replicas_of_root(db(), "/lib");
    auto ids = managed::list_replica_ids_of_root(db(), "/lib");
    ASSERT_EQ(replicas.has_value(), c.valid) << (replicas ? "" : replicas.error().render());
    ASSERT_EQ(ids.has_value(), c.valid) << (ids ? "" : ids.error().render());
    if (c.valid) {
        EXPECT_EQ(*ids, std::vector<std::string>{"deck-1"});
    } else {
        // Equal texts mean that the faster listing must find the same fault at the same column,
        // not merely fail as well.
        EXPECT_EQ(ids.error().render(), replicas.error().render());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, ListedIds,
    ::testing::Values(MetadataCase{"Valid", metadata_with(R"({"a":1,"b\u0062":2})"), true},
                      MetadataCase{"ArrayForm",
                                   R"(["acc","rem","deck-1","/lib","/lib/shared/deck.json",0,3,{"a":1},{}])", true},
                      MetadataCase{"EmptyArray", "[]", false}, MetadataCase{"CardsNotAMap", metadata_with("[]"), false},
                      MetadataCase{"NegativeRevision", metadata_with(R"({"a":-1})"), false},
                      MetadataCase{"UnclosedCards", metadata_with(R"({"a":1)"), false},
                      MetadataCase{"TextAfterTheRecord", metadata_with("{}") + " x", false},
                      MetadataCase{"ViewNotAnObject", metadata_with("{}", "[]"), false},
                      MetadataCase{"AnotherLocalId", metadata_with("{}", "{}", "deck-2"), false},
                      MetadataCase{"MostCards", metadata_with(many_cards(10'000)), true},
                      MetadataCase{"TooManyCards", metadata_with(many_cards(10'001)), false},
                      // One id twice: 10,001 entries, 10,000 cards.
                      MetadataCase{"MostCardsWithAnIdTwice", metadata_with(many_cards(10'000, true)), true}),
    [](const auto& info) { return info.param.name; });

// Listing the local ids of a library while connections change the store

class ReplicaIds : public fernwick_test::SharedDeckFixture {
public:
    // The helpers are public because the change functions of the cases are plain lambdas that
    // reach them through a reference to the fixture.
    std::filesystem::path store_file() const { return scratch_ / "data" / "sharing.sqlite"; }

    // The ids listed through `connection`, joined by ","; the error's text when the listing fails.
    std::string listed(sqlite::Connection& connection, const std::filesystem::path& root) {
        auto ids = managed::list_replica_ids_of_root(connection, root);
        if (!ids) return ids.error().render();
        return fmt::format("{}", fmt::join(*ids, ","));
    }
    std::string listed() { return listed(db(), library()); }

    // The connection is handed over by value, so the caller's scope decides how long it stays
    // open.
    sqlite::Connection open(const std::filesystem::path& file) {
        auto opened = managed::open_shared_store(file);
        EXPECT_TRUE(opened.has_value()) << opened.error().render();
        return std::move(opened.value());
    }

    // Each added deck gets its own remote and path, since sharing them with deck-1 would be
    // refused as a conflict. A failed ASSERT leaves just this helper; the listing that follows
    // then shows the deck missing.
    void add(sqlite::Connection& connection, std::string_view local) {
        Replica replica = make_replica(local);
        replica.remote = std::string(local);
        replica.path = library() / "shared" / fmt::format("{}.json", local);
        auto added = managed::upsert_replica(connection, replica, fernwick_test::shared_deck_bytes("v1", local));
        ASSERT_TRUE(added.has_value()) << added.error().render();
    }
};

struct IdsCase {
    std::string name;
    // Runs between two listings of the same connection and may write through that connection or
    // through another one.
    std::function<void(ReplicaIds&)> change;
    std::string listed;
};

void PrintTo(const IdsCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplicaIdsAfterAChange : public ReplicaIds, public ::testing::WithParamInterface<IdsCase> {};

// A listing given again without reading the store must still show every commit made since, by
// whichever connection.
TEST_P(ReplicaIdsAfterAChange, ShowTheStoreAsItIsNow) {
    const IdsCase& c = GetParam();
    ASSERT_EQ(listed(), "deck-1");
    // The second listing gives a remembered answer the chance to be used before the change.
    // Without it, the case would not tell a stale answer from a first reading.
    ASSERT_EQ(listed(), "deck-1");
    c.change(*this);
    EXPECT_EQ(listed(), c.listed);
}

// "[]" has no elements and ends at column 2, hence length 0 and that position.
const std::string kBrokenMetadata =
    "shared metadata could not be read or saved: invalid length 0, expected struct Replica with 9 elements at line 1 "
    "column 2";

// In the broken-metadata case the set of ids stays the same and only the content of a row changes,
// so comparing ids or counting rows would miss it. The listing connection's own write is a
// separate case, because SQLite's data_version does not move for changes made by the connection
// that asks.
INSTANTIATE_TEST_SUITE_P(
    Changes, ReplicaIdsAfterAChange,
    ::testing::Values(IdsCase{"Unchanged", [](ReplicaIds&) {}, "deck-1"},
                      IdsCase{"AddedThroughAnotherConnection",
                              [](ReplicaIds& t) {
                                  auto other = t.open(t.store_file());
                                  t.add(other, "deck-2");
                              },
                              "deck-1,deck-2"},
                      IdsCase{"RemovedThroughAnotherConnection",
                              [](ReplicaIds& t) {
                                  auto other = t.open(t.store_file());
                                  ASSERT_TRUE(other.execute("DELETE FROM replica").has_value());
                              },
                              ""},
                      IdsCase{"MetadataBrokenThroughAnotherConnection",
                              [](ReplicaIds& t) {
                                  auto other = t.open(t.store_file());
                                  ASSERT_TRUE(other.execute("UPDATE replica SET metadata='[]'").has_value());
                              },
                              kBrokenMetadata},
                      IdsCase{"AddedThroughTheListingConnection", [](ReplicaIds& t) { t.add(t.db(), "deck-2"); },
                              "deck-1,deck-2"}),
    [](const auto& info) { return info.param.name; });

// What an open transaction of the listing connection changed is listed, and forgotten with it.
TEST_F(ReplicaIds, AChangeInsideATransactionIsListed) {
    ASSERT_EQ(listed(), "deck-1");
    {
        // The transaction is not committed, so leaving the block rolls it back. The inner scope is
        // what puts the last listing after the rollback.
        auto transaction = managed::begin_store_transaction(db(), sqlite::TransactionKind::Immediate);
        ASSERT_TRUE(transaction.has_value());
        ASSERT_TRUE(db().execute("UPDATE replica SET metadata='[]'").has_value());
        // The uncommitted change must be visible to its own connection. The error must not outlive
        // the rollback either, or the listing after the block would repeat it.
        EXPECT_EQ(listed(), kBrokenMetadata);
    }
    EXPECT_EQ(listed(), "deck-1");
}

// Another library of the same store, and another store file put at the same path, are read anew.
TEST_F(ReplicaIds, AnotherLibraryOrAnotherStoreFileIsReadAnew) {
    ASSERT_EQ(listed(), "deck-1");
    // The answer for one library must not be given for another: this root has no replicas, so the
    // result is empty. Listing the first library again afterwards checks the opposite direction.
    EXPECT_EQ(listed(db(), scratch_ / "elsewhere"), "");
    ASSERT_EQ(listed(), "deck-1");

    // A data folder holding another store takes the place of the first.
    std::filesystem::create_directories(scratch_ / "data-new");
    {
        // The inner block ends the use of the new store before its folder is renamed.
        auto fresh = open(scratch_ / "data-new" / "sharing.sqlite");
        add(fresh, "deck-2");
    }
    // The old folder has to move away first, because a rename onto a folder that is not empty
    // fails. The fixture's connection stays open on the moved file, while the same path now leads
    // to another store.
    std::filesystem::rename(scratch_ / "data", scratch_ / "data-old");
    std::filesystem::rename(scratch_ / "data-new", scratch_ / "data");
    auto replaced = open(store_file());
    // The path equals that of the first store, so an answer remembered by path alone would still
    // say deck-1.
    EXPECT_EQ(listed(replaced, library()), "deck-2");
    // A further change in the new store must show as well, so its own first listing may not be
    // held on to either.
    ASSERT_TRUE(replaced.execute("DELETE FROM replica").has_value());
    EXPECT_EQ(listed(replaced, library()), "");
}

}  // namespace
