/*
 * Turns an assistant's name into its address and opens it in the browser, and reads text brought
 * back from an assistant into JSON for the interface. Reading is run as a transfer command, except
 * for oversized text, which is answered on the spot. Both commands report through the sink they
 * are given, once for each call.
 */
#include "fernwick/transfer/assistant_commands.hpp"

#include <array>
#include <utility>

#include "fernwick/browser.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick {

namespace {
constexpr std::array<std::string_view, 3> kAssistantNames = {"chatgpt", "claude", "gemini"};
}  // namespace

std::expected<transfer::Assistant, std::string> ArgDecoder<transfer::Assistant>::decode(
    const fernwick_core::json::Value& value) {
    return decode_unit_enum<transfer::Assistant>(value, kAssistantNames);
}

}  // namespace fernwick

namespace fernwick::transfer {

namespace {

namespace json = fernwick_core::json;
namespace core_transfer = fernwick_core::transfer;

// Looked up by the enum's number, so the entries must stand in the enum's order: value 1 gives the
// second address.
constexpr std::array<std::string_view, 3> kAssistantAddresses = {
    "https://chatgpt.com/",
    "https://claude.ai/new",
    "https://gemini.google.com/app",
};

void write_found_deck(json::Writer& writer, const core_transfer::FoundDeck& deck) {
    writer.begin_object();
    writer.key("title");
    writer.string(deck.title);
    writer.key("cards");
    writer.number(deck.cards);
    writer.key("text");
    writer.string(deck.text);
    writer.end_object();
}

}  // namespace

std::string_view assistant_address(Assistant assistant) {
    return kAssistantAddresses[static_cast<std::size_t>(assistant)];
}

// `kind` tells the reader which field follows: `deck` holds one object, `choose` brings an array
// under `decks`, and `invalid` brings `problems`. Other kinds, such as `too_large`, consist of
// `kind` alone.
std::string assistant_answer_json(const core_transfer::AssistantAnswer& answer) {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("kind");
    writer.string(core_transfer::answer_kind_name(answer.kind));
    switch (answer.kind) {
        case core_transfer::AnswerKind::deck:
            writer.key("deck");
            // An answer of this kind must hold at least one deck, since `front()` on an empty list
            // is undefined. Further entries would not be written.
            write_found_deck(writer, answer.decks.front());
            break;
        case core_transfer::AnswerKind::choose:
            writer.key("decks");
            writer.begin_array();
            for (const auto& deck : answer.decks) write_found_deck(writer, deck);
            writer.end_array();
            break;
        case core_transfer::AnswerKind::invalid:
            writer.key("problems");
            fernwick_core::check::write_problems(writer, answer.problems);
            break;
        default:
            break;
    }
    writer.end_object();
    return text;
}

void register_assistant_commands(CommandTable& table) {
    table.task_async<std::string>(
        "read_assistant_answer", {"text"}, [](CommandContext& command, AnswerSink sink, std::string text) {
            // Measured before the permit: an oversized answer is a normal outcome even mid-transfer.
            if (text.size() > core_transfer::max_answer_bytes) {
                sink(Json{assistant_answer_json({core_transfer::AnswerKind::too_large, {}, {}})});
                return;
            }
            AppHandle& app = command.app;
            // The text is moved into the job, which then owns what it reads and does not depend on
            // the handler's parameter.
            run_transfer_command(app, std::move(sink), [text = std::move(text)]() -> std::expected<Json, CommandError> {
                return Json{assistant_answer_json(core_transfer::read_assistant_answer(text))};
            });
        });

    table.task_async<Assistant>(
        "open_assistant", {"assistant"}, [](CommandContext& command, AnswerSink sink, Assistant assistant) {
            open_in_browser(
                command.app, std::string(assistant_address(assistant)),
                [sink = std::move(sink)](std::expected<void, AccountErrorKind> opened) {
                    if (opened) {
                        sink(Json::null());
                    } else {
                        // The kind of failure is not passed on; the interface gets the same code
                        // and message for each of them.
                        sink(std::unexpected(CommandError("browser", "The assistant could not be opened.")));
                    }
                });
        });
}

}  // namespace fernwick::transfer
