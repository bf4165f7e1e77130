/*
 * Turns the bytes of a deck file into a validated deck or a list of problems, and turns a deck
 * back into text that fits the same size limit. Reading runs the deck reader first; a smaller
 * probe of the top level runs when that result leaves the format unsettled, and its verdict is
 * reported ahead of the reader's own failure. Validation comes last, and one error among its
 * findings refuses the deck. The remaining functions keep a loaded deck in step with its findings
 * and compare load states.
 */
#include "fernwick_core/deck_file.hpp"

#include <fmt/format.h>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick_core::deck_file {

namespace {

constexpr std::uint64_t newest_format = model::newest_format;
constexpr std::size_t mebibyte = 1'048'576;

// What the first pass learns: the top-level `format` as parsed, and which format-3 keys appear.
struct Probe {
    // Kept as a JSON value rather than a number so that accepted_format can quote a wrong one
    // back; a null is not stored, so it counts as a missing format.
    std::optional<json::Value> format;
    bool answer_languages = false;
    bool purpose = false;
    bool custom_languages = false;
};

// The order is shared with both probe readers: index 0 is the format, 1 to 3 set the flags, and
// the same numbers are the positions in the array form.
constexpr std::array<std::string_view, 4> probe_keys{"format", "answer_languages", "purpose", "custom_languages"};

json::Result<void> read_probe_members(json::Reader& reader, Probe& probe) {
    std::array<bool, probe_keys.size()> seen{};
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        auto index = std::find(probe_keys.begin(), probe_keys.end(), **key) - probe_keys.begin();
        if (index < static_cast<std::ptrdiff_t>(probe_keys.size())) {
            // A repeat is refused here for the four probe keys alone; other keys get index 4 and
            // their values are skipped.
            if (seen[index]) return std::unexpected(json::duplicate_field(probe_keys[index]));
            seen[index] = true;
        }
        if (auto colon = reader.expect_colon(); !colon) return colon;
        if (index == 0) {
            auto value = json::read_value(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            if (!value->is_null()) probe.format = std::move(*value);
            continue;
        }
        // The flags record that a key is present, whatever its value: even "purpose": null sets
        // one.
        if (index == 1) probe.answer_languages = true;
        if (index == 2) probe.purpose = true;
        if (index == 3) probe.custom_languages = true;
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
    }
}

json::Result<void> read_probe_elements(json::Reader& reader, Probe& probe) {
    bool first = true;
    for (std::size_t index = 0; index < probe_keys.size(); ++index) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // An empty array has no place for the format and is refused, while [3] is enough: the
            // loop ends at the missing second element and the flags stay false.
            if (index == 0) return std::unexpected(json::invalid_length(0, "struct Probe with 4 elements"));
            return {};
        }
        if (index == 0) {
            auto value = json::read_value(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            if (!value->is_null()) probe.format = std::move(*value);
            continue;
        }
        (index == 1 ? probe.answer_languages : index == 2 ? probe.purpose : probe.custom_languages) = true;
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
    }
    return {};
}

// The first pass: the whole text must be one JSON value, an object (or array) of the probe.
json::Result<Probe> read_probe(std::string_view text) {
    json::Reader reader(text);
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type_here("struct Probe"));
    bool object = *c == '{';
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    Probe probe;
    auto read = object ? read_probe_members(reader, probe) : read_probe_elements(reader, probe);
    auto closed = object ? reader.end_object() : reader.end_array();
    if (!read) return std::unexpected(reader.fix_position(std::move(read.error())));
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return probe;
}

std::vector<check::Problem> one_error(std::string message, std::string path = {}) {
    return {check::Problem::make(check::Severity::error, std::move(path), std::move(message))};
}

// The deck's format from the probe, or the sentence that refuses it.
std::expected<std::uint64_t, std::string> accepted_format(const Probe& probe) {
    if (!probe.format) return std::unexpected(fmt::format("missing \"format\": add \"format\": {} at the top level", newest_format));
    const auto& format = *probe.format;
    // Zero passes this test but neither range below, so it ends at the last message together with
    // -1, 2.5 and "3", which fail here; a number above newest_format gets its own message.
    if (format.is_number_unsigned()) {
        auto value = format.get<std::uint64_t>();
        if (value >= 1 && value <= newest_format) return value;
        if (value > newest_format) {
            return std::unexpected(fmt::format(
                "this deck uses format {}, written by a newer Fernwick; this version reads format {}", value,
                newest_format));
        }
    }
    return std::unexpected(
        fmt::format("\"format\" must be between 1 and {}, not {}", newest_format, json::to_text(format)));
}

}  // namespace

std::expected<check::LoadedDeck, std::vector<check::Problem>> read_deck_file(std::string_view bytes) {
    // Measured before any parsing and with a byte order mark still counted; a file of exactly the
    // limit is let through.
    if (bytes.size() > max_deck_file_bytes) {
        return std::unexpected(one_error(oversized_file_message(bytes.size())));
    }
    if (bytes.starts_with(text::utf8_byte_order_mark)) bytes.remove_prefix(text::utf8_byte_order_mark.size());

    // Most files are well-formed objects of the newest format: for them one pass of the deck reader
    // settles everything the probe would, so the probe runs only when the reader fails, when the
    // file is an array (read positionally, the probe and the reader see different members) or when
    // an older format must be checked for keys it does not have.
    auto deck = deck_json::read_deck_object(bytes);
    // The order of the tests matters: the index is taken once the deck is known to have read,
    // which means that the text has a character other than blanks.
    bool settled = deck && bytes[bytes.find_first_not_of(" \t\r\n")] == '{' &&
                   deck->format >= model::language_settings_format && deck->format <= newest_format;
    if (!settled) {
        auto probe = read_probe(bytes);
        if (!probe) {
            const char* kind = probe.error().is_syntax_or_eof() ? "not valid JSON" : "not a deck";
            return std::unexpected(one_error(fmt::format("{}: {}", kind, probe.error().to_string())));
        }
        // Judged before the deck reader's failure is reported, so a deck of a newer format is told
        // that it is newer instead of being faulted for content this reader does not know.
        auto format = accepted_format(*probe);
        if (!format) return std::unexpected(one_error(std::move(format.error())));
        if (*format < model::language_settings_format &&
            (probe->answer_languages || probe->purpose || probe->custom_languages)) {
            return std::unexpected(one_error("deck language defaults and custom definitions require format 3"));
        }
        if (!deck) {
            auto& failure = deck.error();
            return std::unexpected(one_error(failure.error.to_string(), failure.path == "." ? "" : failure.path));
        }
    }
    auto findings = check::cap_problems(check::validate_deck(*deck));
    for (const auto& finding : findings) {
        if (finding.severity == check::Severity::error) return std::unexpected(std::move(findings));
    }
    return check::LoadedDeck{std::move(*deck), std::move(findings)};
}

// Whole-number division drops the fraction: 3,000,000 bytes are given as 2 MB.
std::string oversized_file_message(std::uint64_t file_size) {
    return fmt::format("the file is {} MB; decks are limited to {} MB, so split it into several decks",
                       file_size / mebibyte, max_deck_file_bytes / mebibyte);
}

std::string DeckTooLarge::message() const {
    return fmt::format("the deck would take {} MB as a file; decks are limited to {} MB, so split it into several decks",
                       bytes / mebibyte, max_deck_file_bytes / mebibyte);
}

std::expected<std::string, DeckTooLarge> write_deck_file(const model::Deck& deck) {
    std::string text;
    {
        json::Writer writer(text, json::Layout::pretty);
        deck_json::write_deck(writer, deck);
    }
    // Strictly less leaves a byte for the newline: a text one byte under the limit ends up exactly
    // at it, which read_deck_file accepts.
    if (text.size() < max_deck_file_bytes) {
        text.push_back('\n');
        return text;
    }
    text.clear();
    {
        json::Writer writer(text, json::Layout::compact);
        deck_json::write_deck(writer, deck);
    }
    if (text.size() < max_deck_file_bytes) text.push_back('\n');
    // A compact text of exactly the limit got no newline above and is still returned; one byte
    // more is refused, with the compact size in the error.
    if (text.size() > max_deck_file_bytes) return std::unexpected(DeckTooLarge{text.size()});
    return text;
}

check::LoadedDeck set_loaded_deck_reverse(check::LoadedDeck loaded, bool reverse) {
    // The findings are kept when nothing changes; otherwise they describe the old deck and have to
    // be worked out again.
    if (loaded.deck.reverse == reverse) return loaded;
    loaded.deck.reverse = reverse;
    loaded.findings = check::cap_problems(check::validate_deck(loaded.deck));
    return loaded;
}

// Two states match when both are loaded decks that compare equal, or both are failures with the
// same text. A null or any other held state counts as different.
bool same_deck_load_state(const LoadState* held, const LoadState& fresh) {
    if (!held) return false;
    if (auto* a = std::get_if<check::LoadedDeck>(held)) {
        auto* b = std::get_if<check::LoadedDeck>(&fresh);
        return b && *a == *b;
    }
    if (auto* a = std::get_if<LoadFailure>(held)) {
        auto* b = std::get_if<LoadFailure>(&fresh);
        return b && a->text == b->text;
    }
    return false;
}

}  // namespace fernwick_core::deck_file
