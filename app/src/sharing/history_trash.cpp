/*
 * Sends the history and trash requests of a shared deck to the sharing service and holds both the
 * input and the answer to strict rules. The kind number picks a row of a spec table,
 * check_context_input tests the input against that row, and the request then goes to a path under
 * /decks/{remote}/. The callback receives the same context text that the input was checked
 * against, so the answer can be tied to the question. Local state may change while the service
 * works, so the callbacks look at the replica again before they hand a page or preview to done.
 */
#include "fernwick/sharing/history_trash.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/shared_overview.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

using Request = std::shared_ptr<SharingRequest>;

// One row per request kind. The segment ends the service path, post decides whether the checked
// fields travel as a body, and keys is a closed list: an input with a key outside it, other than
// remote and context, is refused.
struct TrashKindSpec {
    std::string_view segment;
    bool post;
    std::vector<std::string_view> keys;  // besides remote and context
};

// The kind number indexes this array directly, so the rows must stay in the order of the history
// kind constants and a caller must pass a kind below 6. The keys of the two rows without post
// reach the service as query parameters that history_request writes out by hand, so a new key
// there needs code in that function too.
const std::array<TrashKindSpec, 6>& history_specs() {
    static const std::array<TrashKindSpec, 6> kSpecs = {{
        {"history", false, {"before"}},
        {"history-cards", false, {"session_id", "after"}},
        {"history-preview", true, {"session_id", "card_id"}},
        {"restore-history-card", true, {"session_id", "card_id", "operation_id", "base_revision", "base_generation"}},
        {"history-selection", true, {"session_id", "after", "card_ids"}},
        {"restore-history-cards", true, {"session_id", "operation_id", "cards"}},
    }};
    return kSpecs;
}

// Indexed by the trash kind number in the same way, so row order must match those constants and
// the kind must be below 5.
const std::array<TrashKindSpec, 5>& trash_specs() {
    static const std::array<TrashKindSpec, 5> kSpecs = {{
        {"trash", false, {"before"}},
        {"trash-preview", true, {"card_id", "base_revision"}},
        {"trash-selection", false, {}},
        {"restore-card", true, {"card_id", "base_revision", "operation_id"}},
        {"purge-cards", true, {"cards", "operation_id"}},
    }};
    return kSpecs;
}

constexpr std::size_t kHistorySelectionLimit = 1'000;

// The string test has to come first, because get_ref throws on a value of another type.
bool is_trash_id(const json::Value& value) {
    return value.is_string() && fernwick_core::model::validate_id(value.get_ref<const std::string&>()).has_value();
}
bool is_trash_revision(const json::Value& value) { return parse_response_revision(value).has_value(); }
bool is_null_or_uuid(const json::Value& value) { return value.is_null() || is_canonical_uuid_value(value); }
bool is_null_or_id(const json::Value& value) { return value.is_null() || is_trash_id(value); }

// A JSON array of 1 to `limit` entries, each accepted by `entry`, whose ids (`id_of`) never repeat.
template <class Entry, class IdOf>
bool is_distinct_list(const json::Value& value, std::size_t limit, Entry entry, IdOf id_of) {
    // The size is tested before the loop, so an overlong list is refused without looking at its
    // entries. An empty array is refused as well.
    if (!value.is_array() || value.empty() || value.size() > limit) return false;
    std::set<std::string> seen;
    for (const auto& item : value) {
        // The entry test must run before id_of, which reads the item as a string or takes its
        // card_id without checking. An insert that finds the id already in the set reports false,
        // so a list of the acceptable ids a, b, a fails at its third item.
        if (!entry(item) || !seen.insert(id_of(item)).second) return false;
    }
    return true;
}

std::string text_of(const json::Value& value) { return value.get<std::string>(); }
std::string card_id_of(const json::Value& value) { return value["card_id"].get<std::string>(); }

// One history card to restore: exactly {card_id, base_revision, base_generation}.
bool is_restored_card(const json::Value& value) {
    // Three members in total and three named ones leave no room for an extra key. Since
    // base_generation may be null, a missing one could not be told from a null one by value, so
    // its presence is tested by contains; that also makes the unchecked read of it below valid.
    return value.is_object() && value.size() == 3 && value.contains("base_generation") &&
           is_trash_id(member_or_null(value, "card_id")) && is_trash_revision(member_or_null(value, "base_revision")) &&
           is_null_or_uuid(value["base_generation"]);
}

// Chooses the rule by key name. The last return takes whatever the lines above did not name, so a
// key added to history_specs needs its own line here or it will be judged as a list of cards.
bool history_value_ok(std::string_view key, const json::Value& value) {
    if (key == "session_id" || key == "operation_id") return is_canonical_uuid_value(value);
    if (key == "before" || key == "base_generation") return is_null_or_uuid(value);
    if (key == "after") return is_null_or_id(value);
    if (key == "card_id") return is_trash_id(value);
    if (key == "base_revision") return is_trash_revision(value);
    // Null is accepted in place of a list, but an empty array is not, since is_distinct_list wants
    // at least one entry.
    if (key == "card_ids") return value.is_null() || is_distinct_list(value, kHistorySelectionLimit, is_trash_id, text_of);
    return is_distinct_list(value, kHistorySelectionLimit, is_restored_card, card_id_of);  // cards
}

// The trash counterpart of history_value_ok, with the same fall-through to cards. The key before
// has another form here: a revision together with an id, where history takes a UUID or null.
bool trash_value_ok(std::string_view key, const json::Value& value) {
    if (key == "before") return parse_revision_and_id(value).has_value();
    if (key == "card_id") return is_trash_id(value);
    if (key == "base_revision") return is_trash_revision(value);
    if (key == "operation_id") return is_canonical_uuid_value(value);
    return parse_recovered_cards(value, false).has_value();  // cards
}

// What a history or trash request carries once its input passed: the dialog's context text and,
// for a POST, the body of the kind's keys.
struct CheckedInput {
    std::string context;
    account::SharingBody body;
};

// The steps every history and trash request takes before it is sent: `input` an object of the
// kind's keys, each present and accepted by `value_ok` (`invalid` otherwise), tied to the dialog's
// context pair unless it reads the first page, and the replica still current.
Checked<CheckedInput> check_context_input(const SharingRequest& request, const managed::Replica& replica,
                                          const TrashKindSpec& spec, bool reads_first_page, const CommandError& invalid,
                                          bool (*value_ok)(std::string_view, const json::Value&)) {
    // Computed afresh from the session generation and the replica, and compared below with the
    // text the dialog sent back. The callers also keep it for checking the answer.
    auto context = operation_key_text(request.session->generation, replica);
    if (!context) return std::unexpected(std::move(context.error()));
    const auto& input = request.input;
    if (!input.is_object()) return std::unexpected(invalid);
    for (const auto& [key, value] : input.items()) {
        if (key != "remote" && key != "context" && std::ranges::find(spec.keys, key) == spec.keys.end()) {
            return std::unexpected(invalid);
        }
    }
    // Only the kind's own keys are copied, so remote and context serve the checks here and do not
    // end up in the body sent to the service.
    auto listed = copy_response_fields(input, spec.keys);
    if (!listed) return std::unexpected(invalid);
    // A first page is read before the dialog has a context to send back. With a before of null and
    // neither remote nor context the pair is not asked for, but an input that carries even one of
    // them must match on both.
    const bool first_page = reads_first_page && member_or_null(input, "before").is_null() &&
                            !input.contains("remote") && !input.contains("context");
    if (!first_page && (!is_text_equal(input, "remote", replica.remote) || !is_text_equal(input, "context", *context))) {
        return std::unexpected(reopen_deck_error());
    }
    // The values are judged after the context pair, so a dialog that no longer matches is told to
    // reopen the deck even when its values are malformed too.
    for (const auto key : spec.keys) {
        if (!value_ok(key, (*listed)[std::string(key)])) return std::unexpected(invalid);
    }
    if (auto current = check_current_replica(request.app, *request.session, replica); !current) {
        return std::unexpected(std::move(current.error()));
    }
    CheckedInput checked{std::move(*context), account::SharingBody()};
    // For a kind without post the body stays as default constructed; the caller puts the checked
    // values into the query instead.
    if (spec.post) checked.body = std::move(*listed);
    return checked;
}

}  // namespace

// The callback holds the shared request, which keeps the session and the input alive until the
// answer arrives. Each way out hands done either an error or the parsed page.
void history_request(Request request, managed::Replica replica, std::uint8_t kind, SharingDone done) {
    const auto& spec = history_specs()[kind];
    auto checked =
        check_context_input(*request, replica, spec, kind == history_read, history_request_error(), history_value_ok);
    if (!checked) return done(std::unexpected(std::move(checked.error())));
    const auto& input = request->input;
    auto path = fmt::format("/decks/{}/{}", replica.remote, spec.segment);
    const auto before = member_or_null(input, "before");
    // The value passed history_value_ok as a canonical UUID, so it can stand in the query without
    // escaping.
    if (kind == history_read && !before.is_null()) path += fmt::format("?before={}", before.get<std::string>());
    if (kind == history_cards) {
        // The session opens the query with a question mark, which is why after can be joined with
        // an ampersand. For remote R, session S and card C the path is
        // /decks/R/history-cards?session=S&after=C, and a null after leaves the last part out.
        path += fmt::format("?session={}", input["session_id"].get<std::string>());
        if (const auto after = member_or_null(input, "after"); !after.is_null()) {
            path += fmt::format("&after={}", after.get<std::string>());
        }
    }
    call_sharing_service(
        *request->session, path, std::move(checked->body),
        [request, replica = std::move(replica), kind, context = std::move(checked->context),
         done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            // The service has carried out a restore it answered with success, whatever the checks
            // below find of its answer: the sync pass this wake starts brings the local copy to it.
            if (kind == history_restore || kind == history_restore_selection) request->service->feed_wake.signal();
            // The parser gets the original input and context along with the answer, so it can
            // compare what came back with what was asked.
            auto page = parse_history_page(kind, replica.remote, context, request->input, *answer);
            if (!page) return done(std::unexpected(std::move(page.error())));
            // This repeats the check made before sending, because the replica or session may have
            // changed during the call. A page that arrives for a replica no longer current is
            // dropped with that error.
            if (auto current = check_current_replica(request->app, *request->session, replica); !current) {
                return done(std::unexpected(std::move(current.error())));
            }
            done(answer_if_same_account(*request->session, std::move(*page)));
        });
}

// Follows the course of history_request up to the answer. From there an answer that carries a deck
// updates the local copy at once, while one without a deck is handed back after the replica check.
void trash_request(Request request, managed::Replica replica, std::uint8_t kind, SharingDone done) {
    const auto& spec = trash_specs()[kind];
    auto checked =
        check_context_input(*request, replica, spec, kind == trash_read, deleted_card_request_error(), trash_value_ok);
    if (!checked) return done(std::unexpected(std::move(checked.error())));
    const auto& input = request->input;
    auto path = fmt::format("/decks/{}/{}", replica.remote, spec.segment);
    if (const auto before = member_or_null(input, "before"); kind == trash_read && !before.is_null()) {
        path += fmt::format("?before={}", before.get<std::string>());
    }
    call_sharing_service(
        *request->session, path, std::move(checked->body),
        [request, replica = std::move(replica), kind, context = std::move(checked->context),
         done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            auto read = read_recovery_answer(kind, replica.remote, context, std::move(*answer));
            if (!read) {
                // A restore or purge the service carried out changed the deck even when its answer
                // fails the checks: wake the change feed so a sync pass brings the local copy along.
                if (kind == trash_restore || kind == trash_purge) request->service->feed_wake.signal();
                return done(std::unexpected(std::move(read.error())));
            }
            // No wake is needed on this branch, because refresh_after_deck_edit signals the feed
            // itself. It also makes its own replica check, and turns a failure there into a
            // pending refresh, since the service has already made the edit.
            if (read->deck) {
                const DeckEditContext edit{*request->library_root, replica.local, replica};
                return done(refresh_after_deck_edit(*request->service, request->app, *request->session, edit,
                                                    *read->deck, std::move(read->answer)));
            }
            if (auto current = check_current_replica(request->app, *request->session, replica); !current) {
                return done(std::unexpected(std::move(current.error())));
            }
            // A preview must show the very card and revision that were asked for. If the dialog
            // asked about revision 7 and the answer describes revision 8, it fails as an
            // unreadable answer. A card without an id gives null, which cannot equal the id string
            // checked earlier.
            if (kind == trash_preview) {
                const auto& input = request->input;
                const auto card_id = member_or_null(member_or_null(read->answer, "card"), "id");
                const auto revision = parse_response_revision(member_or_null(read->answer, "revision"));
                if (card_id != input["card_id"] || !revision || *revision != input["base_revision"]) {
                    return done(std::unexpected(answer_parse_error()));
                }
            }
            done(std::move(read->answer));
        });
}

}  // namespace fernwick::sharing
