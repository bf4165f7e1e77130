/*
 * Builds a file review from the service's answer and the locally read decks, and serves it page by
 * page. The answer is checked as a whole before a review is made from it, and the card diff is run
 * once at that point so that a failing one is refused early. Pages don't store the diff: each call
 * computes it again from the same review, so a page depends on the review and the offset alone.
 * The helpers at the end read bounded text from requests, look cards up by id and step through
 * custom-language entries.
 */
#include "fernwick/sharing/review/file_review.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "fernwick/sharing/library_path.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing::review {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;
namespace uuid = fernwick_core::uuid;

namespace {

// Counted in bytes, not characters, and inclusive: 128 bytes pass and 129 fail.
constexpr std::size_t kMaxReviewTextBytes = 128;

CommandError incomplete_answer() {
    return CommandError("invalid-response", "Incomplete shared deck response.");
}

// Zero is refused as well as too large a number, so a revision left at zero fails like a malformed
// one.
bool valid_revision(std::uint64_t revision) {
    return revision >= 1 && revision <= managed::kMaxServiceInteger;
}

// The service's card states: every `active` entry, then every `deleted` one, in key order.
std::optional<managed::CardStates> card_states(const account::Wire& answer, const ReviewDecks& decks) {
    managed::CardStates states;
    for (const auto& [id, active] : answer.active) {
        if (!valid_revision(active.revision)) return std::nullopt;
        std::optional<managed::Live> live;
        if (active.live) {
            auto generation = uuid::Uuid::parse(active.live->generation);
            // The all-zero UUID parses but is refused. The live revision must also repeat the
            // card's own: an active revision of 7 with a live revision of 6 voids the whole
            // answer, not just this card.
            if (!generation || *generation == uuid::Uuid{} || active.live->revision != active.revision) {
                return std::nullopt;
            }
            live = managed::Live{active.live->draft, *generation, active.live->revision};
        }
        states.emplace(id.str(), managed::CardState{managed::Active{active.revision, live}, false});
    }
    for (const auto& [id, revision] : answer.deleted) {
        // A deleted id must be among the ids of the candidate and base, and can't be active too.
        // The loop above needs no such test, because parse_review_answer has already matched the
        // active ids with the current deck.
        if (!decks.card_ids.contains(id.view()) || states.contains(id.view()) || !valid_revision(revision)) {
            return std::nullopt;
        }
        states.emplace(id.str(), managed::CardState{managed::Active{revision, std::nullopt}, true});
    }
    return states;
}

// Whether the `active` map names exactly the current deck's cards.
bool covers_current_cards(const account::Wire& answer, const model::Deck& current) {
    std::set<std::string_view> ids;
    for (const model::Card& card : current.cards) ids.insert(card.id.view());
    // Equal sizes and every active id found together mean equal sets. With cards a and b, an
    // answer naming only a fails here, and one naming a and c fails in the lookup below.
    if (answer.active.size() != ids.size()) return false;
    return std::ranges::all_of(answer.active, [&](const auto& entry) { return ids.contains(entry.first.view()); });
}

json::Value page_item(const managed::ReviewDiffEntry& entry) {
    auto [status, reason] = candidate_status_name(entry.status);
    // The candidate's card is preferred, then the base's; if an entry has neither, the front is
    // null.
    const model::Card* shown = entry.candidate ? entry.candidate : entry.base;
    // An eligible removal is sent with selected false, so it differs from eligible additions and
    // changes, which start out selected.
    return json::Value{
        {"id", entry.id},
        {"change", std::string(change_kind_name(entry.change))},
        {"status", std::string(status)},
        {"reason", reason ? json::Value(std::string(*reason)) : json::Value(nullptr)},
        {"selected",
         entry.status == managed::CandidateStatus::Eligible && entry.change != managed::ChangeKind::Removal},
        {"front", shown ? json::Value(shown->text.str()) : json::Value(nullptr)},
    };
}

}  // namespace

// Each check of the answer fails with the same invalid-response error; only a failing diff at the
// end passes on an error of its own.
std::expected<FileReview, CommandError> parse_review_answer(ReviewDecks decks, account::Wire answer,
                                                            std::uint64_t session_generation) {
    if (!valid_revision(answer.revision)) return std::unexpected(incomplete_answer());
    // Warnings and hints of the service's deck are of no use here.
    auto loaded = fernwick_core::deck_file::read_deck_file(answer.deck);
    if (!loaded || loaded->deck.reverse) return std::unexpected(incomplete_answer());
    model::Deck current = std::move(loaded->deck);
    // The service's deck takes on the replica's local id, which load_review_decks also demands of
    // the candidate and base, so all the decks compared carry one id.
    auto local = model::validate_id(decks.review_source.replica.local);
    if (!local) return std::unexpected(incomplete_answer());
    current.id = std::move(*local);
    if (!covers_current_cards(answer, current)) return std::unexpected(incomplete_answer());
    // Has to run before the decks are moved into the review below, since it reads their card ids.
    auto states = card_states(answer, decks);
    if (!states) return std::unexpected(incomplete_answer());

    FileReview review{uuid::Uuid::random().hyphenated(),
                      std::move(decks),
                      std::move(current),
                      session_generation,
                      std::move(*states),
                      answer.revision,
                      answer.role};
    // Run only for its error; the diff itself is dropped and review_page computes it again.
    if (auto diff = diff_review_cards(review); !diff) return std::unexpected(std::move(diff.error()));
    return review;
}

// A missing base goes to the core diff as a null pointer. The entries of the result hold plain
// card pointers, so use it only while the review is alive.
std::expected<managed::ReviewDiff, CommandError> diff_review_cards(const FileReview& review) {
    const auto& base = review.decks.base;
    auto diff = managed::diff_review_cards(review.decks.candidate.deck, review.current, base ? &base->deck : nullptr,
                                           review.states);
    if (!diff) return std::unexpected(CommandError(managed::ReviewDiffError::code, std::string(managed::ReviewDiffError::message)));
    return std::move(*diff);
}

std::expected<json::Value, CommandError> review_page(const FileReview& review, std::uint64_t offset) {
    auto diff = diff_review_cards(review);
    if (!diff) return std::unexpected(std::move(diff.error()));
    const std::size_t total = diff->entries.size();
    // An offset equal to the total is allowed and gives an empty page, which also lets a diff
    // without entries answer offset 0. Past this test the offset fits std::size_t, so the cast
    // below loses nothing.
    if (offset > total) return std::unexpected(CommandError("invalid", "Invalid review page."));

    // Counts cover the whole diff, not just this page. A status that doesn't occur is left out
    // instead of being sent as zero.
    std::map<std::string_view, std::uint64_t> counted;
    for (const auto& entry : diff->entries) ++counted[candidate_status_name(entry.status).first];
    json::Value counts = json::Value::object();
    for (const auto& [status, count] : counted) counts[std::string(status)] = count;

    const auto& replica = review.decks.review_source.replica;
    auto file = strip_library_root(replica.root, replica.path);
    if (!file) return std::unexpected(std::move(file.error()));

    const std::size_t first = static_cast<std::size_t>(offset);
    // With a page size of 100, say, and 250 entries, offset 100 ends at 200 and gives next 200,
    // while offset 200 ends at 250 and gives next null.
    const std::size_t end = std::min(total, first + kReviewPageSize);
    json::Value items = json::Value::array();
    for (std::size_t i = first; i < end; ++i) items.push_back(page_item(diff->entries[i]));

    return json::Value{
        {"token", review.token},
        {"revision", review.revision},
        {"editable", review.role != account::MemberRole::study},
        {"file", std::move(*file)},
        {"total", static_cast<std::uint64_t>(total)},
        {"counts", std::move(counts)},
        {"offset", offset},
        {"next", end < total ? json::Value(static_cast<std::uint64_t>(end)) : json::Value(nullptr)},
        {"items", std::move(items)},
        {"metadata_changed", diff->metadata_changed},
        {"format_changed", diff->format_changed},
        {"order_changed", diff->order_changed},
        {"direction_changed", diff->direction_changed},
    };
}

std::string_view change_kind_name(managed::ChangeKind kind) {
    // Removal shares the final return with any value not listed, so a new kind needs its own case
    // or it would be reported as a removal.
    switch (kind) {
        case managed::ChangeKind::Addition:
            return "add";
        case managed::ChangeKind::Change:
            return "edit";
        case managed::ChangeKind::Removal:
            break;
    }
    return "remove";
}

std::pair<std::string_view, std::optional<std::string_view>> candidate_status_name(managed::CandidateStatus status) {
    return {managed::candidate_status_text(status), managed::blocked_reason(status)};
}

// A missing key, a value that isn't a string, an empty text and one that is too long all give the
// same error, as does input that isn't an object.
std::expected<std::string, CommandError> require_review_text(const json::Value& input, std::string_view key) {
    if (input.is_object()) {
        auto found = input.find(key);
        if (found != input.end() && found->is_string()) {
            const auto& text = found->get_ref<const std::string&>();
            if (!text.empty() && text.size() <= kMaxReviewTextBytes) return text;
        }
    }
    return std::unexpected(CommandError("invalid", "Invalid review request."));
}

// The pointer refers into the deck's own card list, so it holds only while that list is unchanged.
// A null deck counts as one without the card.
const model::Card* find_review_card(const model::Deck* deck, std::string_view id) {
    if (!deck) return nullptr;
    auto found = std::ranges::find_if(deck->cards, [&](const model::Card& card) { return card.id.view() == id; });
    return found == deck->cards.end() ? nullptr : &*found;
}

// The cards aren't copied: they are dereferenced later, so none may be null and all must outlive
// this object.
CustomLanguageUses::CustomLanguageUses(std::vector<const model::Card*> cards) : cards_(std::move(cards)) {}

// Decks that are null or lack the card add nothing, so there is at most one card per deck, in the
// order of the list.
CustomLanguageUses::CustomLanguageUses(std::string_view id, std::initializer_list<const model::Deck*> decks) {
    for (const model::Deck* deck : decks) {
        if (const model::Card* card = find_review_card(deck, id)) cards_.push_back(card);
    }
}

// Resumes where the last call stopped, going through cards, then their fields, then the entries of
// each field. If a card's first field holds a plain and a custom entry and its second one custom
// entry, three calls give the first field's custom entry, the second field's, then null.
const fernwick_core::lang::LocalizedEntry* CustomLanguageUses::next_custom_language_use() {
    while (true) {
        if (field_ < fields_.size()) {
            const auto& entries = fields_[field_].value->entries();
            while (entry_ < entries.size()) {
                // The position moves on before the return; otherwise the next call would give the
                // same entry again.
                const auto& entry = entries[entry_++];
                if (entry.lang.is_custom()) return &entry;
            }
            ++field_;
            entry_ = 0;
            continue;
        }
        // Nothing is changed at the end, so further calls keep returning null.
        if (card_ == cards_.size()) return nullptr;
        fields_ = fernwick_core::check::card_localized_fields(*cards_[card_++]);
        field_ = 0;
        entry_ = 0;
    }
}

}  // namespace fernwick::sharing::review
