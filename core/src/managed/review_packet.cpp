#include "fernwick_core/managed/review_packet.hpp"

#include <functional>
#include <future>
#include <map>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_diff.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "fernwick_core/uuid.hpp"
#include "statements.hpp"

namespace fernwick_core::managed {
namespace {

std::unexpected<ManagedError> invalid_packet(std::string_view text) {
    return std::unexpected(ManagedError::invalid(text));
}

std::unexpected<ManagedError> metadata(json::Error error) {
    return std::unexpected(ManagedError{ManagedError::Metadata{std::move(error)}});
}

std::unexpected<ManagedError> identity_conflict() {
    return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
}

// Reads a held candidate or a base: a loadable deck file of the review's own deck.
Result<model::Deck> read_review_deck(std::string_view bytes, std::string_view local) {
    auto loaded = deck_file::read_deck_file(bytes);
    if (!loaded) return invalid_packet(kInvalidReviewedSource);
    if (loaded->deck.id.view() != local) return identity_conflict();
    return std::move(loaded->deck);
}

// Cards by id. Hashed rather than ordered: a packet looks up tens of thousands of ids, and the
// tree's scattered nodes made those lookups a large share of a validation's time.
using CardIndex = std::unordered_map<std::string_view, const model::Card*>;

CardIndex cards_by_id(const model::Deck& deck) {
    CardIndex index;
    index.reserve(deck.cards.size());
    for (const model::Card& card : deck.cards) index.emplace(card.id.view(), &card);
    return index;
}

const model::Card* card_with_id(const CardIndex& index, std::string_view id) {
    auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
}

// What the checks of the changes need from the request alone, worked out while the deck files
// are still being read: whether each change repeats the id of an earlier one, and the size of the
// compact text of each change's card (0 for a removal).
struct ChangeFacts {
    std::vector<bool> repeats;
    std::vector<std::size_t> card_bytes;
};

ChangeFacts change_facts(const Request& request) {
    ChangeFacts facts;
    facts.repeats.reserve(request.changes.size());
    facts.card_bytes.reserve(request.changes.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(request.changes.size());
    std::string scratch;
    for (const Change& change : request.changes) {
        facts.repeats.push_back(!seen.insert(change.id.view()).second);
        if (change.card) {
            scratch.clear();
            json::Writer writer(scratch);
            deck_json::write_card(writer, *change.card);
        }
        facts.card_bytes.push_back(change.card ? scratch.size() : 0);
    }
    return facts;
}

// The checks of one change, in their order; `repeats` and `card_bytes` are its ChangeFacts.
Result<void> check_change(const Change& change, bool repeats, std::size_t card_bytes, const Request& request,
                          const model::Deck& candidate, const CardIndex& candidate_cards, const CardIndex& base_cards) {
    if (repeats) return invalid_packet(kInvalidReviewedFence);
    if (change.expected && (change.expected->revision < 1 || change.expected->revision > kMaxServiceInteger)) {
        return invalid_packet(kInvalidReviewedFence);
    }
    const model::Card* held = card_with_id(candidate_cards, change.id.view());
    if (!change.card) {
        if (!change.expected || !card_with_id(base_cards, change.id.view()) || held) return invalid_packet(kRemovalWithoutBase);
        return {};
    }
    const model::Card& card = *change.card;
    if (request.language != candidate.language || (request.format == 1 && card.kind == model::Kind::basic)) {
        return invalid_packet(kReviewFormatOrLanguageChanged);
    }
    if (!held) return identity_conflict();
    if (card.id != change.id || !cards_same(&card, held)) return invalid_packet(kReviewedContentDiffers);
    if (card_bytes > kMaxReviewCardBytes) return invalid_packet(kReviewedContentDiffers);
    return {};
}

// Runs `work` on a thread of its own, or on the caller's thread when `get` is called if no thread
// can be started. The future waits for the thread when it is destroyed, so the work never
// outlives the scope that started it.
template <class Work>
std::future<std::invoke_result_t<Work&>> start_beside(Work& work) {
    try {
        return std::async(std::launch::async, std::ref(work));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::ref(work));
    }
}

// The checks of the identity and the request's size, before anything is read.
Result<void> check_payload_limits(const ReviewIdentity& identity, const std::string& request_bytes) {
    if (auto checked = check_review_identity(identity); !checked) return std::unexpected(std::move(checked.error()));
    if (request_bytes.size() > kMaxReviewRequestBytes) return invalid_packet(kReviewRequestTooLarge);
    return {};
}

// The checks of the request against the candidate and base decks, in their order. `candidate_deck`
// and `base_deck` answer the decks of the two files (a base of none when there is no base file),
// or the failure of reading them; each is asked once, when its checks come, so that reads started
// beside this one run on while the request is read. The identity and the bytes are taken into
// the packet only once both decks have been answered: reads beside this one may use them until then.
template <class CandidateDeck, class BaseDeck>
Result<ReviewPacket> check_payload(ReviewIdentity& identity, std::string& request_bytes, std::string& candidate_bytes,
                                   std::optional<std::string>& base_bytes, CandidateDeck candidate_deck,
                                   BaseDeck base_deck) {
    // The request's encoding check runs on a thread of its own while this one reads the request;
    // its failure is still taken in the order of the checks.
    auto check_encoding = [&] { return json::is_compact_value_text(request_bytes); };
    auto compact = start_beside(check_encoding);

    auto request = read_review_request(request_bytes);
    auto is_compact = compact.get();
    if (!is_compact) return metadata(std::move(is_compact.error()));
    if (!*is_compact) return invalid_packet(kInvalidReviewEncoding);
    if (!request) {
        // The reader over bytes words its faults with a line and column; the fault reported is
        // the one of reading the request from its value.
        auto value = json::parse_value(request_bytes);
        if (!value) return metadata(std::move(value.error()));
        request = request_from_value(std::move(*value));
        if (!request) return metadata(std::move(request.error()));
    }

    auto operation = uuid::Uuid::parse(request->operation_id);
    if (!operation) return invalid_packet(kInvalidReviewOperationId);
    if (*operation == uuid::Uuid{} || operation->hyphenated() != request->operation_id || request->format < 1 ||
        request->format > 3 || request->changes.empty() || request->changes.size() > kMaxReviewChanges) {
        return invalid_packet(kInvalidReviewedSelection);
    }

    const ChangeFacts facts = change_facts(*request);
    Result<const model::Deck*> candidate = candidate_deck();
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    if (!lang::check_custom_languages(request->custom_languages)) return invalid_packet(kInvalidReviewedDefinitions);
    if (!request->custom_languages.empty() && request->format < 3) return invalid_packet(kReviewDefinitionsNeedFormat3);
    for (const auto& [id, definition] : request->custom_languages) {
        auto held = (*candidate)->custom_languages.find(id);
        if (held == (*candidate)->custom_languages.end() || !(held->second == definition)) {
            return invalid_packet(kReviewedLanguageDiffers);
        }
    }
    Result<const model::Deck*> base = base_deck();
    if (!base) return std::unexpected(std::move(base.error()));

    const CardIndex candidate_cards = cards_by_id(**candidate);
    const CardIndex base_cards = *base ? cards_by_id(**base) : CardIndex{};
    for (std::size_t i = 0; i < request->changes.size(); ++i) {
        if (auto checked = check_change(request->changes[i], facts.repeats[i], facts.card_bytes[i], *request,
                                        **candidate, candidate_cards, base_cards);
            !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }

    auto operations = static_cast<std::uint32_t>(request->changes.size());
    return ReviewPacket{
        .id = std::move(request->operation_id),
        .identity = std::move(identity),
        .request = std::move(request_bytes),
        .candidate = std::move(candidate_bytes),
        .base = std::move(base_bytes),
        .automatic_policy = std::nullopt,
        .automatic_file = std::nullopt,
        .operations = operations,
    };
}

}  // namespace

Result<ReviewPacket> validate_review_payload(ReviewIdentity identity, std::string request_bytes,
                                             std::string candidate_bytes, std::optional<std::string> base_bytes) {
    if (auto limits = check_payload_limits(identity, request_bytes); !limits) {
        return std::unexpected(std::move(limits.error()));
    }
    // The deck files are read on threads of their own while this one reads the request.
    auto read_candidate = [&] { return read_review_deck(candidate_bytes, identity.local); };
    auto read_base = [&]() -> std::optional<Result<model::Deck>> {
        if (!base_bytes) return std::nullopt;
        return read_review_deck(*base_bytes, identity.local);
    };
    auto candidate_read = start_beside(read_candidate);
    auto base_read = start_beside(read_base);

    Result<model::Deck> candidate;
    std::optional<Result<model::Deck>> base;
    auto candidate_deck = [&]() -> Result<const model::Deck*> {
        candidate = candidate_read.get();
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        return &*candidate;
    };
    auto base_deck = [&]() -> Result<const model::Deck*> {
        base = base_read.get();
        if (!base) return nullptr;
        if (!*base) return std::unexpected(std::move(base->error()));
        return &**base;
    };
    return check_payload(identity, request_bytes, candidate_bytes, base_bytes, candidate_deck, base_deck);
}

Result<ReviewPacket> validate_review_payload(ReviewIdentity identity, std::string request_bytes,
                                             std::string candidate_bytes, std::optional<std::string> base_bytes,
                                             const model::Deck& candidate, const model::Deck* base) {
    if (auto limits = check_payload_limits(identity, request_bytes); !limits) {
        return std::unexpected(std::move(limits.error()));
    }
    return check_payload(
        identity, request_bytes, candidate_bytes, base_bytes,
        [&]() -> Result<const model::Deck*> { return &candidate; },
        [&]() -> Result<const model::Deck*> { return base; });
}

Result<ReviewPacket> check_file_sharing_policy(ReviewPacket packet, std::string_view policy) {
    auto parsed = uuid::Uuid::parse(policy);
    if (!parsed) return invalid_packet(kInvalidFileSharingPolicy);
    if (*parsed == uuid::Uuid{} || parsed->hyphenated() != policy || !packet.base) {
        return invalid_packet(kAutomaticNeedsExactBase);
    }
    auto request = read_review_request(packet.request);
    if (!request) return metadata(std::move(request.error()));

    std::map<std::string_view, const model::Card*> changed;
    for (const Change& change : request->changes) {
        if (!change.card) return invalid_packet(kAutomaticCannotRemove);
        changed[change.id.view()] = &*change.card;
    }
    auto base = deck_file::read_deck_file(*packet.base);
    if (!base) return invalid_packet(kInvalidAutomaticBase);

    model::Deck merged = std::move(base->deck);
    for (model::Card& card : merged.cards) {
        if (auto found = changed.find(card.id.view()); found != changed.end()) {
            card = *found->second;
            changed.erase(found);
        }
    }
    for (const auto& [id, card] : changed) merged.cards.push_back(*card);

    std::string file;
    json::Writer writer(file);
    deck_json::write_deck(writer, merged);
    if (file.size() > deck_file::max_deck_file_bytes || !deck_file::read_deck_file(file)) {
        return invalid_packet(kNeedsManualFileReview);
    }
    packet.automatic_policy = std::string(policy);
    packet.automatic_file = std::move(file);
    return packet;
}

Result<ReviewPayload> read_review_payload(sqlite::Connection& connection, std::string_view id) {
    auto statement = statements::prepare(
        connection, "SELECT request,candidate,base FROM review_apply JOIN review_payload USING(sequence) WHERE id=?",
        {statements::Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return statements::no_rows();
    for (auto [column, name, nullable] :
         {std::tuple{0, "request", false}, {1, "candidate", false}, {2, "base", true}}) {
        if (auto checked = statements::expect_column(*statement, column, name, SQLITE_BLOB, nullable); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    return ReviewPayload{
        .request = statement->column_blob(0),
        .candidate = statement->column_blob(1),
        .base = statement->column_is_null(2) ? std::nullopt : std::optional(statement->column_blob(2)),
    };
}

}  // namespace fernwick_core::managed
