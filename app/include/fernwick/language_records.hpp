// Language settings as the interface, the commands and the profile service exchange them: the
// language set of a deck (`DeckLanguages`), the languages that saving a card adds to its deck
// (`LanguageAddition`), the learner's defaults (`LanguageDefaults`, a core record whose readers
// and writer live beside the deck's) and the two records of the exchange of defaults with the
// profile service (`Sending`, `DefaultsReply`).
//
// Every language tag is checked while it is read and every custom-language name by the name
// rule, so a record that reads holds only valid tags and names; limits that concern a whole deck
// (how many answer languages, which custom ids need a definition) are checked by the code that
// applies the record. Object members of parsed values are met in ascending byte order of their
// keys; the first failure ends the read.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick/card_records.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick {

using fernwick_core::lang::CustomLanguages;
using fernwick_core::lang::Lang;
using fernwick_core::lang::LanguageDefaults;

/// The language set of a deck as create_deck and set_deck_languages receive it.
struct DeckLanguages {
    Lang language;
    std::vector<Lang> answer_languages;
    std::optional<fernwick_core::model::DeckPurpose> purpose;
    CustomLanguages custom_languages;
    bool operator==(const DeckLanguages&) const = default;
};

/// Reads `language` and `answer_languages` (both required), `purpose` (absent or null: none) and
/// `custom_languages` (absent: none; null refused) from the top level of a command's argument
/// object. Every other member belongs to the enclosing record and is left alone.
fernwick_core::json::Result<DeckLanguages> deck_languages_from_argument(const fernwick_core::json::Value& arguments);

/// The languages that saving a card adds to its deck (the library applies them).
using fernwick_core::library::LanguageAddition;

/// The `languages` argument of save_card: null gives none; otherwise an object with `add`
/// (required), `definitions` and `oldfern` (absent or null: none), or an array of all three.
std::expected<std::optional<LanguageAddition>, ArgumentFault> language_addition_from_argument(
    fernwick_core::json::Value&& value);

/// Defaults that may be absent: null gives none, anything else is read as LanguageDefaults.
fernwick_core::json::Result<std::optional<LanguageDefaults>> optional_language_defaults_from_value(
    fernwick_core::json::Value&& value);
/// The same from a whole JSON text: the literal null (white space around it allowed) gives none.
fernwick_core::json::Result<std::optional<LanguageDefaults>> optional_language_defaults_from_text(
    std::string_view text);

/// A change of the defaults on its way to the profile service, and the revision it started from.
struct Sending {
    LanguageDefaults template_;  // JSON key "template"
    std::optional<std::string> base;
    bool operator==(const Sending&) const = default;
};

/// The service's or the store's answer about the defaults.
struct DefaultsReply {
    std::optional<LanguageDefaults> template_;  // JSON key "template"
    std::optional<std::string> revision;
    bool operator==(const DefaultsReply&) const = default;
};

enum class SendingField { template_, base };
enum class ReplyField { template_, revision };

/// Which member a key names; any other key is refused as unknown, naming the members.
fernwick_core::json::Result<SendingField> sending_field(std::string_view key);
fernwick_core::json::Result<ReplyField> reply_field(std::string_view key);

/// {"template":<defaults or null>,"revision":<string or null>}
void write_reply(fernwick_core::json::Writer& writer, const DefaultsReply& reply);
/// {"template":<defaults>,"base":<string or null>}
void write_sending(fernwick_core::json::Writer& writer, const Sending& sending);

/// Reads one record of a text the reader is part-way through: an object whose keys are among
/// `keys`, each at most once, with every key of `required` present; or an array of exactly
/// `keys.size()` values in the order of `keys`. `member` reads the value of the key at an index.
/// Anything else is refused naming `record`.
fernwick_core::json::Result<void> read_keyed_record(
    fernwick_core::json::Reader& reader, std::string_view record, std::span<const std::string_view> keys,
    std::span<const bool> required,
    const std::function<fernwick_core::json::Result<void>(std::size_t, fernwick_core::json::Reader&)>& member);

/// One value of a text the reader is part-way through: an object with exactly the two keys, each
/// once, or an array of the two values in order. The defaults are read but not checked.
fernwick_core::json::Result<Sending> sending_from_text(fernwick_core::json::Reader& reader);
fernwick_core::json::Result<DefaultsReply> reply_from_text(fernwick_core::json::Reader& reader);

/// Whether an answer about the defaults can be trusted: no defaults and no revision, or defaults
/// that pass the language rules with a revision that is a canonical, non-nil UUID text.
bool language_defaults_valid(const DefaultsReply& reply);

namespace languages {

/// The `request` argument of profile_language_request: {"kind":"get"}, or {"kind":"save",
/// "template":<defaults>,"base":<string or null, absent: null>}. Keys other than the kind's are
/// refused; the defaults are read but not checked.
struct Request {
    struct Get {
        bool operator==(const Get&) const = default;
    };
    struct Save {
        LanguageDefaults template_;
        std::optional<std::string> base;
        bool operator==(const Save&) const = default;
    };
    std::variant<Get, Save> kind;
    bool operator==(const Request&) const = default;
};

fernwick_core::json::Result<Request> request_from_value(const fernwick_core::json::Value& value);

}  // namespace languages

}  // namespace fernwick
