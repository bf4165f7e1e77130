// The JSON Schema (draft 2020-12) of deck files, as `deck.schema.json` holds it and
// `fernctl schema` prints it. It is built from the same record descriptors as the deck readers and
// writers, so the schema and the readers agree field for field.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace fernwick_core::deck_schema {

/// The root document for the deck record as the generator makes it: the deck's schema with
/// `$schema`, the title "Deck" and the `$defs` it reached.
nlohmann::json deck_schema_root();

/// The text of `deck.schema.json`: the root document titled "Fernwick deck", with the limits of
/// custom languages, the earlier-format copies of every definition and the rule that applies them
/// to decks of format 1 and 2; keys sorted, two-space indentation, one final line feed.
std::string deck_json_schema();

}  // namespace fernwick_core::deck_schema
