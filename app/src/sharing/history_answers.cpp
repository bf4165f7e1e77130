// The checks of the service's answers to the history and trash actions. Every answer reaches the
// page (and, after a restore or purge, the library file), so each is read to the key: objects are
// reduced to the keys the page uses, and every value is read by its one reader.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/history_trash.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

using Value = json::Value;

template <std::size_t N>
using Keys = std::array<std::string_view, N>;

constexpr Keys<4> kSessionsPageKeys = {"sessions", "next", "usage", "limits"};
constexpr Keys<9> kSessionKeys = {"id",   "started", "updated",  "expires_at", "kind",
                                  "cards", "others", "redacted", "changed_by"};
constexpr Keys<4> kHistoryUsageKeys = {"cards", "bytes", "sessions", "trimmed_at"};
constexpr Keys<8> kHistoryLimitKeys = {"retention_ms",  "bytes",      "cards",      "sessions",
                                       "session_bytes", "session_cards", "session_ms", "idle_ms"};
constexpr Keys<3> kCardsPageKeys = {"session", "cards", "next"};
constexpr Keys<5> kCardEntryKeys = {"id", "existed", "deleted", "draft", "preview"};
constexpr Keys<6> kCurrentStateKeys = {"revision", "generation", "deleted", "draft", "ready", "preview"};
constexpr Keys<9> kPreviewKeys = {"session", "card_id", "existed",  "deleted", "draft",
                                  "card",    "format",  "language", "current"};
constexpr Keys<7> kPreviewCurrentKeys = {"card", "format", "language", "revision", "generation", "deleted", "draft"};
constexpr Keys<7> kRestoredCardKeys = {"operation_id", "card_id", "changed", "revision", "deleted", "draft", "generation"};
constexpr Keys<2> kRestoreSelectionKeys = {"operation_id", "cards"};

constexpr std::size_t kSessionsPerPage = 25;
constexpr std::size_t kCardsPerPage = 50;
constexpr std::size_t kSessionCardLimit = 1'000;
constexpr std::size_t kRecoveredCardLimit = 10'000;
constexpr std::size_t kPreviewTextLimit = 160;
constexpr std::size_t kChangedByLimit = 80;
constexpr std::size_t kCardBytesLimit = 65'536;
constexpr std::size_t kDeckBytesLimit = 8'388'608;

// A failed rule of an answer; answered as the incomplete-answer error by the readers below.
struct Refused {};

void require(bool rule) {
    if (!rule) throw Refused{};
}

template <class T>
T read(Checked<T> value) {
    if (!value) throw Refused{};
    return std::move(*value);
}

template <std::size_t N>
Value reduce(const Value& value, const Keys<N>& keys) {
    return read(copy_response_fields(value, keys));
}

const Value& member(const Value& object, std::string_view key) {
    const auto found = object.find(key);
    require(found != object.end());
    return *found;
}

bool is_flag(const Value& value) { return value.is_boolean(); }

// A string of `least` to `most` characters (Unicode scalar values).
bool is_short_text(const Value& value, std::size_t least, std::size_t most) {
    if (!value.is_string()) return false;
    const auto length = scalars(value.get_ref<const std::string&>()).size();
    return length >= least && length <= most;
}

bool is_null_or_short_text(const Value& value, std::size_t least, std::size_t most) {
    return value.is_null() || is_short_text(value, least, most);
}

bool is_null_or_count(const Value& value) { return value.is_null() || parse_response_count(value).has_value(); }

std::string read_id(const Value& value) { return read(parse_response_id(value)); }

bool is_editor_role(const Value& value) { return value == "edit" || value == "owner"; }

// The answer's identity member must be the deck's shared id.
void require_remote(const Value& answer, std::string_view key, std::string_view remote) {
    require(answer.is_object());
    const auto& found = member(answer, key);
    require(found.is_string() && found.get_ref<const std::string&>() == remote);
}

// The one-card deck of a previewed version (`card` null for none) must load like a deck file.
void require_preview_deck_loads(const Value& version, const Value& card) {
    const auto& language = member(version, "language");
    require(language.is_string() &&
            fernwick_core::lang::parse_language_tag(language.get_ref<const std::string&>()).has_value());
    Value deck{{"format", member(version, "format")},
               {"id", "preview"},
               {"title", "Preview"},
               {"language", language},
               {"cards", card.is_null() ? Value::array() : Value::array({card})}};
    if (const auto custom = version.find("custom_languages"); custom != version.end()) {
        deck["custom_languages"] = *custom;
    }
    require(fernwick_core::deck_file::read_deck_file(json::to_text(deck)).has_value());
}

// A card object of at most 64 KiB as compact JSON text.
void require_card_size(const Value& card) {
    require(card.is_object() && json::to_text(card).size() <= kCardBytesLimit);
}

// One version of a history card: its card (null when `may_be_absent`, else the card `card_id`),
// its language and a preview deck that loads.
void check_history_card(const Value& version, const Value& card_id, bool may_be_absent) {
    const auto& card = member(version, "card");
    if (may_be_absent) {
        require(card.is_null());
    } else {
        require_card_size(card);
        const auto id = card.find("id");
        require(id != card.end() && parse_response_id(*id).has_value() && *id == card_id);
    }
    require_preview_deck_loads(version, card);
}

void copy_custom_languages(const Value& from, Value& to) {
    if (const auto custom = from.find("custom_languages"); custom != from.end()) to["custom_languages"] = *custom;
}

Value read_sessions_page(const Value& answer) {
    Value page = reduce(answer, kSessionsPageKeys);
    auto& sessions = page["sessions"];
    require(sessions.is_array() && sessions.size() <= kSessionsPerPage);
    std::set<std::string> ids;
    for (auto& entry : sessions) {
        Value session = reduce(entry, kSessionKeys);
        require(ids.insert(read(parse_response_uuid(session["id"]))).second);
        const auto started = read(parse_response_time(session["started"]));
        const auto updated = read(parse_response_time(session["updated"]));
        const auto expires_at = read(parse_response_time(session["expires_at"]));
        require(updated >= started && expires_at > updated);
        const auto& kind = session["kind"];
        require(kind == "restore" || kind == "import" || kind == "edit");
        require(read(parse_response_count(session["cards"])) <= kSessionCardLimit);
        require(is_flag(session["others"]) && is_flag(session["redacted"]));
        require(is_null_or_short_text(session["changed_by"], 1, kChangedByLimit));
        entry = std::move(session);
    }
    if (read(parse_optional_response_uuid(page["next"]))) {
        require(sessions.size() == kSessionsPerPage && page["next"] == sessions.back()["id"]);
    }
    Value usage = reduce(page["usage"], kHistoryUsageKeys);
    for (const auto* key : {"cards", "bytes", "sessions"}) read(parse_response_count(usage[key]));
    require(usage["trimmed_at"].is_null() || parse_response_time(usage["trimmed_at"]).has_value());
    page["usage"] = std::move(usage);
    Value limits = reduce(page["limits"], kHistoryLimitKeys);
    for (const auto key : kHistoryLimitKeys) read(parse_response_revision(limits[std::string(key)]));
    page["limits"] = std::move(limits);
    if (const auto selection = answer.find("selection"); selection != answer.end()) {
        require(is_flag(*selection));
        page["selection"] = *selection;
    }
    return page;
}

Value read_cards_page(const Value& answer) {
    Value page = reduce(answer, kCardsPageKeys);
    read(parse_response_uuid(page["session"]));
    auto& cards = page["cards"];
    require(cards.is_array() && cards.size() <= kCardsPerPage);
    std::string previous;
    for (auto& entry : cards) {
        Value card = reduce(entry, kCardEntryKeys);
        auto id = read_id(card["id"]);
        require(previous.empty() || id > previous);
        previous = std::move(id);
        require(is_flag(card["existed"]) && is_flag(card["deleted"]) && is_flag(card["draft"]));
        require(is_null_or_short_text(card["preview"], 0, kPreviewTextLimit));
        if (!card["existed"].get<bool>()) {
            require(!card["deleted"].get<bool>() && !card["draft"].get<bool>() && card["preview"].is_null());
        }
        entry = std::move(card);
    }
    if (const auto& next = page["next"]; !next.is_null()) {
        read_id(next);
        require(cards.size() == kCardsPerPage && next == cards.back()["id"]);
    }
    return page;
}

Value read_current_state(const Value& value) {
    if (value.is_null()) return value;
    Value current = reduce(value, kCurrentStateKeys);
    read(parse_response_revision(current["revision"]));
    const auto generation = read(parse_optional_response_uuid(current["generation"]));
    require(is_flag(current["deleted"]) && is_flag(current["draft"]) && is_flag(current["ready"]));
    require(is_null_or_short_text(current["preview"], 0, kPreviewTextLimit));
    require(!current["draft"].get<bool>() || generation.has_value());
    return current;
}

Value read_selection_page(const Value& input, const Value& answer) {
    Value page = read_cards_page(answer);
    const auto& after = input["after"];
    const auto& named = input["card_ids"];
    const auto& sent = answer["cards"];
    for (std::size_t i = 0; i < page["cards"].size(); ++i) {
        auto& entry = page["cards"][i];
        const auto& id = entry["id"].get_ref<const std::string&>();
        if (!after.is_null()) require(id > after.get_ref<const std::string&>());
        if (!named.is_null()) require(std::ranges::find(named, entry["id"]) != named.end());
        entry["current"] = read_current_state(member(sent[i], "current"));
    }
    return page;
}

Value read_preview(const Value& answer) {
    Value preview = reduce(answer, kPreviewKeys);
    read(parse_response_uuid(preview["session"]));
    read_id(preview["card_id"]);
    require(is_flag(preview["existed"]) && is_flag(preview["deleted"]) && is_flag(preview["draft"]));
    const bool existed = preview["existed"].get<bool>();
    if (!existed) require(!preview["deleted"].get<bool>() && !preview["draft"].get<bool>());
    copy_custom_languages(answer, preview);
    check_history_card(preview, preview["card_id"], !existed);
    Value current = reduce(preview["current"], kPreviewCurrentKeys);
    copy_custom_languages(preview["current"], current);
    check_history_card(current, preview["card_id"], false);
    read(parse_response_revision(current["revision"]));
    read(parse_optional_response_uuid(current["generation"]));
    require(is_flag(current["deleted"]) && is_flag(current["draft"]));
    preview["current"] = std::move(current);
    return preview;
}

Value read_restored_card(const Value& value) {
    Value card = reduce(value, kRestoredCardKeys);
    read(parse_response_uuid(card["operation_id"]));
    read_id(card["card_id"]);
    require(is_flag(card["changed"]));
    read(parse_response_revision(card["revision"]));
    require(is_flag(card["deleted"]) && is_flag(card["draft"]));
    const auto generation = read(parse_optional_response_uuid(card["generation"]));
    const bool changed = card["changed"].get<bool>();
    const bool deleted = card["deleted"].get<bool>();
    require(changed || deleted);
    require(!(changed && !deleted && card["draft"].get<bool>() && !generation));
    return card;
}

// A restored card's revision: one past the base when the restore changed it, the base otherwise.
void require_restored_revision(const Value& card, const Value& base_revision) {
    const auto expected = base_revision.get<std::uint64_t>() + (card["changed"].get<bool>() ? 1 : 0);
    require(card["revision"].get<std::uint64_t>() == expected);
}

Value read_restore(const Value& input, const Value& answer) {
    Value card = read_restored_card(answer);
    require(card["card_id"] == input["card_id"] && card["operation_id"] == input["operation_id"]);
    require_restored_revision(card, input["base_revision"]);
    return card;
}

Value read_restore_selection(const Value& input, const Value& answer) {
    Value result = reduce(answer, kRestoreSelectionKeys);
    read(parse_response_uuid(result["operation_id"]));
    require(result["operation_id"] == input["operation_id"]);
    const auto& items = input["cards"];
    auto& cards = result["cards"];
    require(cards.is_array() && !cards.empty() && cards.size() <= kSessionCardLimit && cards.size() == items.size());
    std::map<std::string, const Value*> by_id;
    for (const auto& item : items) by_id.emplace(item["card_id"].get<std::string>(), &item);
    require(by_id.size() == items.size());
    std::set<std::string> seen;
    for (auto& entry : cards) {
        require(entry.is_object());
        entry["operation_id"] = result["operation_id"];
        Value card = read_restored_card(entry);
        const auto& id = card["card_id"].get_ref<const std::string&>();
        require(seen.insert(id).second);
        const auto item = by_id.find(id);
        require(item != by_id.end());
        require_restored_revision(card, (*item->second)["base_revision"]);
        const auto& base_generation = (*item->second)["base_generation"];
        if (!card["deleted"].get<bool>() && !base_generation.is_null()) require(card["generation"] == base_generation);
        card.erase("operation_id");
        entry = std::move(card);
    }
    return result;
}

Value read_trash_page(const Value& answer) {
    const auto& cards = member(answer, "cards");
    require(cards.is_array() && cards.size() <= kCardsPerPage);
    require(is_editor_role(member(answer, "role")));
    Value entries = Value::array();
    std::set<std::string> ids;
    for (const auto& entry : cards) {
        require(entry.is_object());
        require(ids.insert(read_id(member(entry, "id"))).second);
        require(is_short_text(member(entry, "preview"), 0, kPreviewTextLimit));
        require(is_null_or_count(member(entry, "deleted_at")));
        require(is_null_or_short_text(member(entry, "deleted_by"), 1, kChangedByLimit));
        read(parse_response_revision(member(entry, "revision")));
        read(parse_response_count(member(entry, "expires_at")));
        require(is_flag(member(entry, "draft")));
        entries.push_back(Value{{"id", entry["id"]},
                                {"revision", entry["revision"]},
                                {"preview", entry["preview"]},
                                {"deleted_at", entry["deleted_at"]},
                                {"expires_at", entry["expires_at"]},
                                {"deleted_by", entry["deleted_by"]},
                                {"draft", entry["draft"]}});
    }
    read(parse_revision_and_id(member(answer, "next")));
    const auto& usage = member(answer, "usage");
    require(usage.is_object());
    const auto& limits = member(answer, "limits");
    require(limits.is_object());
    Value page{{"cards", std::move(entries)},
               {"next", answer["next"]},
               {"role", answer["role"]},
               {"usage", Value::object()},
               {"limits", Value::object()}};
    for (const auto* key : {"cards", "bytes"}) {
        read(parse_response_count(member(usage, key)));
        page["usage"][key] = usage[key];
    }
    for (const auto* key : {"cards", "bytes", "retention_ms"}) {
        read(parse_response_revision(member(limits, key)));
        page["limits"][key] = limits[key];
    }
    return page;
}

Value read_trash_preview(const Value& answer) {
    const auto& card = member(answer, "card");
    require_card_size(card);
    require_preview_deck_loads(answer, card);
    Value preview{{"card", card},
                  {"revision", member(answer, "revision")},
                  {"format", answer["format"]},
                  {"language", answer["language"]},
                  {"draft", member(answer, "draft")}};
    read(parse_response_revision(preview["revision"]));
    require(is_flag(preview["draft"]));
    copy_custom_languages(answer, preview);
    return preview;
}

Value read_trash_selection(const Value& answer) {
    Value cards = read(parse_recovered_cards(member(answer, "cards"), true));
    const auto& earliest = member(answer, "earliest_expiry");
    const auto& latest = member(answer, "latest_expiry");
    const auto& more = member(answer, "more");
    require(is_null_or_count(earliest) && is_null_or_count(latest) && is_flag(more));
    if (cards.empty()) {
        require(earliest.is_null() && latest.is_null());
    } else {
        require(!earliest.is_null() && !latest.is_null() && latest.get<std::uint64_t>() >= earliest.get<std::uint64_t>());
    }
    require(!more.get<bool>() || cards.size() == kRecoveredCardLimit);
    return Value{{"cards", std::move(cards)}, {"earliest_expiry", earliest}, {"latest_expiry", latest}, {"more", more}};
}

// The deck the service holds after a restore or purge: the page gets its card ids in deck order.
Value read_changed_deck(const Value& answer) {
    const auto& deck = member(answer, "deck");
    require(deck.is_object());
    const auto text = json::to_text(deck);
    require(text.size() <= kDeckBytesLimit && fernwick_core::deck_file::read_deck_file(text).has_value());
    const auto& sharing = member(answer, "sharing");
    require(sharing.is_object() && is_editor_role(member(sharing, "role")));
    const auto& cards = member(deck, "cards");
    require(cards.is_array() && cards.size() <= kRecoveredCardLimit);
    const auto& revisions = member(answer, "card_revisions");
    require(revisions.is_object() && revisions.size() == cards.size());
    Value ids = Value::array();
    std::set<std::string> seen;
    for (const auto& card : cards) {
        require(card.is_object());
        auto id = read_id(member(card, "id"));
        read(parse_response_revision(member(revisions, id)));
        require(seen.insert(id).second);
        ids.push_back(std::move(id));
    }
    read(parse_response_revision(member(answer, "revision")));
    return Value{{"cards", std::move(ids)}, {"revision", answer["revision"]}};
}

Value with_context_pair(Value result, std::string_view remote, std::string_view context) {
    result["remote"] = std::string(remote);
    result["context"] = std::string(context);
    return result;
}

}  // namespace

Checked<std::optional<std::string>> parse_revision_and_id(const Value& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(answer_parse_error());
    const std::string_view text = value.get_ref<const std::string&>();
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 16) return std::unexpected(answer_parse_error());
    std::uint64_t number = 0;
    for (const char c : text.substr(0, colon)) {
        if (c < '0' || c > '9') return std::unexpected(answer_parse_error());
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > kLargestRevision || !fernwick_core::model::validate_id(text.substr(colon + 1))) {
        return std::unexpected(answer_parse_error());
    }
    return std::optional<std::string>(std::string(text));
}

Checked<Value> parse_recovered_cards(const Value& value, bool empty_allowed) {
    if (!value.is_array() || value.size() > kRecoveredCardLimit || (value.empty() && !empty_allowed)) {
        return std::unexpected(answer_parse_error());
    }
    Value cards = Value::array();
    std::set<std::string> seen;
    for (const auto& entry : value) {
        if (!entry.is_object() || entry.size() != 2 || !entry.contains("id") || !entry.contains("revision")) {
            return std::unexpected(answer_parse_error());
        }
        auto id = parse_response_id(entry["id"]);
        if (!id || !parse_response_revision(entry["revision"]) || !seen.insert(*id).second) {
            return std::unexpected(answer_parse_error());
        }
        cards.push_back(Value{{"id", entry["id"]}, {"revision", entry["revision"]}});
    }
    return cards;
}

Checked<Value> parse_history_page(std::uint8_t kind, std::string_view remote, std::string_view context,
                                  const Value& input, const Value& answer) {
    try {
        require_remote(answer, "remote", remote);
        Value result;
        switch (kind) {
            case history_read:
                result = read_sessions_page(answer);
                break;
            case history_cards:
                result = read_cards_page(answer);
                require(result["session"] == input["session_id"]);
                break;
            case history_selection:
                result = read_selection_page(input, answer);
                require(result["session"] == input["session_id"]);
                break;
            case history_preview:
                result = read_preview(answer);
                require(result["session"] == input["session_id"] && result["card_id"] == input["card_id"]);
                break;
            case history_restore:
                result = read_restore(input, answer);
                break;
            default:
                result = read_restore_selection(input, answer);
                break;
        }
        return with_context_pair(std::move(result), remote, context);
    } catch (const Refused&) {
        return std::unexpected(answer_parse_error());
    }
}

Checked<RecoveryAnswer> read_recovery_answer(std::uint8_t kind, std::string_view remote, std::string_view context,
                                             Value answer) {
    try {
        const bool changes_deck = kind == trash_restore || kind == trash_purge;
        require_remote(answer, changes_deck ? "id" : "remote", remote);
        Value result;
        switch (kind) {
            case trash_read:
                result = read_trash_page(answer);
                break;
            case trash_preview:
                result = read_trash_preview(answer);
                break;
            case trash_selection:
                result = read_trash_selection(answer);
                break;
            default:
                result = read_changed_deck(answer);
                break;
        }
        RecoveryAnswer read_answer{with_context_pair(std::move(result), remote, context), std::nullopt};
        if (changes_deck) read_answer.deck = std::move(answer);
        return read_answer;
    } catch (const Refused&) {
        return std::unexpected(answer_parse_error());
    }
}

}  // namespace fernwick::sharing
