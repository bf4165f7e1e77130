// Rows and commands: generation checks, the byte bounds of rows and of a document's unsent bytes,
// seqs, acknowledging, compacting, rebuilding, and the `after` of commands.
#include "live_methods_fixture.hpp"

namespace fernwick::testing {
namespace {

// `key` and `generation` go in as finished JSON, so the caller passes `"g"` with its quotes or a
// bare null. `kind` and `bytes` get their quotes here, the latter being base64 text.
std::string append_args(std::string_view key, std::string_view generation, std::string_view kind,
                        std::string_view bytes) {
    return fmt::format(R"([{},{},"{}","{}"])", key, generation, kind, bytes);
}
// Unlike append_args, this quotes `generation` itself, so callers pass a bare g. `created` is
// inserted unquoted and becomes a JSON number, which lets a test send one that is negative or too
// large.
std::string command_args(std::string_view key, std::string_view operation, std::string_view generation,
                         std::string_view created = "1") {
    return fmt::format(R"([{},{{"operation":"{}","generation":"{}","base":"b","intent":{{"x":1}}}},{}])", key,
                       operation, generation, created);
}
// Tests send methods through run and expect_all, then read the tables with column and single. Rows
// of different documents draw their seqs from one counter, so the seqs expected in a list depend
// on the order of its appends.
class LiveRowsTest : public LiveMethodsTest {
protected:
    // `k` and `record_g` name the same document; storing `record_g` gives it the generation "g".
    const std::string k = key_json("a", "i", "d/c");
    const std::string record_g = wrapped(document_json("a", "i", "d/c", R"("g")"));
};

// The generation sent must equal the record's, letter case included, and null matches only a
// record that has null. A document without a record refuses even null.
TEST_F(LiveRowsTest, AppendNeedsTheRecordsGeneration) {
    const std::string none = key_json("a", "i", "d/none");
    // Refused appends use up no seq: the two accepted ones get 1 and 2 despite the refusals
    // between them. Empty bytes make a valid row, but base64 must be exact: "QQ" lacks its
    // padding, and in "QR==" the R (17, binary 010001) leaves a set bit among the four that carry
    // no data.
    expect_all({
        {"append", append_args(k, R"("g")", "local", "QQ=="), kMismatchReply},
        {"append", append_args(k, "null", "remote", "QQ=="), kMismatchReply},
        {"putDocument", wrapped(document_json("a", "i", "d/c", "null")), "null"},
        {"append", append_args(k, "null", "local", "QQ=="), "1"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), kMismatchReply},
        {"putDocument", record_g, "null"},
        {"append", append_args(k, "null", "local", "QQ=="), kMismatchReply},
        {"append", append_args(k, R"("G")", "local", "QQ=="), kMismatchReply},
        {"append", append_args(k, R"("g")", "local", ""), "2"},
        {"append", append_args(k, R"("g")", "local", "QQ"), kStorageReply},
        {"append", append_args(k, R"("g")", "local", "QR=="), kStorageReply},
        {"append", append_args(none, R"("g")", "local", "QQ=="), kMismatchReply},
    });
    EXPECT_EQ(column("SELECT seq FROM rows").size(), 2u);
    // Row 1 keeps the null generation it was appended under, although the record has since moved
    // to "g". Replacing a record neither deletes nor relabels its rows, and load returns rows of
    // both generations.
    EXPECT_EQ(run("load", wrapped(k)),
              R"({"commands":[],"pending":[],"record":{"account":"a","allocation":"al","base":"","document":"d/c",)"
              R"("generation":"g","instance":"i","replica":null},"rows":[)"
              R"({"account":"a","bytes":"QQ==","document":"d/c","generation":null,"instance":"i","kind":"local",)"
              R"("revision":null,"seq":1},)"
              R"({"account":"a","bytes":"","document":"d/c","generation":"g","instance":"i","kind":"local",)"
              R"("revision":null,"seq":2}]})");
}

// Three bounds meet here: 1 MiB for a local row, 4 MiB for a remote row, and 4 MiB for one
// document's unsent local bytes. Remote rows stay outside the last, so the 4 MiB row with seq 1
// takes no room from the local rows after it.
TEST_F(LiveRowsTest, RowsAndUnsentBytesHaveTheirBounds) {
    const std::string mib = base64_of(1'048'576);
    const std::string other = key_json("a", "i", "d/other");
    // Acknowledging seq 2 frees 1 MiB of d/c, so one more byte fits. The closing count of 5 covers
    // the whole account: local rows 3, 4, 5 and 8 of d/c and row 7 of d/other, without the
    // acknowledged row 2 and the remote rows 1 and 6.
    expect_all({
        {"putDocument", record_g, "null"},
        {"putDocument", wrapped(document_json("a", "i", "d/other", R"("g")")), "null"},
        {"append", append_args(k, R"("g")", "local", base64_of(1'048'577)), kStorageReply},
        {"append", append_args(k, R"("g")", "remote", base64_of(4'194'305)), kStorageReply},
        {"append", append_args(k, R"("g")", "remote", base64_of(4'194'304)), "1"},
        {"append", append_args(k, R"("g")", "local", mib), "2"},
        {"append", append_args(k, R"("g")", "local", mib), "3"},
        {"append", append_args(k, R"("g")", "local", mib), "4"},
        // 3 MiB unsent: one more MiB fits exactly, then nothing local does.
        {"append", append_args(k, R"("g")", "local", mib), "5"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), kStorageReply},
        {"append", append_args(k, R"("g")", "remote", "QQ=="), "6"},
        {"append", append_args(other, R"("g")", "local", "QQ=="), "7"},
        // Acknowledged rows no longer count.
        {"acknowledge", R"([[2],"rev"])", "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "8"},
        {"unsent", R"(["a"])", R"({"changes":5,"drafts":0})"},
    });
    EXPECT_EQ(single("SELECT revision FROM rows WHERE seq=2"), "rev");
}

// Acknowledging finds rows by seq alone, so a reused seq could mark the wrong row. After compact
// removes rows 1 and 2 the next seq is therefore 3, not 1, and clearing the account does not
// restart the count either.
TEST_F(LiveRowsTest, SeqsKeepRisingAfterCompactAndClear) {
    expect_all({
        {"putDocument", record_g, "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "1"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "2"},
        {"compact", "[" + document_json("a", "i", "d/c", R"("g")", "QUE=") + ",[1,2]]", "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "3"},
        {"clearAccount", R"(["a"])", "null"},
        {"putDocument", record_g, "null"},
        {"append", append_args(k, R"("g")", "remote", "QQ=="), "4"},
    });
}

// Neither account nor kind is checked: seq 2 is a remote row of account b and still gets the
// revision. A repeated seq and the unknown 99 are passed over without error, while seq 0 and an
// empty revision are refused.
TEST_F(LiveRowsTest, AcknowledgeSetsTheRevisionOfWhicheverRowHasTheSeq) {
    const std::string b = key_json("b", "j", "d/c");
    expect_all({
        {"putDocument", record_g, "null"},
        {"putDocument", wrapped(document_json("b", "j", "d/c", R"("g")")), "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "1"},
        {"append", append_args(b, R"("g")", "remote", "QQ=="), "2"},
        {"acknowledge", R"([[1,2,2,99],"r1"])", "null"},
        {"acknowledge", R"([[0],"r1"])", kStorageReply},
        {"acknowledge", R"([[1],""])", kStorageReply},
        {"unsent", R"(["a"])", R"({"changes":0,"drafts":0})"},
    });
    EXPECT_EQ(column("SELECT revision FROM rows ORDER BY seq"), (std::vector<std::string>{"r1", "r1"}));
}

// Compact needs a stored record of the same generation. With another generation, or with no record
// at all, it answers mismatch and leaves both the record and the listed rows alone.
TEST_F(LiveRowsTest, CompactAcrossGenerationsChangesNothing) {
    const std::string other = key_json("a", "i", "d/other");
    expect_all({
        {"putDocument", record_g, "null"},
        {"putDocument", wrapped(document_json("a", "i", "d/other", R"("g")")), "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "1"},
        {"append", append_args(other, R"("g")", "local", "QQ=="), "2"},
        {"compact", "[" + document_json("a", "i", "d/c", R"("g2")", "QUE=") + ",[1]]", kMismatchReply},
        {"compact", "[" + document_json("a", "i", "d/none", R"("g")") + ",[1]]", kMismatchReply},
    });
    // The stored text has its own key order, unlike the alphabetical order of replies, and it is
    // compared here as plain text.
    EXPECT_EQ(single("SELECT data FROM documents WHERE document='d/c'"),
              R"({"account":"a","instance":"i","document":"d/c","generation":"g","allocation":"al",)"
              R"("replica":null,"base":""})");
    EXPECT_EQ(column("SELECT seq FROM rows ORDER BY seq"), (std::vector<std::string>{"1", "2"}));
    // Seqs of another document stay; the record is still written.
    EXPECT_EQ(run("compact", "[" + document_json("a", "i", "d/c", R"("g")", "QUE=") + ",[1,2]]"), "null");
    // Both seqs were listed, but row 2 belongs to d/other, so compacting d/c removes row 1 alone.
    EXPECT_EQ(column("SELECT seq FROM rows ORDER BY seq"), (std::vector<std::string>{"2"}));
    EXPECT_NE(single("SELECT data FROM documents WHERE document='d/c'").find(R"("base":"QUE=")"), std::string::npos);
}

// `text` is inserted without JSON escaping, so it must hold no quotes or backslashes.
std::string draft_input(std::string_view text) {
    return fmt::format(R"({{"leaf":"l","text":"{}","base":"","reason":"generation","automatic":true}})", text);
}

// Rebuild swaps the record, drops the document's rows, stores the given drafts and deletes
// commands of other generations. The setup leaves one command for "g" and one for "g2", with the
// record at "g2". Both note `after` 1, since changing the generation left row 1 in place.
TEST_F(LiveRowsTest, RebuildKeepsOnlyItsGenerationsCommandsAndIsWholeOrNothing) {
    expect_all({
        {"putDocument", record_g, "null"},
        {"append", append_args(k, R"("g")", "local", "QQ=="), "1"},
        {"addCommand", command_args(k, "op-g", "g"), R"({"account":"a","after":1,"base":"b","created":1,)"
                                                     R"("document":"d/c","generation":"g","instance":"i",)"
                                                     R"("intent":{"x":1},"operation":"op-g"})"},
        {"putDocument", wrapped(document_json("a", "i", "d/c", R"("g2")")), "null"},
        {"addCommand", command_args(k, "op-g2", "g2"), R"({"account":"a","after":1,"base":"b","created":1,)"
                                                       R"("document":"d/c","generation":"g2","instance":"i",)"
                                                       R"("intent":{"x":1},"operation":"op-g2"})"},
    });
    const std::string before = single("SELECT data FROM documents");
    // Too many drafts, or drafts past the kept bound: nothing changes.
    std::string many = "[";
    for (int i = 0; i < 4097; ++i) many += (i ? "," : "") + draft_input("t");
    many += "]";
    const std::string rebuilt = document_json("a", "i", "d/c", R"("g2")", "QUE=");
    // In the second request the first draft is small and the next one breaks the bound. The empty
    // drafts table checked below shows that the first is not kept either.
    expect_all({
        {"rebuild", "[" + rebuilt + "," + many + ",5]", kStorageReply},
        {"rebuild", "[" + rebuilt + ",[" + draft_input("t") + "," + draft_input(std::string(1'048'576, 'x')) + "],5]",
         kDraftsFullReply},
    });
    EXPECT_EQ(single("SELECT data FROM documents"), before);
    EXPECT_EQ(column("SELECT seq FROM rows").size(), 1u);
    EXPECT_TRUE(column("SELECT id FROM drafts").empty());
    EXPECT_EQ(column("SELECT operation FROM commands ORDER BY operation"),
              (std::vector<std::string>{"op-g", "op-g2"}));

    // The answer lists the stored drafts in the order given. They take their document from the
    // record and their `created` from the last argument, 5.
    const std::string answer = run("rebuild", "[" + rebuilt + ",[" + draft_input("one") + "," + draft_input("two") + "],5]");
    auto drafts = fernwick_core::json::parse_value(answer);
    ASSERT_TRUE(drafts && drafts->is_array()) << answer;
    ASSERT_EQ(drafts->size(), 2u);
    EXPECT_EQ((*drafts)[0]["text"], "one");
    EXPECT_EQ((*drafts)[1]["text"], "two");
    EXPECT_EQ((*drafts)[0]["document"], "d/c");
    EXPECT_EQ((*drafts)[0]["created"], 5);
    // Row 1 was appended under "g", and rebuilding at "g2" removes it too.
    EXPECT_TRUE(column("SELECT seq FROM rows").empty());
    EXPECT_EQ(column("SELECT operation FROM commands"), (std::vector<std::string>{"op-g2"}));
    EXPECT_NE(single("SELECT data FROM documents").find(R"("base":"QUE=")"), std::string::npos);
    // Without a generation every command of the document goes.
    EXPECT_EQ(run("rebuild", "[" + document_json("a", "i", "d/c", "null") + ",[],5]"), "[]");
    EXPECT_TRUE(column("SELECT operation FROM commands").empty());
}

// `after` is the highest seq among the document's present rows, local or remote, and 0 when there
// are none. An operation is unique across accounts.
TEST_F(LiveRowsTest, CommandsNoteTheHighestSeqAndTheirOperationOnce) {
    // A refused command gives -1, so it cannot pass for one noted on an empty document, which
    // gives 0.
    const auto after = [&](std::string_view operation) {
        auto value = fernwick_core::json::parse_value(run("addCommand", command_args(k, operation, "g")));
        return value && value->is_object() ? (*value)["after"].get<std::int64_t>() : -1;
    };
    ASSERT_EQ(run("putDocument", record_g), "null");
    EXPECT_EQ(after("op0"), 0);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(run("append", append_args(k, R"("g")", i % 2 ? "local" : "remote", "QQ==")), std::to_string(i));
    }
    EXPECT_EQ(after("op1"), 5);
    // Row 5 remains, so `after` stays 5. Once that row is compacted as well it falls to 0: the
    // value comes from the rows still there, not from the last seq given out.
    ASSERT_EQ(run("compact", "[" + document_json("a", "i", "d/c", R"("g")") + ",[1,2,3,4]]"), "null");
    EXPECT_EQ(after("op2"), 5);
    ASSERT_EQ(run("compact", "[" + document_json("a", "i", "d/c", R"("g")") + ",[5]]"), "null");
    EXPECT_EQ(after("op3"), 0);

    sign_in("b");
    const std::string b = key_json("b", "j", "e/c");
    // Read now because settling op1 below deletes it.
    const std::string first = single("SELECT data FROM commands WHERE operation='op1'");
    // Account b cannot reuse op1 while account a still has it. `created` must lie in range:
    // 9007199254740992 is 2^53, one past the largest integer JavaScript treats as safe. The intent
    // must be an object, so an array and null are refused. Settling goes by operation alone,
    // removing a's op1, and an unknown operation is no error.
    expect_all({
        {"putDocument", wrapped(document_json("b", "j", "e/c", R"("g")")), "null"},
        {"addCommand", command_args(b, "op1", "g"), kStorageReply},
        {"addCommand", command_args(b, "new", "g", "9007199254740992"), kStorageReply},
        {"addCommand", command_args(b, "new", "g", "-1"), kStorageReply},
        {"addCommand", command_args(b, "new", "G"), kMismatchReply},
        {"addCommand", fmt::format(R"([{},{{"operation":"x","generation":"g","base":"b","intent":[]}},1])", b),
         kStorageReply},
        {"addCommand", fmt::format(R"([{},{{"operation":"x","generation":"g","base":"b","intent":null}},1])", b),
         kStorageReply},
        {"settleCommand", R"(["op1"])", "null"},
        {"settleCommand", R"(["never"])", "null"},
    });
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(column("SELECT operation FROM commands ORDER BY operation"),
              (std::vector<std::string>{"op0", "op2", "op3"}));
    // `after` still says 5 although row 5 was compacted before this text was read: it is fixed
    // when the command is added.
    EXPECT_EQ(first, R"({"account":"a","instance":"i","document":"d/c","operation":"op1","generation":"g",)"
                     R"("base":"b","intent":{"x":1},"after":5,"created":1})");
}

TEST_F(LiveRowsTest, AnIntentMayHaveAtMost64KiBOfCompactText) {
    ASSERT_EQ(run("putDocument", record_g), "null");
    // {"x":"…"} is eight bytes around the text.
    const auto intent = [](std::size_t size) { return R"({"x":")" + std::string(size - 8, 'v') + R"("})"; };
    // The bound is on the intent alone; the rest of the command comes on top of the 65'536 bytes
    // that still fit.
    const auto add = [&](std::string_view operation, std::size_t size) {
        return run("addCommand", fmt::format(R"([{},{{"operation":"{}","generation":"g","base":"b","intent":{}}},1])",
                                             k, operation, intent(size)));
    };
    EXPECT_NE(add("fits", 65'536), kStorageReply);
    EXPECT_EQ(add("over", 65'537), kStorageReply);
    EXPECT_EQ(column("SELECT operation FROM commands"), (std::vector<std::string>{"fits"}));
}

}  // namespace
}  // namespace fernwick::testing
