/*
 * Calls the commands read_assistant_answer and open_assistant by name with JSON arguments and
 * compares their replies. What was found in an answer, even a broken or oversized deck, comes back
 * as a successful reply with a kind, while a busy transfer, a browser that does not open or an
 * unknown assistant is a failure. Opened addresses are recorded by the test app, whose opener can
 * be replaced to fail.
 */
#include "fernwick/transfer/assistant_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "../command_fixture.hpp"
#include "fernwick/transfer/transfers.hpp"

namespace fernwick::transfer {
namespace {

// In a raw string the backslash escape stays as typed, so the JSON parser decodes it and not the
// compiler.
constexpr std::string_view kAnsweredDeck =
    R"({"format": 1, "id": "water", "title": "Water", "language": "ko", "cards": [{"id": "c1", "kind": "word", "text": "\ubb3c", "meaning": {"en": "water"}}]})";

class AssistantCommandsTest : public testing::CommandTest {
protected:
    AssistantCommandsTest() { app_.states().manage(std::make_shared<Transfers>()); }

    Reply read(std::string_view text) {
        // Json::string quotes and escapes the answer, so its own quotes and newlines stay inside
        // one JSON string.
        return call("read_assistant_answer", fmt::format(R"({{"text": {}}})", Json::string(text).text));
    }
};

TEST_F(AssistantCommandsTest, AnswersCarryTheirKindFirst) {
    const std::string deck_json = fmt::format(R"({{"title":"Water","cards":1,"text":{}}})", Json::string(kAnsweredDeck).text);
    const std::string other(R"({"format": 1, "id": "fire", "title": "Fire", "language": "ko", "cards": []})");
    EXPECT_EQ(read(fmt::format("Here:\n```json\n{}\n```\n", kAnsweredDeck)), (Reply{true, R"({"kind":"deck","deck":)" + deck_json + "}"}));
    // Two decks in one answer are offered in the order they appear, each with its card count: 1
    // for the first, 0 for the empty list.
    EXPECT_EQ(read(fmt::format("{}\n{}", kAnsweredDeck, other)),
              (Reply{true, fmt::format(R"({{"kind":"choose","decks":[{},{{"title":"Fire","cards":0,"text":{}}}]}})",
                                       deck_json, Json::string(other).text)}));
    EXPECT_EQ(read("no deck here"), (Reply{true, R"({"kind":"no-deck"})"}));
    // Cutting five characters removes the last quote and the four closing brackets, so the text
    // stops inside a string.
    EXPECT_EQ(read(std::string(kAnsweredDeck).substr(0, kAnsweredDeck.size() - 5)), (Reply{true, R"({"kind":"cut-off"})"}));
    // Has no title, unlike the decks above.
    const Reply invalid = read(R"({"format": 1, "id": "x", "language": "ko", "cards": []})");
    ASSERT_TRUE(invalid.ok);
    EXPECT_TRUE(invalid.json.starts_with(R"({"kind":"invalid","problems":[{"severity":"error","path":)")) << invalid.json;
}

TEST_F(AssistantCommandsTest, TooLargeIsAnsweredWithoutThePermit) {
    auto running = take_transfer_permit(app_);
    ASSERT_TRUE(running);
    // One byte more than 8 MiB (8 × 1,048,576 = 8,388,608). The permit is held here, so the size
    // must be judged before the permit is asked for; the short text below does need it and is
    // refused as busy.
    EXPECT_EQ(read(std::string(8'388'609, ' ')), (Reply{true, R"({"kind":"too-large"})"}));
    EXPECT_EQ(failure("read_assistant_answer", R"({"text": "x"})"), "busy: An import or export is already running.");
}

TEST_F(AssistantCommandsTest, OpenAssistantOpensItsChatPage) {
    EXPECT_EQ(call("open_assistant", R"({"assistant": "chatgpt"})"), (Reply{true, "null"}));
    // The assistant may also be given as an object with its name as the key and null as the value.
    EXPECT_EQ(call("open_assistant", R"({"assistant": {"gemini": null}})"), (Reply{true, "null"}));
    ASSERT_EQ(app_.opened().size(), 2u);
    EXPECT_EQ(app_.opened()[0], assistant_address(Assistant::chatgpt));
    EXPECT_EQ(app_.opened()[1], assistant_address(Assistant::gemini));
    for (auto assistant : {Assistant::chatgpt, Assistant::claude, Assistant::gemini}) {
        const std::string_view address = assistant_address(assistant);
        EXPECT_TRUE(address.starts_with("https://")) << address;
        EXPECT_EQ(address.find('?'), std::string_view::npos) << address;
    }
    app_.set_opener([](std::string_view) { return std::expected<void, std::string>(std::unexpected("no browser")); });
    // The reply carries a fixed message; the opener's own "no browser" is not passed on.
    EXPECT_EQ(failure("open_assistant", R"({"assistant": "claude"})"), "browser: The assistant could not be opened.");
    // The opener still fails here, yet the error is about the name, so the name is checked before
    // anything is opened.
    const Reply bing = call("open_assistant", R"({"assistant": "bing"})");
    EXPECT_FALSE(bing.ok);
    EXPECT_NE(bing.json.find("unknown variant"), std::string::npos) << bing.json;
}

}  // namespace
}  // namespace fernwick::transfer
