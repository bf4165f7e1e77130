/*
 * Turns the JSON bodies of sharing answers into typed records. Each `read_...` function taking a
 * body hands it to `read_body` with a `read_record` call, and a field table there names each
 * member, the function that reads its value and the place it is stored. Tables nest by calling the
 * `..._from_text` functions, so a preview, a member list or a card map is read in place by the
 * same reader. Failures travel upwards as `json::Error` values. No state is kept between calls,
 * and the deck document alone stays unparsed text.
 */
#include "fernwick/account/sharing_answers.hpp"

#include <array>

#include "fernwick/card_records.hpp"
#include "fernwick/json_records.hpp"
#include "fernwick_core/deck_json.hpp"

namespace fernwick::account {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;
using fernwick_core::model::Id;
using namespace json_records;

namespace {

// The order is part of the meaning: `member_role_from_text` casts the index of a name straight to
// `MemberRole`, so "study" becomes the enumerator with value 2. Reordering either side alone would
// silently change roles.
constexpr std::array<std::string_view, 3> kRoleNames = {"owner", "edit", "study"};
// Shared by three refusals in `card_map`: too many entries, an id that does not validate, and an
// id seen before.
constexpr std::string_view kCardStateFault = "invalid or repeated card state";

// --- Preview and link members -------------------------------------------------------------------

json::Result<std::optional<fernwick_core::text::Text>> optional_text(json::Reader& reader) {
    // The null test has to come first, since the text reader expects a value. A failed test is an
    // error of its own and is kept apart from "not null".
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    // An explicit null is a success holding an empty optional, not an error.
    if (*null) return std::optional<fernwick_core::text::Text>{};
    auto text = deck_json::text_from_text(reader);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<fernwick_core::text::Text>(std::move(*text));
}

json::Result<std::optional<fernwick_core::lang::CustomLanguages>> optional_custom_languages(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<fernwick_core::lang::CustomLanguages>{};
    auto languages = deck_json::custom_languages_from_text(reader);
    if (!languages) return std::unexpected(std::move(languages.error()));
    return std::optional<fernwick_core::lang::CustomLanguages>(std::move(*languages));
}

// Each entry pairs a JSON name with a captureless lambda, which is what lets the whole table be
// `constexpr`. A new member needs both an entry here and the array size raised. The description
// and the custom languages accept null through the optional readers above; a null title goes to
// the plain text reader instead.
constexpr std::array<Field<Preview>, 9> kPreviewFields = {{
    {"owner", true, [](json::Reader& r, Preview& p) { return store(read_text(r), p.owner); }},
    {"title", true, [](json::Reader& r, Preview& p) { return store(deck_json::text_from_text(r), p.title); }},
    {"description", true, [](json::Reader& r, Preview& p) { return store(optional_text(r), p.description); }},
    {"format", true, [](json::Reader& r, Preview& p) { return store(read_u32(r), p.format); }},
    {"language", true, [](json::Reader& r, Preview& p) { return store(deck_json::lang_from_text(r), p.language); }},
    {"custom_languages", false,
     [](json::Reader& r, Preview& p) { return store(optional_custom_languages(r), p.custom_languages); }},
    {"languages", true,
     [](json::Reader& r, Preview& p) { return store(deck_json::language_list_from_text(r), p.languages); }},
    {"count", true, [](json::Reader& r, Preview& p) { return store(read_u64(r), p.count); }},
    {"cards", true, [](json::Reader& r, Preview& p) { return store(cards_from_text(r), p.cards); }},
}};

// The role stays plain text here, so a name outside `kRoleNames` does not fail the member list.
// The role in `Wire` is stricter and goes through `member_role_from_text`.
constexpr std::array<Field<LinkMember>, 5> kLinkMemberFields = {{
    {"user", true, [](json::Reader& r, LinkMember& m) { return store(read_text(r), m.user); }},
    {"grant", true, [](json::Reader& r, LinkMember& m) { return store(read_text(r), m.grant); }},
    {"name", true, [](json::Reader& r, LinkMember& m) { return store(read_text(r), m.name); }},
    {"role", true, [](json::Reader& r, LinkMember& m) { return store(read_text(r), m.role); }},
    {"independent", true, [](json::Reader& r, LinkMember& m) { return store(r.read_bool("a boolean"), m.independent); }},
}};

// --- Records of the answers ---------------------------------------------------------------------

constexpr std::array<Field<Prepared>, 3> kPreparedFields = {{
    {"source_revision", true, [](json::Reader& r, Prepared& p) { return store(read_u64(r), p.source_revision); }},
    {"preview_hash", true, [](json::Reader& r, Prepared& p) { return store(read_text(r), p.preview_hash); }},
    {"preview", true, [](json::Reader& r, Prepared& p) { return store(preview_from_text(r), p.preview); }},
}};


// A null preview is accepted here through `optional_preview_from_text`, whereas the table for
// `Prepared` calls `preview_from_text` and so needs a real one.
constexpr std::array<Field<State>, 5> kStateFields = {{
    {"revision", true, [](json::Reader& r, State& s) { return store(read_u64(r), s.revision); }},
    {"enabled", true, [](json::Reader& r, State& s) { return store(r.read_bool("a boolean"), s.enabled); }},
    {"url", true, [](json::Reader& r, State& s) { return store(optional_string(r), s.url); }},
    {"preview", true, [](json::Reader& r, State& s) { return store(optional_preview_from_text(r), s.preview); }},
    {"applied_revision", false, [](json::Reader& r, State& s) { return store(optional_u64(r), s.applied_revision); }},
}};

constexpr std::array<Field<RemovalReceipt>, 4> kRemovalFields = {{
    {"operation_id", true, [](json::Reader& r, RemovalReceipt& x) { return store(read_text(r), x.operation_id); }},
    {"revision", true, [](json::Reader& r, RemovalReceipt& x) { return store(read_u64(r), x.revision); }},
    {"removed", true, [](json::Reader& r, RemovalReceipt& x) { return store(read_text_list(r), x.removed); }},
    {"kept", true, [](json::Reader& r, RemovalReceipt& x) { return store(read_text_list(r), x.kept); }},
}};

constexpr std::array<Field<IssuedReview>, 2> kIssuedReviewFields = {{
    {"operation_id", true, [](json::Reader& r, IssuedReview& x) { return store(read_text(r), x.operation_id); }},
    {"expires_at", true, [](json::Reader& r, IssuedReview& x) { return store(read_u64(r), x.expires_at); }},
}};

// The members are read by `link_members_from_text`, so one malformed member fails the whole review
// rather than being left out.
constexpr std::array<Field<MemberReview>, 2> kMemberReviewFields = {{
    {"revision", true, [](json::Reader& r, MemberReview& m) { return store(read_u64(r), m.revision); }},
    {"members", true, [](json::Reader& r, MemberReview& m) { return store(link_members_from_text(r), m.members); }},
}};

constexpr std::array<Field<Live>, 3> kLiveFields = {{
    {"generation", true, [](json::Reader& r, Live& l) { return store(read_text(r), l.generation); }},
    {"revision", true, [](json::Reader& r, Live& l) { return store(read_u64(r), l.revision); }},
    {"draft", true, [](json::Reader& r, Live& l) { return store(r.read_bool("a boolean"), l.draft); }},
}};

// The live part may be null, which gives an entry with an empty optional. That differs from a card
// whose id is absent from the map altogether.
constexpr std::array<Field<Active>, 2> kActiveFields = {{
    {"revision", true, [](json::Reader& r, Active& a) { return store(read_u64(r), a.revision); }},
    {"live", true, [](json::Reader& r, Active& a) { return store(live_from_text(r), a.live); }},
}};

// The deck document: any one value, kept as the exact text the answer holds for it.
json::Result<std::string> raw_value(json::Reader& reader) {
    // An exhausted input is reported here as a cut-off value, before an offset is taken.
    if (!reader.peek()) return std::unexpected(reader.error_here(json::Syntax::eof_while_parsing_value));
    // The offset is taken before the skip and compared with the one after it, so the slice covers
    // just what `skip_value` moved past, with its inner spacing and member order as received.
    const auto start = reader.offset();
    if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
    // The slice is copied into a string of its own, so the deck text does not depend on the body
    // staying alive.
    return std::string(reader.text().substr(start, reader.offset() - start));
}

// The two card maps are bounded separately, active cards by `kActiveCardLimit` and deleted ones by
// `kDeletedCardLimit`. Neither reader looks at the other map, so an id present in both is not
// noticed at this level.
constexpr std::array<Field<Wire>, 5> kWireFields = {{
    {"revision", true, [](json::Reader& r, Wire& w) { return store(read_u64(r), w.revision); }},
    {"role", true, [](json::Reader& r, Wire& w) { return store(member_role_from_text(r), w.role); }},
    {"active", true, [](json::Reader& r, Wire& w) { return store(active_cards_from_text(r), w.active); }},
    {"deleted", true, [](json::Reader& r, Wire& w) { return store(card_states_from_text(r), w.deleted); }},
    {"deck", true, [](json::Reader& r, Wire& w) { return store(raw_value(r), w.deck); }},
}};

// A card map: an object keyed by card ids, each id once, at most `limit` entries; an entry is
// refused before its value is read once the map is full.
template <class V>
json::Result<std::map<Id, V>> card_map(json::Reader& reader, std::size_t limit, json::Result<V> (*read)(json::Reader&)) {
    // Checked before entering, so an array or a string is reported as a wrong type instead of
    // failing later as a bad key.
    if (reader.peek() != '{') return std::unexpected(reader.invalid_type_here("a map"));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    std::map<Id, V> cards;
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        // An empty key means that the object has no further entries; `end_object` below then
        // consumes its end. An empty object therefore gives an empty map.
        if (!*key) break;
        // Tested only once another key has been found, so exactly `limit` entries pass. With a
        // limit of 2, the third key is refused, even when it repeats an earlier one.
        if (cards.size() >= limit) return std::unexpected(reader.fix_position(json::Error::data(std::string(kCardStateFault))));
        auto id = fernwick_core::model::validate_id(**key);
        // The comparison uses the validated id and comes before the value is read. Without it, a
        // repeated id would be dropped quietly by the map insertion below.
        if (!id || cards.contains(*id)) {
            return std::unexpected(reader.fix_position(json::Error::data(std::string(kCardStateFault))));
        }
        if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
        auto value = read(reader);
        if (!value) return std::unexpected(std::move(value.error()));
        // The end is only a hint: ids arriving in ascending order are inserted cheaply, and others
        // still land in their sorted place. The key is known to be new, so the insertion takes
        // effect.
        cards.emplace_hint(cards.end(), std::move(*id), std::move(*value));
    }
    if (auto end = reader.end_object(); !end) return std::unexpected(std::move(end.error()));
    return cards;
}

// Gives the record reader the plain function form that `card_map` takes as its `read` pointer; the
// field table and record name are fixed here.
json::Result<Active> read_active(json::Reader& reader) {
    return read_record(reader, "struct Active", kActiveFields, false);
}

}  // namespace

json::Result<Preview> preview_from_text(json::Reader& reader) {
    return read_record(reader, "struct Preview", kPreviewFields, true);
}

json::Result<std::optional<Preview>> optional_preview_from_text(json::Reader& reader) {
    // Null is consumed here, so `preview_from_text` is reached only when there is a value to read.
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<Preview>{};
    auto preview = preview_from_text(reader);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return std::optional<Preview>(std::move(*preview));
}

json::Result<std::vector<LinkMember>> link_members_from_text(json::Reader& reader) {
    return read_list(reader, [](json::Reader& r) { return read_record(r, "struct LinkMember", kLinkMemberFields, true); });
}

json::Result<std::optional<Live>> live_from_text(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<Live>{};
    auto live = read_record(reader, "struct Live", kLiveFields, false);
    if (!live) return std::unexpected(std::move(live.error()));
    return std::optional<Live>(std::move(*live));
}

json::Result<std::map<Id, Active>> active_cards_from_text(json::Reader& reader) {
    // The value type is spelled out so that the template can match the function pointer; the limit
    // is the active one, not the one for deleted cards.
    return card_map<Active>(reader, kActiveCardLimit, read_active);
}

json::Result<std::map<Id, std::uint64_t>> card_states_from_text(json::Reader& reader) {
    // Each value is a bare number, so `read_u64` serves directly as the entry reader and no record
    // table is needed.
    return card_map<std::uint64_t>(reader, kDeletedCardLimit, read_u64);
}

json::Result<MemberRole> member_role_from_text(json::Reader& reader) {
    // Both accepted forms end here, so they share one list of names and one error for an unknown
    // name. The match is exact, including letter case.
    const auto pick = [&reader](std::string_view name) -> json::Result<MemberRole> {
        for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
            if (kRoleNames[i] == name) return static_cast<MemberRole>(i);
        }
        return std::unexpected(reader.fix_position(json::unknown_variant(name, kRoleNames)));
    };
    const auto c = reader.peek();
    // The plain form: "edit" is found at index 1 and returned as that enumerator.
    if (c == '"') {
        auto text = reader.read_string_token();
        if (!text) return std::unexpected(std::move(text.error()));
        return pick(*text);
    }
    if (c != '{') return std::unexpected(reader.invalid_type_here("string or map"));
    // The one-key object form: {"study": null}.
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    // Covers both wrong counts: an empty object, and one with a second key such as {"study": null,
    // "edit": null}.
    const auto single_key = [&reader] {
        return std::unexpected(reader.fix_position(json::invalid_value("map", "map with a single key")));
    };
    bool first = true;
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return single_key();
    // The name is judged before its value is read, so an unknown role is reported as such even
    // when the value after it is wrong too.
    auto role = pick(**key);
    if (!role) return role;
    if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    // The value carries no information and must be null; {"study": true} is refused although the
    // name is known.
    if (!*null) return std::unexpected(reader.invalid_type_here("unit"));
    // `first` is passed on from the earlier call, not reset, because this key would follow a
    // member and not the opening brace.
    auto more = reader.next_key(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return single_key();
    if (auto end = reader.end_object(); !end) return std::unexpected(std::move(end.error()));
    return role;
}

json::Result<Prepared> read_prepared(std::string_view body) {
    return read_body<Prepared>(body, [](json::Reader& r) { return read_record(r, "struct Prepared", kPreparedFields, true); });
}

json::Result<State> read_state(std::string_view body) {
    // The url and the preview can come back empty from a valid body, so callers have to test both
    // before use.
    return read_body<State>(body, [](json::Reader& r) { return read_record(r, "struct State", kStateFields, true, 4); });
}

json::Result<RemovalReceipt> read_removal_receipt(std::string_view body) {
    return read_body<RemovalReceipt>(
        body, [](json::Reader& r) { return read_record(r, "struct RemovalReceipt", kRemovalFields, true); });
}

json::Result<IssuedReview> read_issued_review(std::string_view body) {
    return read_body<IssuedReview>(
        body, [](json::Reader& r) { return read_record(r, "struct IssuedReview", kIssuedReviewFields, true); });
}

json::Result<MemberReview> read_member_review(std::string_view body) {
    return read_body<MemberReview>(
        body, [](json::Reader& r) { return read_record(r, "struct MemberReview", kMemberReviewFields, true); });
}

json::Result<Wire> read_wire(std::string_view body) {
    // The one answer here that holds a deck. Its role and card maps are checked while reading, but
    // the deck text has only been skipped over, so it still has to be parsed by whoever uses it.
    return read_body<Wire>(body, [](json::Reader& r) { return read_record(r, "struct Wire", kWireFields, false); });
}

}  // namespace fernwick::account
