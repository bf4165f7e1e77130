// Unsent work, clearing an account, loading a document within its bound, and edits that outlive
// a restart.
#include <set>

#include "live_methods_fixture.hpp"

namespace fernwick::testing {
namespace {

// The tests build their state with two helpers and then ask the commands to count, list or clear
// it. Each local_row call leaves one more unsent row, and draft_in keeps a draft that belongs to
// an account and a document but to no instance.
class LiveUnsentTest : public LiveMethodsTest {
protected:
    // A record of generation g for the account's document, and one unsent local row in it.
    void local_row(std::string_view account, std::string_view instance, std::string_view document) {
        const std::string k = key_json(account, instance, document);
        // The insert reports true only the first time a key is seen, so the record is put once and
        // later calls just append. Three calls for one key leave one record and three rows.
        if (recorded_.insert(k).second) {
            ASSERT_EQ(run("putDocument", wrapped(document_json(account, instance, document, R"("g")"))), "null");
        }
        // The reply is a sequence number, and a refusal is recognised by the word "code" in it. A
        // fatal assertion in this void helper leaves only the helper, so the calling test carries
        // on after it.
        const std::string seq = run("append", fmt::format(R"([{},"g","local","QQ=="])", k));
        ASSERT_EQ(seq.find("code"), std::string::npos) << seq;
    }
    // True when the draft was kept.
    bool draft_in(std::string_view account, std::string_view document) {
        // Success is read from the start of the reply. Returning a bool lets the caller wrap the
        // call in ASSERT_TRUE, which then ends the test itself. Doubled braces are literal braces
        // to fmt.
        return run("keep", fmt::format(R"(["{}","{}",{{"leaf":"l","text":"t","base":"b","reason":"withheld",)"
                                       R"("automatic":false}},1])",
                                       account, document))
            .starts_with(R"({"account")");
    }

    // Keys whose record has been put in this test. GoogleTest builds a new fixture object for each
    // test, so the set starts empty.
    std::set<std::string> recorded_;
};

TEST_F(LiveUnsentTest, TheAccountsUnsentWorkIsCounted) {
    const std::string k = key_json("a", "i", "d/c");
    local_row("a", "i", "d/c");
    local_row("a", "i", "d/c");
    local_row("a", "i", "d/c");
    // The order matters: the three local rows took numbers 1 to 3, so the remote row must answer
    // 4, and the command repeats that number as "after". Acknowledging 3 leaves two local rows
    // unsent.
    expect_all({
        {"unsent", R"(["never"])", R"({"changes":0,"drafts":0})"},
        {"acknowledge", R"([[3],"rev"])", "null"},
        {"append", fmt::format(R"([{},"g","remote","QQ=="])", k), "4"},
        {"addCommand", fmt::format(R"([{},{{"operation":"op","generation":"g","base":"b","intent":{{}}}},1])", k),
         R"({"account":"a","after":4,"base":"b","created":1,"document":"d/c","generation":"g","instance":"i",)"
         R"("intent":{},"operation":"op"})"},
        {"putPending", fmt::format(R"([{{{},"generation":"g","row":"r","field":"f","text":"t","updated":1}}])",
                                   key_members("a", "i", "d/c")),
         "null"},
    });
    // The same draft kept three times counts as three drafts.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(draft_in("a", "d/c"));
    // The four changes are two unacknowledged local rows, one command and one pending edit; the
    // acknowledged row and the remote row do not count. An account name of 513 bytes gets the
    // storage reply instead of zeros.
    expect_all({
        {"unsent", R"(["a"])", R"({"changes":4,"drafts":3})"},
        {"unsent", R"(["b"])", R"({"changes":0,"drafts":0})"},
        {"unsent", "[\"" + std::string(513, 'a') + "\"]", kStorageReply},
    });
}

TEST_F(LiveUnsentTest, DeckUnsentMatchesTheDecksPrefixLiterally) {
    // In an SQL LIKE pattern % and _ are wildcards, so "d_/" used as a pattern would also take in
    // d1/, dx/ and d%/. The deck d10 guards against matching "d1" without its slash.
    for (const char* document : {"d1/c1", "d1/x", "d10/c1", "dx/c", "d%/c", "d_/c"}) local_row("a", "i", document);
    // A document named like the deck itself, kept before this deck was checked.
    execute("INSERT INTO rows(account,instance,document,kind,bytes) VALUES('a','i','d1','local',x'01')");
    // The other account gets a row under the same deck name, so a count that ignored the account
    // would give 3 for d1 instead of 2.
    sign_in("b");
    local_row("b", "i", "d1/other-account");
    sign_in("a");
    ASSERT_TRUE(draft_in("a", "d1/drafts-only"));
    expect_all({
        {"deckUnsent", R"(["a","d1"])", R"({"changes":2,"documents":["d1/c1","d1/x"],"drafts":1})"},
        {"deckUnsent", R"(["a","d%"])", R"({"changes":1,"documents":["d%/c"],"drafts":0})"},
        {"deckUnsent", R"(["a","d_"])", R"({"changes":1,"documents":["d_/c"],"drafts":0})"},
        {"deckUnsent", R"(["a","d"])", R"({"changes":0,"documents":[],"drafts":0})"},
        {"deckUnsent", R"(["a",""])", kStorageReply},
    });
    // Sent rows are no longer unsent work.
    ASSERT_EQ(run("acknowledge", R"([[1,2],"rev"])"), "null");
    // The acknowledged numbers 1 and 2 are the first two rows made above, d1/c1 and d1/x. The
    // draft is counted apart from rows, so it remains.
    EXPECT_EQ(run("deckUnsent", R"(["a","d1"])"), R"({"changes":0,"documents":[],"drafts":1})");
}

TEST_F(LiveUnsentTest, WithUnsentListsTheOtherInstancesSorted) {
    // The instances are made out of order, so the sorted answers cannot come from insertion order.
    // The instance named in the call is left out of its own answer.
    local_row("a", "z", "d/c");
    local_row("a", "own", "d/c");
    local_row("a", "m", "d/c");
    ASSERT_TRUE(draft_in("a", "d/c"));
    expect_all({
        {"withUnsent", R"(["a","own"])", R"(["m","z"])"},
        {"withUnsent", R"(["a","m"])", R"(["own","z"])"},
        {"withUnsent", R"(["b","own"])", "[]"},
    });
}

TEST_F(LiveUnsentTest, ClearAccountLeavesOtherAccountsAlone) {
    // Each account gets one row, one command, one pending edit, one draft and one instance, which
    // gives 3 changes and 1 draft for the account that must stay whole.
    for (const char* account : {"a", "b"}) {
        sign_in(account);
        local_row(account, "i", "d/c");
        const std::string k = key_json(account, "i", "d/c");
        ASSERT_EQ(run("addCommand",
                      fmt::format(R"([{},{{"operation":"op-{}","generation":"g","base":"b","intent":{{}}}},1])", k,
                                  account))
                      .find("code"),
                  std::string::npos);
        ASSERT_EQ(run("putPending", fmt::format(R"([{{{},"generation":"g","row":"r","field":"f","text":"t",)"
                                                R"("updated":1}}])",
                                                key_members(account, "i", "d/c"))),
                  "null");
        ASSERT_TRUE(draft_in(account, "d/c"));
        ASSERT_EQ(run("putInstance", fmt::format(R"([["{}","i","proof",true,1]])", account)), "null");
    }
    // Account b is the one signed in by now, and clearing a still works. Clearing an account that
    // holds nothing answers null as well.
    expect_all({
        {"clearAccount", R"(["a"])", "null"},
        {"clearAccount", R"(["nobody"])", "null"},
        {"unsent", R"(["a"])", R"({"changes":0,"drafts":0})"},
        {"instances", R"(["a"])", "[]"},
        {"unsent", R"(["b"])", R"({"changes":3,"drafts":1})"},
        {"instances", R"(["b"])", R"([{"account":"b","created":1,"id":"i","proof":"proof","registered":true}])"},
    });
    // Reading the tables directly also finds leftovers that the commands would not report. The
    // single value "b" proves both that a is gone and that b still has something in each table.
    for (const char* table : {"instances", "documents", "rows", "commands", "drafts", "pending"}) {
        EXPECT_EQ(column(fmt::format("SELECT DISTINCT account FROM {}", table)), (std::vector<std::string>{"b"}))
            << table;
    }
}

TEST_F(LiveUnsentTest, LoadAnswersWithinItsChargedBound) {
    // Four rows charged their bytes and 256 each: exactly 16 MiB.
    const std::size_t row_bytes = 16'777'216 / 4 - 256;
    for (const char* document : {"d/fits", "d/over"}) {
        const std::string k = key_json("a", "i", document);
        ASSERT_EQ(run("putDocument", wrapped(document_json("a", "i", document, "null"))), "null");
        for (int i = 0; i < 4; ++i) {
            // Only the fourth row of d/over is one byte longer, which takes that document to
            // 16,777,217. The appends still succeed; it is load that refuses.
            const std::size_t size = std::string_view(document) == "d/over" && i == 3 ? row_bytes + 1 : row_bytes;
            ASSERT_EQ(run("append", fmt::format(R"([{},null,"remote","{}"])", k, base64_of(size))).find("code"),
                      std::string::npos);
        }
    }
    const std::string fits = run("load", wrapped(key_json("a", "i", "d/fits")));
    auto value = fernwick_core::json::parse_value(fits);
    // The message is cut to 200 characters because the reply carries megabytes of rows.
    ASSERT_TRUE(value && value->is_object()) << fits.substr(0, 200);
    std::vector<std::string> members;
    for (const auto& [name, ignored] : value->items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"commands", "pending", "record", "rows"}));
    EXPECT_EQ((*value)["rows"].size(), 4u);
    EXPECT_EQ(run("load", wrapped(key_json("a", "i", "d/over"))), kStorageReply);
    // A key without a record still lists what it holds.
    EXPECT_EQ(run("load", wrapped(key_json("a", "i", "d/none"))),
              R"({"commands":[],"pending":[],"record":null,"rows":[]})");
}

TEST_F(LiveUnsentTest, AnEditTypedOfflineSurvivesARestart) {
    const std::string k = key_json("a", "i", "d/c");
    local_row("a", "i", "d/c");
    ASSERT_EQ(run("putPending", fmt::format(R"([{{{},"generation":"g","row":"r","field":"f","text":"typed",)"
                                            R"("updated":3}}])",
                                            key_members("a", "i", "d/c"))),
              "null");
    ASSERT_EQ(run("putInstance", R"([["a","i","proof",false,1]])"), "null");
    // The whole reply is kept as text, so the comparison after the restart covers the record, the
    // row and the pending edit together.
    const std::string before = run("load", wrapped(k));
    restart();
    EXPECT_EQ(run("load", wrapped(k)), before);
    // Without this check, two equal replies that both lacked the edit would pass.
    EXPECT_NE(before.find(R"("text":"typed")"), std::string::npos);
    EXPECT_EQ(run("unsent", R"(["a"])"), R"({"changes":2,"drafts":0})");
    EXPECT_EQ(run("instances", R"(["a"])"),
              R"([{"account":"a","created":1,"id":"i","proof":"proof","registered":false}])");
}

}  // namespace
}  // namespace fernwick::testing
