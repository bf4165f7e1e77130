// Decoding live store requests and the argument checks, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_request.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::live_store {
namespace {

using fernwick_core::json::Value;

Value parse(const std::string& text) {
    auto value = fernwick_core::json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr char kKey[] = R"({"account":"acc","instance":"ins","document":"deck/card"})";

struct DecodeCase {
    std::string name;
    std::string method;
    std::string args;
    bool decodes;
};

TEST(LiveRequestDecoding, ShapesTypesAndNames) {
    const std::string key = kKey;
    const std::string draft = R"({"leaf":"l","text":"t","base":"b","reason":"conflict","automatic":false})";
    const std::vector<DecodeCase> cases = {
        {"load: key inside an array", "load", "[" + key + "]", true},
        {"load: the bare key object", "load", key, false},
        {"load: key as three texts", "load", R"(["acc","ins","deck/card"])", true},
        {"load: key array inside an array", "load", R"([["acc","ins","deck/card"]])", true},
        {"load: key of two texts", "load", R"([["acc","ins"]])", false},
        {"load: key without document", "load", R"([{"account":"a","instance":"i"}])", false},
        {"load: key with a null member", "load", R"([{"account":"a","instance":"i","document":null}])", false},
        {"load: key with another member", "load", R"([{"account":"a","instance":"i","document":"d","x":1}])", true},
        {"drafts: one text", "drafts", R"(["acc"])", false},
        {"drafts: account and null", "drafts", R"(["acc",null])", true},
        {"drafts: inner array", "drafts", R"([["acc",null]])", true},
        {"instances: empty array", "instances", "[]", false},
        {"instances: two texts", "instances", R"(["a","b"])", false},
        {"instances: unwrapped only once", "instances", R"([["a"]])", false},
        {"instances: one text", "instances", R"(["a"])", true},
        {"args not an array", "instances", R"("a")", false},
        {"method in another case", "Instances", R"(["a"])", false},
        {"method with a trailing blank", "instances ", R"(["a"])", false},
        {"empty method", "", R"(["a"])", false},
        {"language method is no live method", "profileLanguagesRead", R"(["a"])", false},
        {"largest integer", "acknowledge", R"([[9223372036854775807],"r"])", true},
        {"one more than the largest integer", "acknowledge", R"([[9223372036854775808],"r"])", false},
        {"seq with a fraction", "acknowledge", R"([[1.0],"r"])", false},
        {"seq with an exponent", "acknowledge", R"([[1e3],"r"])", false},
        {"negative seq decodes", "acknowledge", R"([[-1],"r"])", true},
        {"no seqs", "acknowledge", R"([[],"r"])", true},
        {"append local", "append", "[" + key + R"(,null,"local",""])", true},
        {"append kind with a capital", "append", "[" + key + R"(,null,"Local",""])", false},
        {"append kind with a blank", "append", "[" + key + R"(,null,"remote ",""])", false},
        {"append kind as object with null", "append", "[" + key + R"(,null,{"remote":null},""])", true},
        {"append kind as object with {}", "append", "[" + key + R"(,null,{"remote":{}},""])", true},
        {"append kind object with two members", "append", "[" + key + R"(,null,{"remote":null,"local":null},""])",
         false},
        {"append with five elements", "append", "[" + key + R"(,null,"local","",1])", false},
        {"putInstance as five values", "putInstance", R"([["acc","id","proof",true,5]])", true},
        {"putInstance with another member", "putInstance",
         R"([{"account":"a","id":"i","proof":"p","registered":false,"created":1,"x":2}])", true},
        {"putInstance with created as text", "putInstance",
         R"([{"account":"a","id":"i","proof":"p","registered":false,"created":"1"}])", false},
        {"putDocument as an object", "putDocument",
         R"([{"account":"a","instance":"i","document":"d","allocation":"x","base":""}])", true},
        {"putDocument with a replica over 32 bits", "putDocument",
         R"([{"account":"a","instance":"i","document":"d","allocation":"x","base":"","replica":4294967296}])", false},
        {"putDocument with a recovery array", "putDocument",
         R"([{"account":"a","instance":"i","document":"d","allocation":"x","base":"","recovery":["x","collision",null,null]}])",
         true},
        {"putDocument with a recovery of three values", "putDocument",
         R"([{"account":"a","instance":"i","document":"d","allocation":"x","base":"","recovery":["x","collision",null]}])",
         false},
        {"putDocument as an array", "putDocument", R"([["a","i","d",null,"x",null,"",null]])", false},
        {"addCommand with an array intent decodes", "addCommand", "[" + key + R"(,["op","g","b",[1]],5])", true},
        {"keep with a draft of eight values", "keep", R"(["a","d",[null,"l","t","b",null,"withheld",null,true],1])",
         true},
        {"keep with a draft of seven values", "keep", R"(["a","d",[null,"l","t","b",null,"withheld",null],1])", false},
        {"keep with a draft without automatic", "keep",
         R"(["a","d",{"leaf":"l","text":"t","base":"b","reason":"conflict"},1])", false},
        {"keep with an unknown reason", "keep",
         R"(["a","d",{"leaf":"l","text":"t","base":"b","reason":"other","automatic":true},1])", false},
        {"rebuild with drafts", "rebuild",
         R"([{"account":"a","instance":"i","document":"d","allocation":"x","base":""},[)" + draft + "," + draft +
             "],3]",
         true},
        {"updateDraft as an object", "updateDraft",
         R"([{"id":"x","account":"a","document":"d","created":1,"leaf":"l","text":"t","base":"b","reason":"refused","automatic":true}])",
         true},
        {"updateDraft as an array", "updateDraft", R"([["x","a","d",null,"l","t","b",null,"refused",null,true,1]])",
         false},
        {"putPending with a seed", "putPending",
         R"([{"account":"a","instance":"i","document":"d","generation":"g","row":"r","field":"f","language":"x-fw-1","text":"","updated":1,"seed":{"initial":"hi","definition":{"name":"Elvish"}}}])",
         true},
        {"putPending with a seed of two values", "putPending",
         R"([{"account":"a","instance":"i","document":"d","generation":"g","row":"r","field":"f","text":"","updated":1,"seed":["hi",null]}])",
         true},
        {"putPending with a seed of one value", "putPending",
         R"([{"account":"a","instance":"i","document":"d","generation":"g","row":"r","field":"f","text":"","updated":1,"seed":["hi"]}])",
         false},
        {"putPending with a seed member of another name", "putPending",
         R"([{"account":"a","instance":"i","document":"d","generation":"g","row":"r","field":"f","text":"","updated":1,"seed":{"initial":"hi","extra":1}}])",
         false},
        {"movePending", "movePending", "[" + key + R"(,"g","r","f",null,""])", true},
        {"dropPending with a language", "dropPending", "[" + key + R"(,"r","f","ko"])", true},
        {"keepPending", "keepPending", "[" + key + R"(,"r","f",null,)" + draft + ",1]", true},
        {"deckUnsent", "deckUnsent", R"(["a","deck"])", true},
    };
    for (const auto& c : cases) {
        const auto decoded = parse_live_store_request(c.method, parse(c.args));
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        if (!decoded) {
            EXPECT_EQ(decoded.error(), kStorageError) << c.name;
        }
    }
}

TEST(LiveRequestDecoding, ReadsTheFieldsInOrder) {
    auto decoded = parse_live_store_request("append", parse("[" + std::string(kKey) + R"(,"g7",{"remote":{}},"QQ=="])"));
    ASSERT_TRUE(decoded);
    const auto& append = std::get<Request::Append>(decoded->method);
    EXPECT_EQ(append.key, (Key{"acc", "ins", "deck/card"}));
    EXPECT_EQ(append.generation, "g7");
    EXPECT_EQ(append.kind, RowKind::remote);
    EXPECT_EQ(append.bytes, "QQ==");
    EXPECT_EQ(decoded->method.index(), 4u);
}

TEST(LiveRequestDecoding, ArgumentsAreMeasuredAfterUnwrapping) {
    // ["x…"] unwraps to the text, whose compact form is its length plus two quotes.
    const auto at_limit = Value::array({Value(std::string(kArgumentsLimit - 2, 'x'))});
    const auto over_limit = Value::array({Value(std::string(kArgumentsLimit - 1, 'x'))});
    EXPECT_TRUE(parse_live_store_request("instances", at_limit));
    EXPECT_EQ(parse_live_store_request("instances", over_limit).error(), kStorageError);
}

TEST(LiveChecks, Texts) {
    struct Case {
        std::string name;
        std::string text;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"512 bytes", std::string(512, 'a'), true},
        {"513 bytes", std::string(513, 'a'), false},
        {"170 three-byte characters", repeated("\xed\x95\x9c", 170), true},
        {"171 three-byte characters", repeated("\xed\x95\x9c", 171), false},
        {"empty", "", false},
        {"NUL inside", std::string("a\0b", 3), false},
        {"NUL last", std::string("ab\0", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_live_text(c.text).has_value(), c.passes) << c.name;
    EXPECT_FALSE(check_live_key(Key{"", "i", "d"}));
    EXPECT_FALSE(check_live_key(Key{"a", "i", std::string(513, 'd')}));
    EXPECT_TRUE(check_live_key(Key{"a", "i", "d"}));
}

TEST(LiveChecks, StrictBoundedBase64) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", 8, ""},
        {"QQ==", 8, "A"},
        {"QUI=", 8, "AB"},
        {"QUJD", 8, "ABC"},
        {"QUJD", 3, "ABC"},
        {"QUJDRA==", 3, std::nullopt},  // four bytes over a bound of three
        {"QQ", 8, std::nullopt},        // unpadded
        {"QUI", 8, std::nullopt},
        {"QR==", 8, std::nullopt},  // non-zero trailing bits
        {"QUJ=", 8, std::nullopt},
        {"QU=D", 8, std::nullopt},
        {"Q===", 8, std::nullopt},
        {"QUJD\n", 8, std::nullopt},
        {"QUJ-", 8, std::nullopt},  // the URL alphabet
    };
    for (const auto& c : cases) EXPECT_EQ(decode_bounded_base64(c.text, c.limit), c.bytes) << c.text;
}

TEST(LiveChecks, EncodedBytesDecodeBack) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_live_base64(bytes), text);
        EXPECT_EQ(decode_bounded_base64(text, 8), bytes) << text;
    }
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i) every[i] = static_cast<char>(i);
    EXPECT_EQ(decode_bounded_base64(encode_live_base64(every), every.size()), every);
}

Document document_with_base(std::string base) {
    return Document{Key{"a", "i", "d/c"}, std::nullopt, "alloc", std::nullopt, std::move(base), std::nullopt};
}

TEST(LiveChecks, RecordsAndRanges) {
    // 4,194,304 = 3 × 1,398,101 + 1.
    const std::string groups = repeated("AAAA", 1'398'101);
    EXPECT_TRUE(check_live_document(document_with_base(groups + "AA==")));
    EXPECT_FALSE(check_live_document(document_with_base(groups + "AAA=")));
    EXPECT_TRUE(check_live_document(document_with_base("")));
    EXPECT_FALSE(check_live_document(document_with_base("QQ")));
    auto recovering = document_with_base("");
    recovering.recovery = Recovery{"alloc", RecoveryWhy::generation, std::nullopt, std::string(513, 'g')};
    EXPECT_FALSE(check_live_document(recovering));

    // {"k":"…"} is eight bytes around the text.
    const auto intent = [](std::size_t size) { return CommandInput{"op", "g", "b", Value{{"k", std::string(size - 8, 'x')}}}; };
    EXPECT_TRUE(check_command_input(intent(65'536)));
    EXPECT_FALSE(check_command_input(intent(65'537)));
    EXPECT_TRUE(check_command_input(CommandInput{"op", "g", "b", Value::object()}));
    for (const auto& other : {Value::array(), Value("x"), Value(1), Value(true), Value()}) {
        EXPECT_FALSE(check_command_input(CommandInput{"op", "g", "b", other})) << other.dump();
    }

    EXPECT_TRUE(check_live_time(0));
    EXPECT_TRUE(check_live_time(kLatestLiveTime));
    EXPECT_FALSE(check_live_time(kLatestLiveTime + 1));
    EXPECT_FALSE(check_live_time(-1));
    EXPECT_TRUE(check_live_seqs(std::vector<std::int64_t>(65'536, 1)));
    EXPECT_FALSE(check_live_seqs(std::vector<std::int64_t>(65'537, 1)));
    for (const std::int64_t seq : {std::int64_t{0}, std::int64_t{-1}, kLatestLiveTime + 1}) {
        EXPECT_FALSE(check_live_seqs(std::vector<std::int64_t>{1, seq})) << seq;
    }
}

TEST(LiveChecks, EachMethodChecksItsArguments) {
    const std::string key = kKey;
    const std::string draft = R"({"leaf":"l","text":"t","base":"b","reason":"conflict","automatic":false})";
    struct Case {
        std::string method;
        std::string args;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"instances", R"([""])", false},
        {"keep", R"(["a","d",)" + draft + ",9007199254740991]", true},
        {"keep", R"(["a","d",)" + draft + ",9007199254740992]", false},
        {"keep", R"(["a","d",)" + draft + ",-1]", false},
        {"acknowledge", R"([[],"rev"])", true},
        {"acknowledge", R"([[-1],"rev"])", false},
        {"append", "[" + key + R"(,null,"local","QQ=="])", true},
        {"append", "[" + key + R"(,"","local","QQ=="])", false},
        {"append", "[" + key + R"(,null,"local","QQ"])", false},
        {"putPending",
         R"([{"account":"a","instance":"i","document":"d","generation":"g","row":"r","field":"f","language":"","text":"","updated":1}])",
         false},
        {"movePending", "[" + key + R"(,"g","r","f",null,"QQ=="])", true},
        {"updateDraft",
         R"([{"id":"x","account":"","document":"","created":-5,"leaf":"l","text":"t","base":"b","reason":"refused","automatic":true}])",
         true},
    };
    for (const auto& c : cases) {
        auto decoded = parse_live_store_request(c.method, parse(c.args));
        ASSERT_TRUE(decoded) << c.method << " " << c.args;
        EXPECT_EQ(check_request_arguments(*decoded).has_value(), c.passes) << c.method << " " << c.args;
    }
    std::string drafts = "[";
    for (int i = 0; i < 4'097; ++i) drafts += (i == 0 ? "" : ",") + draft;
    drafts += "]";
    const std::string document = R"({"account":"a","instance":"i","document":"d","allocation":"x","base":""})";
    auto rebuild = parse_live_store_request("rebuild", parse("[" + document + "," + drafts + ",1]"));
    ASSERT_TRUE(rebuild);
    EXPECT_FALSE(check_request_arguments(*rebuild));
}

}  // namespace
}  // namespace fernwick::live_store
