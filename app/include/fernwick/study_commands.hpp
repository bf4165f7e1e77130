// The study commands: `start_session` opens a study session over every deck or one deck,
// `session` answers its view, `answer` rates its current card, `undo` takes the last answer back
// and `end_session` closes it, applying a memory model that waited for the sessions to end and
// starting a new fit.
//
// Each holds the `Shared` lock for its whole work, the progress transaction and the building of
// the view included; `answer` and `undo` then emit "library-changed" (so that the counts of the
// library refresh), `end_session` only when it applied a new model.
//
// Thread-safety: the registered bodies may run on any thread.
#pragma once

#include <expected>
#include <string>

#include "fernwick/card_records.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick_core/session.hpp"

namespace fernwick {

// start_session, session, answer, undo, end_session.
void register_study_commands(CommandTable& table);

// The `scope` argument: {"kind": "all"} or {"kind": "deck", "id": a deck id}.
template <>
struct ArgDecoder<fernwick_core::session::Scope> {
    static std::expected<fernwick_core::session::Scope, std::string> decode(const fernwick_core::json::Value& value);
};

// The `rating` argument: "again", "hard", "good" or "easy".
template <>
struct ArgDecoder<Rating> {
    static std::expected<Rating, std::string> decode(const fernwick_core::json::Value& value);
};

}  // namespace fernwick
