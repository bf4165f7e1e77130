// The fixed records in which the sharing API answers some deck requests, and their readers.
//
// - Study links: `State` (read, publish, reset, stop), `Prepared` (prepare), `MemberReview` with
//   its `LinkMember` entries (members) and `RemovalReceipt` (remove members); `State` and
//   `Prepared` carry the deck `Preview`.
// - Applying reviewed edits: `IssuedReview` (review-admit, sync-admit).
// - File reviews: `Wire`, the shared deck with its card maps (`Active` with `Live` inside, and the
//   deleted cards) and the deck document kept as its exact JSON text.
//
// Reading rules shared by all of them: a record is a JSON object or an array of its fields'
// values in declaration order (exactly as many; `State` may leave out its last one). Keys match
// byte for byte; a record's key given twice, or a required key missing, fails. Strict records fail
// on a key they do not define, lenient ones (`Wire`, `Active`, `Live`) skip it with its value.
// Unsigned integers are JSON numbers without fraction or exponent from 0 to 2^64-1. Containers
// nest at most 127 levels. A whole answer is first checked as one JSON value with only white space
// around it, then read straight from its text; no general JSON tree is built. A failure keeps
// nothing of the record; its wording reaches nobody (the pipeline answers its own message).
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::account {

// The most entries each card map of a `Wire` holds.
inline constexpr std::size_t kActiveCardLimit = 10'000;
inline constexpr std::size_t kDeletedCardLimit = 20'000;

enum class MemberRole : std::uint8_t { owner, edit, study };

// What a study link shows of its deck.
struct Preview {
    std::string owner;
    fernwick_core::text::Text title;
    std::optional<fernwick_core::text::Text> description;
    std::uint32_t format = 0;
    fernwick_core::lang::Lang language;
    std::optional<fernwick_core::lang::CustomLanguages> custom_languages;
    std::vector<fernwick_core::lang::Lang> languages;
    std::uint64_t count = 0;
    std::vector<fernwick_core::model::Card> cards;
};

struct Prepared {
    std::uint64_t source_revision = 0;
    std::string preview_hash;
    Preview preview;
};

struct State {
    std::uint64_t revision = 0;
    bool enabled = false;
    std::optional<std::string> url;
    std::optional<Preview> preview;
    std::optional<std::uint64_t> applied_revision;
};

struct RemovalReceipt {
    std::string operation_id;
    std::uint64_t revision = 0;
    std::vector<std::string> removed;
    std::vector<std::string> kept;
};

// The service's admission of a reviewed change set: the operation id to apply it under.
struct IssuedReview {
    std::string operation_id;
    std::uint64_t expires_at = 0;
};

struct LinkMember {
    std::string user;
    std::string grant;
    std::string name;
    std::string role;  // any text; the study-link action checks it
    bool independent = false;
};

struct MemberReview {
    std::uint64_t revision = 0;
    std::vector<LinkMember> members;
};

struct Live {
    std::string generation;
    std::uint64_t revision = 0;
    bool draft = false;
    bool operator==(const Live&) const = default;
};

struct Active {
    std::uint64_t revision = 0;
    std::optional<Live> live;
    bool operator==(const Active&) const = default;
};

struct Wire {
    std::uint64_t revision = 0;
    MemberRole role = MemberRole::study;
    std::map<fernwick_core::model::Id, Active> active;
    std::map<fernwick_core::model::Id, std::uint64_t> deleted;
    std::string deck;  // the exact JSON text of the deck value
};

// Readers of one value of a text the caller is part-way through; each leaves the reader just
// after its value. A failure is a reading failure of the whole answer.
fernwick_core::json::Result<Preview> preview_from_text(fernwick_core::json::Reader& reader);
// Null gives none; anything else is read as a Preview.
fernwick_core::json::Result<std::optional<Preview>> optional_preview_from_text(fernwick_core::json::Reader& reader);
fernwick_core::json::Result<std::vector<LinkMember>> link_members_from_text(fernwick_core::json::Reader& reader);
// Null gives none; anything else is read as a Live.
fernwick_core::json::Result<std::optional<Live>> live_from_text(fernwick_core::json::Reader& reader);
// The `active` and `deleted` maps: an object keyed by card id, ordered by id, bounded.
fernwick_core::json::Result<std::map<fernwick_core::model::Id, Active>> active_cards_from_text(
    fernwick_core::json::Reader& reader);
fernwick_core::json::Result<std::map<fernwick_core::model::Id, std::uint64_t>> card_states_from_text(
    fernwick_core::json::Reader& reader);
// "owner", "edit" or "study", or an object whose one key is one of them with null.
fernwick_core::json::Result<MemberRole> member_role_from_text(fernwick_core::json::Reader& reader);

// Whole answer bodies: one JSON value, only white space around it.
fernwick_core::json::Result<Prepared> read_prepared(std::string_view body);
fernwick_core::json::Result<State> read_state(std::string_view body);
fernwick_core::json::Result<RemovalReceipt> read_removal_receipt(std::string_view body);
fernwick_core::json::Result<MemberReview> read_member_review(std::string_view body);
fernwick_core::json::Result<IssuedReview> read_issued_review(std::string_view body);
fernwick_core::json::Result<Wire> read_wire(std::string_view body);

// How the pipeline reads a 2xx answer as the record a caller chose.
template <class T>
struct AnswerRecord;
template <>
struct AnswerRecord<Prepared> {
    static auto read(std::string_view body) { return read_prepared(body); }
};
template <>
struct AnswerRecord<State> {
    static auto read(std::string_view body) { return read_state(body); }
};
template <>
struct AnswerRecord<RemovalReceipt> {
    static auto read(std::string_view body) { return read_removal_receipt(body); }
};
template <>
struct AnswerRecord<MemberReview> {
    static auto read(std::string_view body) { return read_member_review(body); }
};
template <>
struct AnswerRecord<IssuedReview> {
    static auto read(std::string_view body) { return read_issued_review(body); }
};
template <>
struct AnswerRecord<Wire> {
    static auto read(std::string_view body) { return read_wire(body); }
};

}  // namespace fernwick::account
