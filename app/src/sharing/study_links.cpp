/*
 * Validates a study link request, sends it to the service and checks the answer before passing it
 * on. `study_link_request` ties the input to the current session, replica and owner role, then
 * picks the answer type and its check for the given kind. `send_link_request` reads the answer
 * twice, as a typed record for checking and as JSON for the caller. The replica is checked against
 * the library root both before sending and after the answer, since it may change during the wait.
 * Previews pass through `preview_to_deck`, which puts them to the rules of the deck file format.
 */
#include "fernwick/sharing/study_links.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fernwick/service/join_page.hpp"
#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;

namespace {

using Request = std::shared_ptr<SharingRequest>;

// The values index `kind_specs`, so both must keep the same order, and a new kind needs an entry
// at the same position there.
enum Kind : std::uint8_t { read_kind, members_kind, remove_kind, prepare_kind, publish_kind, reset_kind, stop_kind };

// `segment` ends the request path, and `post` decides whether a body is built. `keys` serves
// twice: it lists the extra members the input may have, and it names the members copied into the
// body.
struct KindSpec {
    std::string_view segment;
    bool post;
    std::vector<std::string_view> keys;  // besides account, remote and context
};

const std::array<KindSpec, 7>& kind_specs() {
    static const std::array<KindSpec, 7> kSpecs = {{
        {"joining-link", false, {}},
        {"link-members", false, {}},
        {"remove-link-members", true, {"operation_id", "base_revision", "targets"}},
        {"prepare-link", true, {"card_ids"}},
        {"publish-link", true,
         {"operation_id", "base_revision", "source_revision", "preview_hash", "card_ids", "publish_preview"}},
        {"reset-link", true, {"operation_id", "base_revision"}},
        {"stop-link", true, {"operation_id", "base_revision"}},
    }};
    return kSpecs;
}

// These kinds carry an operation id and a base revision, and wake the feed after an accepted
// answer. Preparing also sends a body, but counts as no change.
bool changes_link(std::uint8_t kind) {
    return kind == remove_kind || kind == publish_kind || kind == reset_kind || kind == stop_kind;
}

CommandError link_input_error() { return CommandError("invalid", "Invalid study link request."); }
CommandError reopen_controls_error() { return CommandError("cancelled", "Open this deck's sharing controls again."); }
CommandError owner_only_error() { return CommandError("permission-denied", "Only the owner can manage a study link."); }

// What the input asked for, once its values passed their checks.
struct LinkInput {
    std::uint64_t base_revision = 0;
    std::string operation_id;
    json::Value card_ids;
    std::size_t targets = 0;
};

// The blocks add up by kind. Publishing passes three of them: card ids, then operation id and base
// revision, then source revision, preview hash and confirmation. Reading and listing members pass
// none and return the defaults.
Checked<LinkInput> check_link_values(const json::Value& input, std::uint8_t kind) {
    LinkInput checked;
    if (kind == prepare_kind || kind == publish_kind) {
        checked.card_ids = member_or_null(input, "card_ids");
        if (auto ids = parse_link_card_ids(checked.card_ids); !ids) return std::unexpected(std::move(ids.error()));
    }
    if (changes_link(kind)) {
        const auto operation = member_or_null(input, "operation_id");
        // Must come before the `get` below, which needs a string.
        if (!is_canonical_uuid_value(operation)) return std::unexpected(link_input_error());
        checked.operation_id = operation.get<std::string>();
        auto base = parse_link_revision(member_or_null(input, "base_revision"));
        if (!base) return std::unexpected(std::move(base.error()));
        checked.base_revision = *base;
    }
    if (kind == remove_kind) {
        const auto targets = member_or_null(input, "targets");
        if (auto parsed = parse_link_targets(targets); !parsed) return std::unexpected(std::move(parsed.error()));
        checked.targets = targets.size();
    }
    if (kind == publish_kind) {
        if (auto source = parse_link_revision(member_or_null(input, "source_revision")); !source) {
            return std::unexpected(std::move(source.error()));
        }
        if (!parse_hex_digest(member_or_null(input, "preview_hash"))) return std::unexpected(link_input_error());
        // Publishing needs an explicit true; a missing or false "publish_preview" is refused.
        if (member_or_null(input, "publish_preview") != true) return std::unexpected(link_input_error());
    }
    return checked;
}

// The address of a study link: the join page, "/join/#" and a token of 43 URL-safe Base64 letters.
bool is_link_address(std::string_view url, std::string_view origin) {
    // Because "/join/#" follows the origin directly, a longer host name that merely begins with
    // the origin does not match.
    const std::string prefix = std::string(origin) + "/join/#";
    if (!url.starts_with(prefix)) return false;
    const auto token = url.substr(prefix.size());
    // The length is exact, so anything appended to the token, such as a query, makes the address
    // invalid.
    if (token.size() != 43) return false;
    for (const char c : token) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '_') return false;
    }
    return true;
}

// An origin registered in the application state takes precedence over the built-in constant.
std::string join_page_origin(AppHandle& app) {
    const auto configured = app.states().get<JoinPageOrigin>();
    return configured ? configured->value : std::string(kJoinPageOrigin);
}

// Gives the answer checks one common error, so an implausible answer is reported like one that
// cannot be parsed.
Checked<void> refuse() { return std::unexpected(answer_parse_error()); }

// A plain read must not name an applied revision, while a change must name exactly the one after
// its base. With base 4, applied 5 with revision 5 or 7 passes, since later changes may have
// followed; revision 4, applied 6 or no applied revision is refused.
Checked<void> check_state(const account::State& state, std::uint8_t kind, const LinkInput& asked,
                          std::string_view origin) {
    if (state.revision > kLargestRevision) return refuse();
    if (kind == read_kind) {
        if (state.applied_revision) return refuse();
    } else if (state.applied_revision != asked.base_revision + 1 || state.revision <= asked.base_revision) {
        return refuse();
    }
    // The address and the preview go with the link: a disabled link may have neither, and an
    // enabled one needs both.
    if (!state.enabled) {
        if (state.url || state.preview) return refuse();
        return {};
    }
    if (!state.url || !state.preview || !is_link_address(*state.url, origin)) return refuse();
    // The deck itself is dropped; only whether the preview converts matters here.
    if (auto deck = preview_to_deck(*state.preview); !deck) return std::unexpected(std::move(deck.error()));
    return {};
}

// The prepared cards must be the requested ones in the requested order: asking for a, b and
// getting b, a is refused.
Checked<void> check_prepared(const account::Prepared& prepared, const LinkInput& asked) {
    if (prepared.source_revision > kLargestRevision || !parse_hex_digest(json::Value(prepared.preview_hash))) {
        return refuse();
    }
    if (auto deck = preview_to_deck(prepared.preview); !deck) return std::unexpected(std::move(deck.error()));
    const auto& cards = prepared.preview.cards;
    // Equal sizes keep the index into `card_ids` in range in the loop below.
    if (cards.size() != asked.card_ids.size()) return refuse();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].id.str() != asked.card_ids[i].get_ref<const std::string&>()) return refuse();
    }
    return {};
}

// Accepts up to 100 members, with no user and no grant listed twice. The sets hold views into
// `review`, which outlives them.
Checked<void> check_members(const account::MemberReview& review) {
    if (review.revision > kLargestRevision || review.members.size() > 100) return refuse();
    std::set<std::string_view> users;
    std::set<std::string_view> grants;
    for (const auto& member : review.members) {
        // `insert` reports false in `second` for a value already present, which is how duplicates
        // are found.
        if (!is_member_user_text(member.user) || !users.insert(member.user).second) return refuse();
        if (!is_canonical_uuid_value(json::Value(member.grant)) || !grants.insert(member.grant).second) return refuse();
        // Trimming only serves to find blank names; the limit of 80 counts the name as sent, outer
        // spaces included.
        if (fernwick_core::text::trim_white_space(member.name).empty() ||
            fernwick_core::text::count_characters(member.name) > 80) {
            return refuse();
        }
        if (member.role != "owner" && member.role != "edit" && member.role != "study") return refuse();
    }
    return {};
}

// Each target must be accounted for as removed or kept. With base 7 and 3 targets, revision 8 with
// 2 removed and 1 kept passes. Unlike in `check_state`, a later revision is refused.
Checked<void> check_receipt(const account::RemovalReceipt& receipt, const LinkInput& asked) {
    if (receipt.operation_id != asked.operation_id || receipt.revision != asked.base_revision + 1 ||
        receipt.removed.size() + receipt.kept.size() != asked.targets) {
        return refuse();
    }
    return {};
}

// Everything a request keeps between sending and its answer.
struct LinkCall {
    Request request;
    std::uint8_t kind;
    managed::Replica replica;
    std::string context;
    LinkInput asked;
    SharingDone done;
};

// Sends the request and reads a 2xx answer as the record `T`, then checks it with `check`.
template <class T, class Check>
void send_link_request(std::shared_ptr<LinkCall> call, std::string path, account::SharingBody body, Check check) {
    // The reader fills this and the answer callback takes it from there. The callback dereferences
    // it without a test, so it relies on a successful text meaning that the reader returned true.
    auto record = std::make_shared<std::optional<T>>();
    account::SharingReader read = [record](std::string_view text) {
        auto read_record = account::AnswerRecord<T>::read(text);
        if (!read_record) return false;
        *record = std::move(*read_record);
        return true;
    };
    call_sharing_text(*call->request->session, path, std::move(body), std::move(read),
                      [call, record, check](std::expected<std::string, CommandError> text) {
                          if (!text) return call->done(std::unexpected(std::move(text.error())));
                          if (auto checked = check(**record); !checked) {
                              return call->done(std::unexpected(std::move(checked.error())));
                          }
                          // The page gets the whole answer, members the record leaves out included.
                          auto answer = json::parse_value(*text);
                          if (!answer || !answer->is_object()) return call->done(std::unexpected(answer_parse_error()));
                          (*answer)["remote"] = call->replica.remote;
                          (*answer)["context"] = call->context;
                          auto& request = *call->request;
                          // Signalled before the replica check, because the service has accepted
                          // the change even if the local deck has changed meanwhile and the caller
                          // gets an error.
                          if (changes_link(call->kind)) request.service->feed_wake.signal();
                          // The deck or session may have changed during the request, so the answer
                          // is handed over only if the replica still passes the check made before
                          // sending.
                          call->done(check_replica_in_root(request.app, *request.session, call->replica,
                                                           *request.library_root, std::move(*answer)));
                      });
}

}  // namespace

// Limits the preview first, then lets the deck file code judge the rest. The count covers the
// whole deck and the cards are a sample of at most 3, so a count of 250 with 3 cards passes, while
// a count of 2 with 3 cards is refused.
Checked<model::Deck> preview_to_deck(const account::Preview& preview) {
    const auto& cards = preview.cards;
    if (fernwick_core::text::count_characters(preview.title.str()) > 80 || preview.count > 10'000 ||
        cards.size() > 3 || preview.count < cards.size() || preview.languages.size() > 16) {
        return std::unexpected(answer_parse_error());
    }
    // The set drops repeats, so a smaller size means that a language was listed twice.
    const std::set<fernwick_core::lang::Lang> distinct(preview.languages.begin(), preview.languages.end());
    if (distinct.size() != preview.languages.size()) return std::unexpected(answer_parse_error());

    model::Deck deck;
    deck.format = preview.format;
    // The preview brings no id to use here, so a fixed one is set. The dereference relies on this
    // text being a valid id.
    deck.id = *model::validate_id("preview");
    deck.title = preview.title;
    deck.language = preview.language;
    if (preview.custom_languages) deck.custom_languages = *preview.custom_languages;
    deck.description = preview.description;
    deck.cards = cards;
    // Writing and reading back applies the checks of both directions, and the deck returned is the
    // one that was read back.
    auto bytes = fernwick_core::deck_file::write_deck_file(deck);
    if (!bytes) return std::unexpected(answer_parse_error());
    auto loaded = fernwick_core::deck_file::read_deck_file(*bytes);
    if (!loaded) return std::unexpected(answer_parse_error());
    return std::move(loaded->deck);
}

// `kind` must be one of the `Kind` values, as it indexes the table of kinds. Failures found before
// sending go to `done` right away, and no request is made.
void study_link_request(Request request, std::uint8_t kind, SharingDone done) {
    if (!request->deck) return done(std::unexpected(not_shared_error()));
    auto found = shared_replica(request->app, *request->deck);
    if (!found) return done(std::unexpected(std::move(found.error())));
    if (!*found) return done(std::unexpected(not_shared_error()));
    auto replica = std::move(**found);
    const auto& input = request->input;
    if (!input.is_object()) return done(std::unexpected(link_input_error()));

    const auto& account = request->session->account_id;
    // Both the input and the replica must name the session's account, so controls opened under
    // another account have to be opened again.
    if (!is_text_equal(input, "account", account) || replica.account != account) {
        return done(std::unexpected(reopen_controls_error()));
    }
    if (!managed::same_path(replica.root, *request->library_root)) return done(std::unexpected(reopen_controls_error()));
    // The role comes from the stored view, and a missing or null role is refused as well.
    if (member_or_null(replica.view, "role") != "owner") return done(std::unexpected(owner_only_error()));

    // Derived from the session generation and the replica. It reaches the caller as "context" in
    // each successful answer and must come back with later requests, which ties them to the state
    // the controls were opened in.
    auto context = operation_key_text(request->session->generation, replica);
    if (!context) return done(std::unexpected(std::move(context.error())));
    // A first read cannot know these two values yet, so it may omit both. A read that has just one
    // of them still goes through the comparison.
    const bool first_open = kind == read_kind && !input.contains("remote") && !input.contains("context");
    if (!first_open && (!is_text_equal(input, "context", *context) || !is_text_equal(input, "remote", replica.remote))) {
        return done(std::unexpected(reopen_controls_error()));
    }

    const auto& spec = kind_specs()[kind];
    // Members outside the kind's list are refused rather than ignored.
    if (has_foreign_context_key(input, spec.keys)) return done(std::unexpected(link_input_error()));
    auto asked = check_link_values(input, kind);
    if (!asked) return done(std::unexpected(std::move(asked.error())));

    account::SharingBody body;
    if (spec.post) {
        json::Value object = json::Value::object();
        // Account, remote and context are not copied; the remote goes into the path instead.
        for (const auto key : spec.keys) object[std::string(key)] = member_or_null(input, key);
        body = std::move(object);
    }
    // Only success matters here, so a plain `true` takes the place of the answer that the later
    // call passes.
    if (auto current = check_replica_in_root(request->app, *request->session, replica, *request->library_root, true);
        !current) {
        return done(std::unexpected(std::move(current.error())));
    }

    // Computed before `call` is built, since that moves `replica` and `request` away. For a
    // replica whose remote is r1, listing members gives "/decks/r1/link-members".
    auto path = fmt::format("/decks/{}/{}", replica.remote, spec.segment);
    const auto origin = join_page_origin(request->app);
    auto call = std::make_shared<LinkCall>(
        LinkCall{std::move(request), kind, std::move(replica), std::move(*context), std::move(*asked), std::move(done)});
    // A reference into `call`, but the lambdas below capture it by value, so each check owns its
    // copy of the input.
    const auto& checked = call->asked;
    switch (kind) {
        case members_kind:
            return send_link_request<account::MemberReview>(call, std::move(path), std::move(body), check_members);
        case remove_kind:
            return send_link_request<account::RemovalReceipt>(
                call, std::move(path), std::move(body),
                [checked](const account::RemovalReceipt& receipt) { return check_receipt(receipt, checked); });
        case prepare_kind:
            return send_link_request<account::Prepared>(
                call, std::move(path), std::move(body),
                [checked](const account::Prepared& prepared) { return check_prepared(prepared, checked); });
        // Reading, publishing, resetting and stopping all answer with the link's state, and `kind`
        // tells `check_state` which revision rule applies.
        default:
            return send_link_request<account::State>(
                call, std::move(path), std::move(body), [kind, checked, origin](const account::State& state) {
                    return check_state(state, kind, checked, origin);
                });
    }
}

}  // namespace fernwick::sharing
