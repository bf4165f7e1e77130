// Pending field values and drafts: the kept bound they share, seeds, the stored texts, moving a
// value into a row or keeping it as a draft, and changing or dismissing a draft.
#include <tuple>

#include "live_methods_fixture.hpp"

namespace fernwick::testing {
namespace {

// A pending value of a/i/d/c in generation g, slot r/f; `extra` holds further members.
std::string pending(std::string_view text, std::string_view extra = R"("language":null)",
                    std::string_view generation = "g", std::string_view row = "r") {
    // With only "hi" given this is
    // [{"account":"a","instance":"i","document":"d/c","generation":"g","row":"r","field":"f","language":null,"text":"hi","updated":5}].
    // `extra` replaces the language member, so a caller who passes only a seed leaves the language
    // out.
    return fmt::format(R"([{{{},"generation":"{}","row":"{}","field":"f",{},"text":"{}","updated":5}}])",
                       key_members("a", "i", "d/c"), generation, row, extra, text);
}
std::string draft(std::string_view text, std::string_view base = "", std::string_view extra = "") {
    // `extra` goes in right after the last member, so it starts with its own comma. It may repeat
    // an earlier member, such as "generation":null, and the later one is then expected to count.
    return fmt::format(R"({{"generation":"g","leaf":"l","text":"{}","base":"{}","reason":"withheld",)"
                       R"("automatic":true{}}})",
                       text, base, extra);
}
// `created` is spliced in as text, so a test can pass a number that is out of range.
std::string keep(std::string_view draft_json, std::string_view created = "7") {
    return fmt::format(R"(["a","d/c",{},{}])", draft_json, created);
}
// A custom language code. A seed that defines a name is accepted with it, while the same kind of
// seed is refused for "de".
constexpr char kCustom[] = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd";

class LivePendingTest : public LiveMethodsTest {
protected:
    // Gives the document a record in generation "g" before each test; pending values and moves are
    // compared with that generation.
    LivePendingTest() { EXPECT_EQ(run("putDocument", wrapped(document_json("a", "i", "d/c", R"("g")"))), "null"); }
    const std::string k = key_json("a", "i", "d/c");
};

TEST_F(LivePendingTest, AValueIsStoredInItsCompactFormAndReplacedWhole) {
    EXPECT_EQ(run("putPending", pending("hi")), "null");
    // The stored text keeps the members in a fixed order with updated last, or seed after it when
    // there is one. The load reply further down sorts them by name instead.
    EXPECT_EQ(single("SELECT data FROM pending"),
              R"({"account":"a","instance":"i","document":"d/c","generation":"g","row":"r","field":"f",)"
              R"("language":null,"text":"hi","updated":5})");
    // The two bytes of "hi"; the key, row and field names are not counted.
    EXPECT_EQ(single("SELECT bytes FROM pending"), "2");
    // The text is empty but a seed is present, so the value is stored rather than the slot
    // emptied. It gets a slot beside the first one because the language is part of the slot.
    EXPECT_EQ(run("putPending", pending("", fmt::format(R"("language":"{}","seed":{{"initial":"Ab","definition":)"
                                                        R"({{"name":"Mine"}},"accepted":true}})",
                                                        kCustom))),
              "null");
    EXPECT_EQ(single(fmt::format("SELECT data FROM pending WHERE language='{}'", kCustom)),
              fmt::format(R"({{"account":"a","instance":"i","document":"d/c","generation":"g","row":"r","field":"f",)"
                          R"("language":"{}","text":"","updated":5,"seed":{{"initial":"Ab","definition":)"
                          R"({{"name":"Mine"}},"accepted":true}}}})",
                          kCustom));
    // 0 bytes of text, 2 for the seed's "Ab" and 4 for the name "Mine" make 6.
    EXPECT_EQ(single(fmt::format("SELECT bytes FROM pending WHERE language='{}'", kCustom)), "6");
    EXPECT_EQ(run("load", wrapped(k)),
              fmt::format(R"({{"commands":[],"pending":[)"
                          R"({{"account":"a","document":"d/c","field":"f","generation":"g","instance":"i",)"
                          R"("language":null,"row":"r","text":"hi","updated":5}},)"
                          R"({{"account":"a","document":"d/c","field":"f","generation":"g","instance":"i",)"
                          R"("language":"{}","row":"r","seed":{{"accepted":true,"definition":{{"name":"Mine"}},)"
                          R"("initial":"Ab"}},"text":"","updated":5}}],)"
                          R"("record":{{"account":"a","allocation":"al","base":"","document":"d/c",)"
                          R"("generation":"g","instance":"i","replica":null}},"rows":[]}})",
                          kCustom));
    // An empty text without a seed empties the slot.
    EXPECT_EQ(run("putPending", pending("")), "null");
    // Only the slot without a language was emptied, so the custom one is left.
    EXPECT_EQ(column("SELECT language FROM pending"), (std::vector<std::string>{kCustom}));
}

TEST_F(LivePendingTest, PutPendingChecksGenerationsAndSeeds) {
    // As written this has 2,001 code points, as many as the plain text of 2,001 letters that is
    // refused below. Composing the last two into one gives 2,000, so the limit is applied after
    // normalising.
    const std::string initial_2000 = std::string(1999, 'a') + "e\xcc\x81";  // 2,000 characters only in NFC
    // The storage refusals are an empty or upper-case language, a seed without a language, a blank
    // or overlong initial, a name for "de", too many list items and an unknown member. The three
    // accepted values go to "en", the custom code and "es".
    expect_all({
        {"putPending", pending("x", R"("language":null)", "other"), kMismatchReply},
        {"putPending", pending("x", R"("language":"")"), kStorageReply},
        {"putPending", pending("x", R"("seed":{"initial":"  ","definition":null})"), kStorageReply},
        {"putPending", pending("x", R"("language":"en","seed":{"initial":" \t ","definition":null})"), kStorageReply},
        {"putPending", pending("x", R"("language":"EN","seed":["a",null])"), kStorageReply},
        {"putPending", pending("x", R"("language":"de","seed":["a",{"name":"Mine"}])"), kStorageReply},
        {"putPending", pending("x", R"("language":"en","seed":["a",null,true,false,1])"), kStorageReply},
        {"putPending", pending("x", R"("language":"en","seed":{"initial":"a","other":1})"), kStorageReply},
        {"putPending", pending("x", R"("language":"en","seed":{"initial":")" + std::string(2001, 'a') + R"("})"),
         kStorageReply},
        {"putPending", pending("x", R"("language":"en","seed":{"initial":")" + initial_2000 + R"("})"), "null"},
        {"putPending", pending("x", fmt::format(R"("language":"{}","seed":["a",{{"name":"Mine"}}])", kCustom)),
         "null"},
        {"putPending", pending("x", R"("language":"es","seed":["a",null])"), "null"},
    });
    // The seed was sent as the list ["a",null] and is stored as an object with named members. The
    // accepted flag was not sent and is left out.
    EXPECT_EQ(single("SELECT data FROM pending WHERE language='es'"),
              R"({"account":"a","instance":"i","document":"d/c","generation":"g","row":"r","field":"f",)"
              R"("language":"es","text":"x","updated":5,"seed":{"initial":"a","definition":null}})");
    // The generation is checked before an empty text removes anything.
    EXPECT_EQ(run("putPending", pending("", R"("language":"es")", "other")), kMismatchReply);
    // Exactly the three accepted slots, so none of the refusals stored a value and the mismatched
    // removal took none away.
    EXPECT_EQ(column("SELECT language FROM pending ORDER BY language").size(), 3u);
    EXPECT_EQ(run("dropPending", fmt::format(R"([{},"r","f","es"])", k)), "null");
    // Dropping a slot that is already empty is not an error and gives the same answer.
    EXPECT_EQ(run("dropPending", fmt::format(R"([{},"r","f","es"])", k)), "null");
    EXPECT_EQ(column("SELECT language FROM pending ORDER BY language").size(), 2u);
}

TEST_F(LivePendingTest, PendingValuesShareTheKeptBound) {
    const std::string v600k(600'000, 'v');
    // The bound is 1,048,576 bytes. Two texts of 600,000 would exceed it together, so the
    // replacement passes only because the old text is no longer counted. The single byte in r2
    // then keeps a text of the full 1,048,576 out until it is dropped.
    expect_all({
        {"putPending", pending(std::string(1'048'577, 'x')), kDraftsFullReply},
        {"putPending", pending(v600k), "null"},
        // Replacing counts only the new value.
        {"putPending", pending(std::string(600'000, 'w')), "null"},
        {"putPending", pending("y", R"("language":null)", "g", "r2"), "null"},
        {"putPending", pending(std::string(1'048'576, 'x')), kDraftsFullReply},
        {"dropPending", fmt::format(R"([{},"r2","f",null])", k), "null"},
        {"putPending", pending(std::string(1'048'576, 'x')), "null"},
        // At the bound exactly an empty draft still fits; one byte more does not.
        {"keep", keep(draft("x")), kDraftsFullReply},
    });
    // The answer is the stored draft with an id made for it, so only its beginning can be
    // compared.
    EXPECT_TRUE(run("keep", keep(draft(""))).starts_with(R"({"account")"));
    EXPECT_EQ(single("SELECT bytes FROM pending"), "1048576");
}

TEST_F(LivePendingTest, MoveAndKeepTakeTheValueOutOfItsSlot) {
    // An empty slot answers null to both methods before the value is put. The wrong generation, a
    // draft text that differs in one letter and a draft without a generation are then refused and
    // leave the value in place, so the correct move still finds it and answers with row number 1.
    // Repeating that move finds the slot empty.
    expect_all({
        {"movePending", fmt::format(R"([{},"g","r","f",null,"QQ=="])", k), "null"},
        {"keepPending", fmt::format(R"([{},"r","f",null,{},7])", k, draft("hi")), "null"},
        {"putPending", pending("hi"), "null"},
        {"putPending", pending("en-text", R"("language":"en")"), "null"},
        {"movePending", fmt::format(R"([{},"g2","r","f",null,"QQ=="])", k), kMismatchReply},
        {"keepPending", fmt::format(R"([{},"r","f",null,{},7])", k, draft("hI")), kMismatchReply},
        {"keepPending", fmt::format(R"([{},"r","f",null,{},7])", k, draft("hi", "", R"(,"generation":null)")),
         kMismatchReply},
        {"movePending", fmt::format(R"([{},"g","r","f",null,"QQ=="])", k), "1"},
        {"movePending", fmt::format(R"([{},"g","r","f",null,"QQ=="])", k), "null"},
    });
    // The value in "en" shares row and field with the moved one and is untouched, since the
    // language tells the slots apart.
    EXPECT_EQ(column("SELECT language FROM pending"), (std::vector<std::string>{"en"}));
    // The moved value became a local row of its generation, without a revision.
    EXPECT_EQ(single("SELECT kind||'/'||generation||'/'||quote(revision) FROM rows"), "local/g/NULL");
    const std::string kept = run("keepPending", fmt::format(R"([{},"r","f","en",{},9])", k, draft("en-text")));
    auto value = fernwick_core::json::parse_value(kept);
    ASSERT_TRUE(value && value->is_object()) << kept;
    EXPECT_EQ((*value)["created"], 9);
    EXPECT_EQ((*value)["text"], "en-text");
    EXPECT_EQ((*value)["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(column("SELECT language FROM pending").empty());
    // The draft is charged for its text, 7 bytes for "en-text", plus its empty base.
    EXPECT_EQ(column("SELECT bytes FROM drafts"), (std::vector<std::string>{"7"}));
}

TEST_F(LivePendingTest, AValueStaysWhenItsRowIsRefused) {
    // 1,048,576 is 3 times 349,525 plus 1, so the text ends in the padded group for one byte.
    const std::string mib = base64_of(1'048'576);
    for (int i = 0; i < 4; ++i) {
        // append answers with the number of the new row, counted from 1.
        ASSERT_EQ(run("append", fmt::format(R"([{},"g","local","{}"])", k, mib)), std::to_string(i + 1));
    }
    ASSERT_EQ(run("putPending", pending("hi")), "null");
    // "QQ==" is a single byte, yet it is refused once the document holds four rows of 1,048,576
    // bytes.
    EXPECT_EQ(run("movePending", fmt::format(R"([{},"g","r","f",null,"QQ=="])", k)), kStorageReply);
    // The typed value must outlive the refused row; if it were removed first, the learner's text
    // would be lost.
    EXPECT_EQ(column("SELECT row FROM pending"), (std::vector<std::string>{"r"}));
}

TEST_F(LivePendingTest, DraftsKeepTheBoundExactly) {
    const std::int64_t k_kept = 1000;
    ASSERT_EQ(run("putPending", pending(std::string(k_kept, 'p'))), "null");
    // 1,048,576 less 1,000 and 10 is 1,047,566 bytes of text, which with a base of 10 and the
    // pending 1,000 meets the bound exactly.
    const std::string fits = std::string(1'048'576 - k_kept - 10, 't');
    // The first draft is one byte over the shared bound and is told so. The others break a limit
    // of their own, on the server text, the leaf, the code or the created number, and get the
    // storage reply although they would fit.
    expect_all({
        {"keep", keep(draft(fits + "t", std::string(10, 'b'))), kDraftsFullReply},
        {"keep", keep(draft("", "", R"(,"server":")" + std::string(1'048'577, 's') + R"(")")), kStorageReply},
        {"keep", keep(draft("", "", R"(,"leaf":")" + std::string(513, 'l') + R"(")")), kStorageReply},
        {"keep", keep(draft("", "", R"(,"code":"")")), kStorageReply},
        {"keep", keep(draft(""), "9007199254740992"), kStorageReply},
    });
    EXPECT_TRUE(column("SELECT id FROM drafts").empty());
    EXPECT_NE(run("keep", keep(draft(fits, std::string(10, 'b')))), kDraftsFullReply);
    // The server text is not charged.
    ASSERT_EQ(run("dropPending", fmt::format(R"([{},"r","f",null])", k)), "null");
    // Dropping the pending value freed only 1,000 bytes, so a server text of 1,048,576 would not
    // fit if it were counted.
    EXPECT_NE(run("keep", keep(draft("", "", R"(,"server":")" + std::string(1'048'576, 's') + R"(")"))), kStorageReply);
    // 1,047,566 bytes of text and 10 of base from the first draft, and nothing from the second.
    EXPECT_EQ(single("SELECT sum(bytes) FROM drafts"), std::to_string(1'048'576 - k_kept));
}

TEST_F(LivePendingTest, UpdateDraftChangesOnlyTheFlagAndTheCode) {
    auto stored = fernwick_core::json::parse_value(run("keep", keep(draft("t", "b", R"(,"code":"c1")"))));
    ASSERT_TRUE(stored && stored->is_object());
    const std::string id = (*stored)["id"].get<std::string>();
    // The raw stored text is kept, so the later comparison also covers members that the listing
    // might show differently.
    const std::string before = single("SELECT data FROM drafts");
    // Apart from the id, the members sent here differ from the stored ones, so any that was
    // wrongly taken over would show up.
    const std::string changed = fmt::format(
        R"([{{"id":"{}","account":"z","document":"z/z","leaf":"other","text":"new","base":"x","reason":"conflict",)"
        R"("automatic":false,"code":"c2","created":1}}])",
        id);
    // An unknown id is answered like a known one and creates nothing; the listing below still has
    // one draft.
    expect_all({
        {"updateDraft", changed, "null"},
        {"updateDraft", R"([{"id":"unknown","account":"a","document":"d","leaf":"l","text":"t","base":"b",)"
                        R"("reason":"withheld","automatic":false,"created":1}])",
         "null"},
    });
    std::string expected = before;
    // 28 is the length of the replaced text "code":"c1","automatic":true. The rest of the stored
    // text has to stay the same byte for byte.
    expected.replace(expected.find(R"("code":"c1","automatic":true)"), 28, R"("code":"c2","automatic":false)");
    EXPECT_EQ(single("SELECT data FROM drafts"), expected);
    auto listed = fernwick_core::json::parse_value(run("drafts", R"(["a",null])"));
    ASSERT_TRUE(listed && listed->is_array() && listed->size() == 1u);
    EXPECT_EQ((*listed)[0]["automatic"], false);
    EXPECT_EQ((*listed)[0]["code"], "c2");
    EXPECT_EQ((*listed)[0]["text"], "t");
    // A draft is dismissed by its id alone, without naming the account or the document.
    EXPECT_EQ(run("dismiss", "[\"" + id + "\"]"), "null");
    EXPECT_EQ(run("drafts", R"(["a","d/c"])"), "[]");
}

TEST_F(LivePendingTest, ListingsFollowTheirOrder) {
    // Pending values by updated, then row, field and language, no language first.
    for (auto [row, language, updated] : {std::tuple{"r2", "null", 1}, std::tuple{"r1", R"("en")", 1},
                                          std::tuple{"r1", "null", 1}, std::tuple{"r0", "null", 2}}) {
        // The values are put in an order that differs from the expected one, so listing them as
        // they were inserted would fail.
        ASSERT_EQ(run("putPending", fmt::format(R"([{{{},"generation":"g","row":"{}","field":"f","language":{},)"
                                                R"("text":"t","updated":{}}}])",
                                                key_members("a", "i", "d/c"), row, language, updated)),
                  "null");
    }
    auto loaded = fernwick_core::json::parse_value(run("load", wrapped(k)));
    ASSERT_TRUE(loaded && loaded->is_object());
    std::vector<std::string> order;
    for (const auto& value : (*loaded)["pending"]) {
        order.push_back(value["row"].get<std::string>() + "/" +
                        (value["language"].is_null() ? "-" : value["language"].get<std::string>()));
    }
    // r0 comes last because it was updated at 2 and the others at 1. Among those, r1 precedes r2,
    // and its value without a language precedes "en".
    EXPECT_EQ(order, (std::vector<std::string>{"r1/-", "r1/en", "r2/-", "r0/-"}));

    // Drafts by created, then id; null lists every document of the account.
    for (auto [document, created] : {std::pair{"d/c", 5}, std::pair{"d/other", 3}, std::pair{"d/c", 5}}) {
        // The draft created at 3 is kept second but has to be listed first.
        ASSERT_TRUE(run("keep", fmt::format(R"(["a","{}",{},{}])", document, draft("t"), created))
                        .starts_with(R"({"account")"));
    }
    auto all = fernwick_core::json::parse_value(run("drafts", R"(["a",null])"));
    ASSERT_TRUE(all && all->size() == 3u);
    EXPECT_EQ((*all)[0]["document"], "d/other");
    // Both were created at 5, so the id decides. Ids are made when a draft is kept, so the test
    // compares the two with each other and not with fixed texts.
    EXPECT_LT((*all)[1]["id"].get<std::string>(), (*all)[2]["id"].get<std::string>());
    auto one = fernwick_core::json::parse_value(run("drafts", R"(["a","d/other"])"));
    ASSERT_TRUE(one && one->size() == 1u);
    // The account "b" has kept nothing, and a null document must not reach across accounts.
    EXPECT_EQ(run("drafts", R"(["b",null])"), "[]");
}

}  // namespace
}  // namespace fernwick::testing
