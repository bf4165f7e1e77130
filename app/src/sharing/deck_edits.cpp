/*
 * Reads and saves three parts of a shared deck: its title and description, its card order, and its
 * languages. edit_shared_deck drives both: it builds the context key, writes a body for a save,
 * confirms the replica and calls the service. A read answer goes straight to
 * check_deck_edit_answer; a save answer has another shape and is first reduced to that of a read,
 * so both pass the same checks. A save then ends in refresh_after_deck_edit, which gets the raw
 * answer and the checked result.
 */
#include "fernwick/sharing/deck_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace deck_json = fernwick_core::deck_json;
namespace lang = fernwick_core::lang;

namespace {

using Request = std::shared_ptr<SharingRequest>;

// One row per kind. It gives the last part of the request path, the set of members a save may hold
// and the order in which they are written.
struct KindSpec {
    std::string_view segment;
    std::string_view revision;               // the member naming the state a save starts from
    std::vector<std::string_view> further;   // sent after it, in this order
};

const KindSpec& kind_spec(DeckEditKind kind) {
    static const std::array<KindSpec, 3> kSpecs = {{
        {"metadata", "base_revision", {"title", "description"}},
        {"order", "base_revision", {"card_id", "before"}},
        {"languages", "base", {"language", "answer_languages", "purpose", "custom_languages"}},
    }};
    // The kind's numeric value is the row number, so the rows must stay in the order of
    // DeckEditKind. The table is static, so the returned reference stays valid.
    return kSpecs[static_cast<std::size_t>(kind)];
}

constexpr std::size_t kLargestCardOrder = 10'000;

CommandError operation_identity_error() { return CommandError("invalid", "Invalid operation identity."); }

// A deck text after NFC: not empty and at most 2000 characters.
bool is_deck_text(const json::Value& value) {
    if (!value.is_string()) return false;
    // The normalized copy serves the test alone; the value itself travels on as it was. An "e"
    // followed by U+0301 becomes one code point here, so the form of typing doesn't use up the
    // limit.
    const auto normalized = fernwick_core::text::normalize_nfc(value.get_ref<const std::string&>());
    return !normalized.empty() &&
           fernwick_core::text::count_characters(normalized) <= fernwick_core::text::max_text_characters;
}

json::Value custom_languages_value(const lang::CustomLanguages& languages) {
    // Starts as an object, so a deck without custom languages gives {} and not null, which
    // check_languages would refuse.
    json::Value out = json::Value::object();
    for (const auto& [id, definition] : languages) out[id.str()] = deck_json::definition_to_value(definition);
    return out;
}

// The save's input checked in order, written as the request body: `operation_id`, the revision
// member, then the kind's further members, each value as the page sent it.
Checked<std::string> save_body(const json::Value& input, DeckEditKind kind, std::string_view remote,
                               std::string_view context) {
    // The page returns the context it got with its read. If the session generation or the replica
    // has changed since, the key differs and the user is told to reopen the deck before other
    // members are looked at.
    if (!input.is_object() || !is_text_equal(input, "remote", remote) || !is_text_equal(input, "context", context)) {
        return std::unexpected(reopen_deck_error());
    }
    const auto& spec = kind_spec(kind);
    // An unknown member is refused and not dropped. The revision name depends on the kind, so
    // "base" is an error in a metadata save and "base_revision" in a languages save.
    for (const auto& [key, value] : input.items()) {
        const bool allowed = key == "remote" || key == "context" || key == "operation_id" || key == spec.revision ||
                             std::ranges::find(spec.further, key) != spec.further.end();
        if (!allowed) return std::unexpected(deck_edit_error());
    }
    // Kept as a local because operation_text below refers into it.
    const auto operation = member_or_null(input, "operation_id");
    if (!operation.is_string()) return std::unexpected(deck_edit_error());
    const auto& operation_text = operation.get_ref<const std::string&>();
    const auto uuid = fernwick_core::uuid::Uuid::parse(operation_text);
    // Parsing alone isn't enough: the text must equal the UUID's own hyphenated form, so that one
    // operation has one spelling.
    if (!uuid || uuid->hyphenated() != operation_text) return std::unexpected(operation_identity_error());

    const auto revision = member_or_null(input, spec.revision);
    // A languages save starts from a digest of 64 hex digits, the other two from a number of at
    // least 1.
    const bool revision_ok = kind == DeckEditKind::languages ? parse_hex_digest(revision).has_value()
                                                             : parse_response_revision(revision).has_value();
    if (!revision_ok) return std::unexpected(deck_edit_error());
    for (const auto key : spec.further) {
        // Tests presence and not value, so a null such as "description": null is accepted while
        // leaving the member out is an error.
        if (!input.contains(key)) return std::unexpected(deck_edit_error());
    }
    if (kind == DeckEditKind::order) {
        const auto before = member_or_null(input, "before");
        // `before` may be null, but `card_id` must be a valid id.
        if (!parse_response_id(input["card_id"]) || (!before.is_null() && !parse_response_id(before))) {
            return std::unexpected(deck_edit_error());
        }
    }

    // Written by hand to fix the order of the members, for example
    // {"operation_id":"...","base_revision":4,"title":"A","description":null}. `remote` and
    // `context` serve the check above and are not sent in the body.
    std::string body = "{";
    const auto append = [&](std::string_view key) {
        // A size of 1 means that only the opening brace is there, so the first member gets no
        // comma.
        if (body.size() > 1) body += ',';
        json::append_escaped_string(body, key);
        body += ':';
        body += json::to_text(input[std::string(key)]);
    };
    append("operation_id");
    append(spec.revision);
    for (const auto key : spec.further) append(key);
    body += '}';
    return body;
}

// A save's answer reduced to the members of a read answer (a missing member as null).
Checked<json::Value> reduce_save_answer(DeckEditKind kind, std::string_view remote, const json::Value& answer) {
    // Missing members become null here without an error; the check that follows the reduction
    // decides whether null is allowed. Only a card list that is no array and an unreadable deck
    // are refused here.
    const auto deck = member_or_null(answer, "deck");
    json::Value reduced{{"remote", remote}};
    switch (kind) {
        case DeckEditKind::metadata:
            reduced["revision"] = member_or_null(answer, "metadata_revision");
            reduced["title"] = member_or_null(deck, "title");
            reduced["description"] = member_or_null(deck, "description");
            return reduced;
        case DeckEditKind::order: {
            const auto cards = member_or_null(deck, "cards");
            if (!cards.is_array()) return std::unexpected(answer_parse_error());
            json::Value ids = json::Value::array();
            // A card without an id adds null to the list, which check_order then refuses, so a
            // faulty card can't vanish unnoticed.
            for (const auto& card : cards) ids.push_back(member_or_null(card, "id"));
            reduced["revision"] = member_or_null(answer, "order_revision");
            reduced["cards"] = std::move(ids);
            return reduced;
        }
        case DeckEditKind::languages:
            break;
    }
    // The languages kind alone passes the whole deck through the deck file reader and takes its
    // values from the result.
    auto loaded = fernwick_core::deck_file::read_deck_file(json::to_text(deck));
    if (!loaded) return std::unexpected(answer_parse_error());
    const auto& read = loaded->deck;
    // The base digest is computed from the deck just read and not taken from a member of the
    // answer. It is the state the next languages save starts from.
    reduced["base"] = fernwick_core::library::deck_language_revision(read);
    reduced["language"] = read.language.str();
    // Stays null when the deck sets no answer languages; a list that is set becomes an array, even
    // if empty.
    json::Value answer_languages;
    if (read.answer_languages) {
        answer_languages = json::Value::array();
        for (const auto& tag : *read.answer_languages) answer_languages.push_back(tag.str());
    }
    reduced["answer_languages"] = std::move(answer_languages);
    reduced["purpose"] = read.purpose ? json::Value(std::string(fernwick_core::model::enum_name(*read.purpose))) : json::Value();
    reduced["custom_languages"] = custom_languages_value(read.custom_languages);
    return reduced;
}

Checked<json::Value> check_languages(const json::Value& answer) {
    // Presence is checked first because the members are read with [] from a const value below,
    // which needs an existing key. Null remains allowed for the first two; `custom_languages` must
    // be an object.
    for (const auto* key : {"answer_languages", "purpose", "custom_languages"}) {
        if (!answer.contains(key)) return std::unexpected(answer_parse_error());
    }
    if (!parse_hex_digest(member_or_null(answer, "base"))) return std::unexpected(answer_parse_error());
    auto language = deck_json::lang_from_value(member_or_null(answer, "language"));
    if (!language) return std::unexpected(answer_parse_error());
    const auto& custom = answer["custom_languages"];
    if (!custom.is_object()) return std::unexpected(answer_parse_error());
    // The definitions are read before the answer languages because the deck's language and each
    // listed tag are checked against them. A tag for a custom language without a definition makes
    // the whole answer invalid.
    auto definitions = deck_json::custom_language_map_from_value(json::Value(custom));
    if (!definitions || !lang::check_custom_languages(*definitions) ||
        !lang::check_custom_language_defined(*language, *definitions)) {
        return std::unexpected(answer_parse_error());
    }
    if (const auto& listed = answer["answer_languages"]; !listed.is_null()) {
        auto tags = deck_json::language_list_from_content(json::Value(listed));
        if (!tags || !lang::check_answer_languages(*tags)) return std::unexpected(answer_parse_error());
        for (const auto& tag : *tags) {
            if (!lang::check_custom_language_defined(tag, *definitions)) return std::unexpected(answer_parse_error());
        }
    }
    if (const auto& purpose = answer["purpose"];
        !purpose.is_null() && !deck_json::deck_purpose_from_value(json::Value(purpose))) {
        return std::unexpected(answer_parse_error());
    }
    // Built anew, so unknown members of the answer don't reach the page. The language and the
    // definitions are written from their parsed form, the other members as received.
    return json::Value{{"base", answer["base"]},
                       {"language", language->str()},
                       {"answer_languages", answer["answer_languages"]},
                       {"purpose", answer["purpose"]},
                       {"custom_languages", custom_languages_value(*definitions)}};
}

Checked<json::Value> check_metadata(const json::Value& answer) {
    const auto title = member_or_null(answer, "title");
    // The title must be a text, while the description may be null but has to be present.
    if (!is_deck_text(title) || !answer.contains("description")) return std::unexpected(answer_parse_error());
    const auto& description = answer["description"];
    if (!description.is_null() && !is_deck_text(description)) return std::unexpected(answer_parse_error());
    // member_or_null turns a missing revision into null, which the parser refuses, so [] below
    // finds the member.
    if (!parse_response_revision(member_or_null(answer, "revision"))) return std::unexpected(answer_parse_error());
    return json::Value{{"revision", answer["revision"]}, {"title", title}, {"description", description}};
}

Checked<json::Value> check_order(const json::Value& answer) {
    const auto cards = member_or_null(answer, "cards");
    // 10,000 cards pass and 10,001 don't. An empty list is valid.
    if (!cards.is_array() || cards.size() > kLargestCardOrder) return std::unexpected(answer_parse_error());
    std::set<std::string> seen;
    for (const auto& card : cards) {
        auto id = parse_response_id(card);
        // The id is moved into the set, and a second card with the same id fails the insert. The
        // order returned below is the received list, not the sorted set.
        if (!id || !seen.insert(std::move(*id)).second) return std::unexpected(answer_parse_error());
    }
    if (!parse_response_revision(member_or_null(answer, "revision"))) return std::unexpected(answer_parse_error());
    return json::Value{{"revision", answer["revision"]}, {"cards", cards}};
}

}  // namespace

// Matches the whole name exactly and gives nothing for an unknown one. The flag in each entry
// marks a save: "order-save" gives the order kind with true.
std::optional<DeckEditAction> parse_deck_edit_action(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, DeckEditAction>, 6> kActions = {{
        {"metadata-read", {DeckEditKind::metadata, false}},
        {"metadata-save", {DeckEditKind::metadata, true}},
        {"order-read", {DeckEditKind::order, false}},
        {"order-save", {DeckEditKind::order, true}},
        {"languages-read", {DeckEditKind::languages, false}},
        {"languages-save", {DeckEditKind::languages, true}},
    }};
    for (const auto& [action, edit] : kActions) {
        if (action == name) return edit;
    }
    return std::nullopt;
}

Checked<json::Value> check_deck_edit_answer(DeckEditKind kind, std::string_view remote, const json::Value& answer,
                                            std::string_view context) {
    // An answer for another deck is refused before its content is looked at.
    if (!answer.is_object() || !is_text_equal(answer, "remote", remote)) return std::unexpected(answer_parse_error());
    Checked<json::Value> checked = kind == DeckEditKind::metadata ? check_metadata(answer)
                                   : kind == DeckEditKind::order  ? check_order(answer)
                                                                  : check_languages(answer);
    // The per-kind checks leave out `remote` and `context`. Both are added here from the caller's
    // values, and the page has to send them back unchanged with a save.
    if (!checked) return checked;
    (*checked)["remote"] = std::string(remote);
    (*checked)["context"] = std::string(context);
    return checked;
}

// Each path ends by handing `done` a result or an error, and the checks before the call return
// without contacting the service. request->library_root must be set for a save, since it is
// dereferenced after the answer.
void edit_shared_deck(Request request, managed::Replica replica, DeckEditAction action, SharingDone done) {
    auto context = operation_key_text(request->session->generation, replica);
    if (!context) return done(std::unexpected(std::move(context.error())));
    account::SharingBody body;
    // A read leaves the body in its default state; the input is checked for a save only.
    if (action.save) {
        auto written = save_body(request->input, action.kind, replica.remote, *context);
        if (!written) return done(std::unexpected(std::move(written.error())));
        body = std::move(*written);
    }
    if (auto current = check_current_replica(request->app, *request->session, replica); !current) {
        return done(std::unexpected(std::move(current.error())));
    }
    // Built before the call because the callback takes the replica over by move. For the order
    // kind the path is /decks/<remote>/order.
    const auto path = fmt::format("/decks/{}/{}", replica.remote, kind_spec(action.kind).segment);
    call_sharing_service(
        *request->session, path, std::move(body),
        [request, replica = std::move(replica), action, context = std::move(*context),
         done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            if (!action.save) {
                // The replica may have changed while the request was running, so a read checks it
                // again before its result goes to the page.
                if (auto current = check_current_replica(request->app, *request->session, replica); !current) {
                    return done(std::unexpected(std::move(current.error())));
                }
                return done(check_deck_edit_answer(action.kind, replica.remote, *answer, context));
            }
            // The service has applied the save, whatever its answer holds: the change feed brings
            // the local copy to what it keeps even when the answer below is refused.
            request->service->feed_wake.signal();
            // A save answer names its deck in `id`, where a read answer uses `remote`.
            if (!is_text_equal(*answer, "id", replica.remote)) return done(std::unexpected(answer_parse_error()));
            auto reduced = reduce_save_answer(action.kind, replica.remote, *answer);
            if (!reduced) return done(std::unexpected(std::move(reduced.error())));
            // From here a save's answer is held to the same rules as a read, and the page gets the
            // same members, with the new revision or base for its next save.
            auto result = check_deck_edit_answer(action.kind, replica.remote, *reduced, context);
            if (!result) return done(std::unexpected(std::move(result.error())));
            const DeckEditContext edit{*request->library_root, replica.local, replica};
            done(refresh_after_deck_edit(*request->service, request->app, *request->session, edit, *answer,
                                         std::move(*result)));
        });
}

}  // namespace fernwick::sharing
