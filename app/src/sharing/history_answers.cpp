// The checks of the service's answers to the history and trash actions. Every answer reaches the
// page (and, after a restore or purge, the library file), so each is read to the key: objects are
// reduced to the keys the page uses, and every value is read by its one reader. Every failed rule
// is the one incomplete-answer error.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/edit_role.hpp"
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
constexpr Keys<7> kTrashEntryKeys = {"id", "revision", "preview", "deleted_at", "expires_at", "deleted_by", "draft"};
constexpr Keys<5> kTrashPreviewKeys = {"card", "revision", "format", "language", "draft"};
constexpr Keys<2> kTrashUsageKeys = {"cards", "bytes"};
constexpr Keys<3> kTrashLimitKeys = {"cards", "bytes", "retention_ms"};

constexpr std::size_t kSessionsPerPage = 25;
constexpr std::size_t kCardsPerPage = 50;
constexpr std::size_t kSessionCardLimit = 1'000;
constexpr std::size_t kRecoveredCardLimit = 10'000;
constexpr std::size_t kPreviewTextLimit = 160;
constexpr std::size_t kChangedByLimit = 80;
constexpr std::size_t kCardBytesLimit = 65'536;
constexpr std::size_t kDeckBytesLimit = 8'388'608;

std::unexpected<CommandError> refused() { return std::unexpected(answer_parse_error()); }

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Value* find_member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_flag(const Value& value) { return value.is_boolean(); }
bool is_flag(const Value* value) { return value != nullptr && value->is_boolean(); }
bool is_id(const Value& value) { return parse_response_id(value).has_value(); }
bool is_revision(const Value& value) { return parse_response_revision(value).has_value(); }
bool is_count(const Value& value) { return parse_response_count(value).has_value(); }
bool is_uuid(const Value& value) { return parse_response_uuid(value).has_value(); }
bool is_null_or_count(const Value* value) { return value != nullptr && (value->is_null() || is_count(*value)); }

// A string of `least` to `most` characters (Unicode scalar values).
bool is_short_text(const Value& value, std::size_t least, std::size_t most) {
    if (!value.is_string()) return false;
    const auto length = scalars(value.get_ref<const std::string&>()).size();
    return length >= least && length <= most;
}

bool is_null_or_short_text(const Value& value, std::size_t least, std::size_t most) {
    return value.is_null() || is_short_text(value, least, most);
}

// Whether the one-card deck of a previewed version (`card` null for none) loads like a deck file.
bool preview_deck_loads(const Value& version, const Value& card) {
    const auto* language = find_member(version, "language");
    const auto* format = find_member(version, "format");
    if (language == nullptr || format == nullptr || !language->is_string() ||
        !fernwick_core::lang::parse_language_tag(language->get_ref<const std::string&>()).has_value()) {
        return false;
    }
    Value deck{{"format", *format},
               {"id", "preview"},
               {"title", "Preview"},
               {"language", *language},
               {"cards", card.is_null() ? Value::array() : Value::array({card})}};
    if (const auto* custom = find_member(version, "custom_languages")) deck["custom_languages"] = *custom;
    return fernwick_core::deck_file::read_deck_file(json::to_text(deck)).has_value();
}

// A card object of at most 64 KiB as compact JSON text.
bool is_card_within_size(const Value& card) {
    return card.is_object() && json::to_text(card).size() <= kCardBytesLimit;
}

// One version of a history card: its card (null when `may_be_absent`, else the card `card_id`),
// its language and a preview deck that loads.
bool check_history_card(const Value& version, const Value& card_id, bool may_be_absent) {
    const auto* card = find_member(version, "card");
    if (card == nullptr) return false;
    if (may_be_absent) {
        if (!card->is_null()) return false;
    } else {
        const auto* id = find_member(*card, "id");
        if (!is_card_within_size(*card) || id == nullptr || !is_id(*id) || *id != card_id) return false;
    }
    return preview_deck_loads(version, *card);
}

void copy_custom_languages(const Value& from, Value& to) {
    if (const auto* custom = find_member(from, "custom_languages")) to["custom_languages"] = *custom;
}

// One session entry, its id not among `ids` (then added to them).
Checked<Value> read_session(const Value& entry, std::set<std::string>& ids) {
    auto session = copy_response_fields(entry, kSessionKeys);
    if (!session) return session;
    auto& fields = *session;
    const auto id = parse_response_uuid(fields["id"]);
    if (!id || !ids.insert(*id).second) return refused();
    const auto started = parse_response_time(fields["started"]);
    const auto updated = parse_response_time(fields["updated"]);
    const auto expires_at = parse_response_time(fields["expires_at"]);
    if (!started || !updated || !expires_at || *updated < *started || *expires_at <= *updated) return refused();
    const auto& kind = fields["kind"];
    if (kind != "restore" && kind != "import" && kind != "edit") return refused();
    const auto cards = parse_response_count(fields["cards"]);
    if (!cards || *cards > kSessionCardLimit) return refused();
    if (!is_flag(fields["others"]) || !is_flag(fields["redacted"]) ||
        !is_null_or_short_text(fields["changed_by"], 1, kChangedByLimit)) {
        return refused();
    }
    return session;
}

Checked<Value> read_sessions_page(const Value& answer) {
    auto page = copy_response_fields(answer, kSessionsPageKeys);
    if (!page) return page;
    auto& sessions = (*page)["sessions"];
    if (!sessions.is_array() || sessions.size() > kSessionsPerPage) return refused();
    std::set<std::string> ids;
    for (auto& entry : sessions) {
        auto session = read_session(entry, ids);
        if (!session) return session;
        entry = std::move(*session);
    }
    const auto& next_value = (*page)["next"];
    const auto next = parse_optional_response_uuid(next_value);
    if (!next) return refused();
    if (*next && (sessions.size() != kSessionsPerPage || next_value != sessions.back()["id"])) return refused();

    auto usage = copy_response_fields((*page)["usage"], kHistoryUsageKeys);
    if (!usage) return usage;
    for (const auto* key : {"cards", "bytes", "sessions"}) {
        if (!is_count((*usage)[key])) return refused();
    }
    const auto& trimmed_at = (*usage)["trimmed_at"];
    if (!trimmed_at.is_null() && !parse_response_time(trimmed_at)) return refused();
    (*page)["usage"] = std::move(*usage);

    auto limits = copy_response_fields((*page)["limits"], kHistoryLimitKeys);
    if (!limits) return limits;
    for (const auto key : kHistoryLimitKeys) {
        if (!is_revision((*limits)[std::string(key)])) return refused();
    }
    (*page)["limits"] = std::move(*limits);

    if (const auto* selection = find_member(answer, "selection")) {
        if (!is_flag(*selection)) return refused();
        (*page)["selection"] = *selection;
    }
    return page;
}

// One entry of a cards page, its id after `previous` (then set to it).
Checked<Value> read_card_entry(const Value& entry, std::string& previous) {
    auto card = copy_response_fields(entry, kCardEntryKeys);
    if (!card) return card;
    auto& fields = *card;
    auto id = parse_response_id(fields["id"]);
    if (!id || (!previous.empty() && *id <= previous)) return refused();
    previous = std::move(*id);
    if (!is_flag(fields["existed"]) || !is_flag(fields["deleted"]) || !is_flag(fields["draft"]) ||
        !is_null_or_short_text(fields["preview"], 0, kPreviewTextLimit)) {
        return refused();
    }
    if (!fields["existed"].get<bool>() &&
        (fields["deleted"].get<bool>() || fields["draft"].get<bool>() || !fields["preview"].is_null())) {
        return refused();
    }
    return card;
}

Checked<Value> read_cards_page(const Value& answer) {
    auto page = copy_response_fields(answer, kCardsPageKeys);
    if (!page) return page;
    if (!is_uuid((*page)["session"])) return refused();
    auto& cards = (*page)["cards"];
    if (!cards.is_array() || cards.size() > kCardsPerPage) return refused();
    std::string previous;
    for (auto& entry : cards) {
        auto card = read_card_entry(entry, previous);
        if (!card) return card;
        entry = std::move(*card);
    }
    if (const auto& next = (*page)["next"]; !next.is_null()) {
        if (!is_id(next) || cards.size() != kCardsPerPage || next != cards.back()["id"]) return refused();
    }
    return page;
}

Checked<Value> read_current_state(const Value& value) {
    if (value.is_null()) return value;
    auto current = copy_response_fields(value, kCurrentStateKeys);
    if (!current) return current;
    auto& fields = *current;
    const auto generation = parse_optional_response_uuid(fields["generation"]);
    if (!is_revision(fields["revision"]) || !generation || !is_flag(fields["deleted"]) || !is_flag(fields["draft"]) ||
        !is_flag(fields["ready"]) || !is_null_or_short_text(fields["preview"], 0, kPreviewTextLimit)) {
        return refused();
    }
    if (fields["draft"].get<bool>() && !generation->has_value()) return refused();
    return current;
}

Checked<Value> read_selection_page(const Value& input, const Value& answer) {
    auto page = read_cards_page(answer);
    if (!page) return page;
    const auto& after = input["after"];
    const auto& named = input["card_ids"];
    const auto& sent = answer["cards"];
    auto& cards = (*page)["cards"];
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto& entry = cards[i];
        const auto& id = entry["id"].get_ref<const std::string&>();
        if (!after.is_null() && id <= after.get_ref<const std::string&>()) return refused();
        if (!named.is_null() && std::ranges::find(named, entry["id"]) == named.end()) return refused();
        const auto* current_value = find_member(sent[i], "current");
        if (current_value == nullptr) return refused();
        auto current = read_current_state(*current_value);
        if (!current) return current;
        entry["current"] = std::move(*current);
    }
    return page;
}

Checked<Value> read_preview(const Value& answer) {
    auto preview = copy_response_fields(answer, kPreviewKeys);
    if (!preview) return preview;
    auto& fields = *preview;
    if (!is_uuid(fields["session"]) || !is_id(fields["card_id"]) || !is_flag(fields["existed"]) ||
        !is_flag(fields["deleted"]) || !is_flag(fields["draft"])) {
        return refused();
    }
    const bool existed = fields["existed"].get<bool>();
    if (!existed && (fields["deleted"].get<bool>() || fields["draft"].get<bool>())) return refused();
    copy_custom_languages(answer, fields);
    if (!check_history_card(fields, fields["card_id"], !existed)) return refused();
    auto current = copy_response_fields(fields["current"], kPreviewCurrentKeys);
    if (!current) return current;
    copy_custom_languages(fields["current"], *current);
    if (!check_history_card(*current, fields["card_id"], false) || !is_revision((*current)["revision"]) ||
        !parse_optional_response_uuid((*current)["generation"]) || !is_flag((*current)["deleted"]) ||
        !is_flag((*current)["draft"])) {
        return refused();
    }
    fields["current"] = std::move(*current);
    return preview;
}

Checked<Value> read_restored_card(const Value& value) {
    auto card = copy_response_fields(value, kRestoredCardKeys);
    if (!card) return card;
    auto& fields = *card;
    const auto generation = parse_optional_response_uuid(fields["generation"]);
    if (!is_uuid(fields["operation_id"]) || !is_id(fields["card_id"]) || !is_flag(fields["changed"]) ||
        !is_revision(fields["revision"]) || !is_flag(fields["deleted"]) || !is_flag(fields["draft"]) || !generation) {
        return refused();
    }
    const bool changed = fields["changed"].get<bool>();
    const bool deleted = fields["deleted"].get<bool>();
    if (!changed && !deleted) return refused();
    if (changed && !deleted && fields["draft"].get<bool>() && !generation->has_value()) return refused();
    return card;
}

// Whether a restored card's revision is one past the base when the restore changed it, the base otherwise.
bool has_restored_revision(const Value& card, const Value& base_revision) {
    const auto expected = base_revision.get<std::uint64_t>() + (card["changed"].get<bool>() ? 1 : 0);
    return card["revision"].get<std::uint64_t>() == expected;
}

Checked<Value> read_restore(const Value& input, const Value& answer) {
    auto card = read_restored_card(answer);
    if (!card) return card;
    if ((*card)["card_id"] != input["card_id"] || (*card)["operation_id"] != input["operation_id"] ||
        !has_restored_revision(*card, input["base_revision"])) {
        return refused();
    }
    return card;
}

Checked<Value> read_restore_selection(const Value& input, const Value& answer) {
    auto result = copy_response_fields(answer, kRestoreSelectionKeys);
    if (!result) return result;
    const auto& operation_id = (*result)["operation_id"];
    if (!is_uuid(operation_id) || operation_id != input["operation_id"]) return refused();
    const auto& items = input["cards"];
    auto& cards = (*result)["cards"];
    if (!cards.is_array() || cards.empty() || cards.size() > kSessionCardLimit || cards.size() != items.size()) {
        return refused();
    }
    std::map<std::string, const Value*> by_id;
    for (const auto& item : items) by_id.emplace(item["card_id"].get<std::string>(), &item);
    if (by_id.size() != items.size()) return refused();
    std::set<std::string> seen;
    for (auto& entry : cards) {
        if (!entry.is_object()) return refused();
        entry["operation_id"] = operation_id;
        auto card = read_restored_card(entry);
        if (!card) return card;
        const auto& id = (*card)["card_id"].get_ref<const std::string&>();
        const auto item = by_id.find(id);
        if (!seen.insert(id).second || item == by_id.end() ||
            !has_restored_revision(*card, (*item->second)["base_revision"])) {
            return refused();
        }
        const auto& base_generation = (*item->second)["base_generation"];
        if (!(*card)["deleted"].get<bool>() && !base_generation.is_null() && (*card)["generation"] != base_generation) {
            return refused();
        }
        card->erase("operation_id");
        entry = std::move(*card);
    }
    return result;
}

// One trash entry, its id not among `ids` (then added to them).
Checked<Value> read_trash_entry(const Value& entry, std::set<std::string>& ids) {
    auto card = copy_response_fields(entry, kTrashEntryKeys);
    if (!card) return card;
    auto& fields = *card;
    const auto id = parse_response_id(fields["id"]);
    if (!id || !ids.insert(*id).second) return refused();
    if (!is_short_text(fields["preview"], 0, kPreviewTextLimit) || !is_null_or_count(&fields["deleted_at"]) ||
        !is_null_or_short_text(fields["deleted_by"], 1, kChangedByLimit) || !is_revision(fields["revision"]) ||
        !is_count(fields["expires_at"]) || !is_flag(fields["draft"])) {
        return refused();
    }
    return card;
}

Checked<Value> read_trash_page(const Value& answer) {
    const auto* cards = find_member(answer, "cards");
    if (cards == nullptr || !cards->is_array() || cards->size() > kCardsPerPage) return refused();
    if (!view_allows_editing(answer)) return refused();
    Value entries = Value::array();
    std::set<std::string> ids;
    for (const auto& entry : *cards) {
        auto card = read_trash_entry(entry, ids);
        if (!card) return card;
        entries.push_back(std::move(*card));
    }
    const auto* next = find_member(answer, "next");
    if (next == nullptr || !parse_revision_and_id(*next)) return refused();
    const auto* usage = find_member(answer, "usage");
    const auto* limits = find_member(answer, "limits");
    if (usage == nullptr || limits == nullptr) return refused();
    auto page_usage = copy_response_fields(*usage, kTrashUsageKeys);
    if (!page_usage) return page_usage;
    for (const auto key : kTrashUsageKeys) {
        if (!is_count((*page_usage)[std::string(key)])) return refused();
    }
    auto page_limits = copy_response_fields(*limits, kTrashLimitKeys);
    if (!page_limits) return page_limits;
    for (const auto key : kTrashLimitKeys) {
        if (!is_revision((*page_limits)[std::string(key)])) return refused();
    }
    return Value{{"cards", std::move(entries)},
                 {"next", *next},
                 {"role", answer.at("role")},
                 {"usage", std::move(*page_usage)},
                 {"limits", std::move(*page_limits)}};
}

Checked<Value> read_trash_preview(const Value& answer) {
    const auto* card = find_member(answer, "card");
    if (card == nullptr || !is_card_within_size(*card) || !preview_deck_loads(answer, *card)) return refused();
    auto preview = copy_response_fields(answer, kTrashPreviewKeys);
    if (!preview) return preview;
    if (!is_revision((*preview)["revision"]) || !is_flag((*preview)["draft"])) return refused();
    copy_custom_languages(answer, *preview);
    return preview;
}

Checked<Value> read_trash_selection(const Value& answer) {
    const auto* listed = find_member(answer, "cards");
    if (listed == nullptr) return refused();
    auto cards = parse_recovered_cards(*listed, true);
    if (!cards) return cards;
    const auto* earliest = find_member(answer, "earliest_expiry");
    const auto* latest = find_member(answer, "latest_expiry");
    const auto* more = find_member(answer, "more");
    if (!is_null_or_count(earliest) || !is_null_or_count(latest) || !is_flag(more)) return refused();
    if (cards->empty()) {
        if (!earliest->is_null() || !latest->is_null()) return refused();
    } else if (earliest->is_null() || latest->is_null() ||
               latest->get<std::uint64_t>() < earliest->get<std::uint64_t>()) {
        return refused();
    }
    if (more->get<bool>() && cards->size() != kRecoveredCardLimit) return refused();
    return Value{{"cards", std::move(*cards)}, {"earliest_expiry", *earliest}, {"latest_expiry", *latest}, {"more", *more}};
}

// The deck the service holds after a restore or purge: the page gets its card ids in deck order.
Checked<Value> read_changed_deck(const Value& answer) {
    const auto* deck = find_member(answer, "deck");
    if (deck == nullptr || !deck->is_object()) return refused();
    const auto text = json::to_text(*deck);
    if (text.size() > kDeckBytesLimit || !fernwick_core::deck_file::read_deck_file(text)) return refused();
    const auto* sharing = find_member(answer, "sharing");
    if (sharing == nullptr || !view_allows_editing(*sharing)) return refused();
    const auto* cards = find_member(*deck, "cards");
    if (cards == nullptr || !cards->is_array() || cards->size() > kRecoveredCardLimit) return refused();
    const auto* revisions = find_member(answer, "card_revisions");
    if (revisions == nullptr || !revisions->is_object() || revisions->size() != cards->size()) return refused();
    Value ids = Value::array();
    std::set<std::string> seen;
    for (const auto& card : *cards) {
        const auto* card_id = find_member(card, "id");
        if (card_id == nullptr) return refused();
        auto id = parse_response_id(*card_id);
        if (!id) return refused();
        const auto* revision = find_member(*revisions, *id);
        if (revision == nullptr || !is_revision(*revision) || !seen.insert(*id).second) return refused();
        ids.push_back(std::move(*id));
    }
    const auto* revision = find_member(answer, "revision");
    if (revision == nullptr || !is_revision(*revision)) return refused();
    return Value{{"cards", std::move(ids)}, {"revision", *revision}};
}

Value with_context_pair(Value result, std::string_view remote, std::string_view context) {
    result["remote"] = std::string(remote);
    result["context"] = std::string(context);
    return result;
}

// The history answer of `kind`, before the context pair is added.
Checked<Value> read_history_answer(std::uint8_t kind, const Value& input, const Value& answer) {
    switch (kind) {
        case history_read:
            return read_sessions_page(answer);
        case history_cards: {
            auto page = read_cards_page(answer);
            if (page && (*page)["session"] != input["session_id"]) return refused();
            return page;
        }
        case history_selection: {
            auto page = read_selection_page(input, answer);
            if (page && (*page)["session"] != input["session_id"]) return refused();
            return page;
        }
        case history_preview: {
            auto preview = read_preview(answer);
            if (preview && ((*preview)["session"] != input["session_id"] || (*preview)["card_id"] != input["card_id"])) {
                return refused();
            }
            return preview;
        }
        case history_restore:
            return read_restore(input, answer);
        default:
            return read_restore_selection(input, answer);
    }
}

// The trash answer of `kind`, before the context pair is added.
Checked<Value> read_trash_answer(std::uint8_t kind, const Value& answer) {
    switch (kind) {
        case trash_read:
            return read_trash_page(answer);
        case trash_preview:
            return read_trash_preview(answer);
        case trash_selection:
            return read_trash_selection(answer);
        default:
            return read_changed_deck(answer);
    }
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
    if (!is_text_equal(answer, "remote", remote)) return refused();
    auto result = read_history_answer(kind, input, answer);
    if (!result) return result;
    return with_context_pair(std::move(*result), remote, context);
}

Checked<RecoveryAnswer> read_recovery_answer(std::uint8_t kind, std::string_view remote, std::string_view context,
                                             Value answer) {
    const bool changes_deck = kind == trash_restore || kind == trash_purge;
    if (!is_text_equal(answer, changes_deck ? "id" : "remote", remote)) return refused();
    auto result = read_trash_answer(kind, answer);
    if (!result) return std::unexpected(std::move(result.error()));
    RecoveryAnswer read_answer{with_context_pair(std::move(*result), remote, context), std::nullopt};
    if (changes_deck) read_answer.deck = std::move(answer);
    return read_answer;
}

}  // namespace fernwick::sharing
