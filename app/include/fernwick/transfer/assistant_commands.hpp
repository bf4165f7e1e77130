// Assistant answers: `read_assistant_answer` finds the deck JSON in a chat assistant's pasted
// answer (holding the transfer permit while it reads, so it never overlaps an import or export),
// and `open_assistant` opens the chosen assistant's chat page in the learner's browser.
//
// Thread-safety: the registered bodies may run on any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "fernwick/dispatcher.hpp"
#include "fernwick_core/transfer/answer.hpp"

namespace fernwick::transfer {

enum class Assistant { chatgpt, claude, gemini };

// The chat page of each assistant: one fixed https address, without a query.
std::string_view assistant_address(Assistant assistant);

// The JSON the page receives: {"kind": ...}, with "deck", "decks" or "problems" after it for the
// kinds that carry one.
std::string assistant_answer_json(const fernwick_core::transfer::AssistantAnswer& answer);

// read_assistant_answer, open_assistant.
void register_assistant_commands(CommandTable& table);

}  // namespace fernwick::transfer

namespace fernwick {

// Reads "chatgpt", "claude" or "gemini" (or the one-key object form {"claude": null}).
template <>
struct ArgDecoder<transfer::Assistant> {
    static std::expected<transfer::Assistant, std::string> decode(const fernwick_core::json::Value& value);
};

}  // namespace fernwick
