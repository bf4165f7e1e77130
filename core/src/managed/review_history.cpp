/*
 * Answers questions about stored reviews: which one a deck should show, which are queued or
 * pending, which have settled, and what a page of history holds. The queries read review_apply by
 * account, most of them narrowed by root or deck, and turn SQLite failures into error results.
 * Completed reviews with an automatic policy are kept out of the history pages and the list of
 * settled ids. Deletion is the one operation here that writes; it checks the whole selection
 * inside a transaction before removing anything.
 */
#include "fernwick_core/managed/review_history.hpp"

#include <limits>
#include <set>

#include "fernwick_core/managed/retention.hpp"
#include "statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::Text;

// True only while a replica row still has the same root, local, account, remote and path as the
// review. It names review_apply's columns directly, so it works only inside a query on that table.
constexpr std::string_view kReplicaStillMatches =
    "EXISTS(SELECT 1 FROM replica r WHERE r.root=review_apply.root AND r.local=review_apply.local AND "
    "r.account=review_apply.account AND r.remote=review_apply.remote AND r.path=review_apply.path)";

// A missing cursor is bound as NULL, which makes the `? IS NULL` test true and starts at the
// newest row. The placeholders are positional, so callers bind the cursor twice.
statements::Parameter cursor_parameter(std::optional<std::int64_t> cursor) {
    return cursor ? statements::Parameter(*cursor) : statements::Parameter(statements::Null{});
}

Result<std::vector<ReviewHistoryEntry>> read_page(sqlite::Connection& connection, sqlite::Statement& rows,
                                                  std::string_view account) {
    auto reviews = read_review_apply_rows(connection, rows, account);
    if (!reviews) return std::unexpected(std::move(reviews.error()));
    std::vector<ReviewHistoryEntry> page;
    page.reserve(reviews->size());
    for (auto& [sequence, review] : *reviews) {
        // The id is copied out before the review is moved into the entry.
        std::string id = review.id;
        page.push_back({std::move(id), sequence, std::move(review)});
    }
    return page;
}

// Zero and negative cursors are refused; none is valid and asks for the first page.
Result<void> check_cursor(std::optional<std::int64_t> cursor) {
    if (cursor && *cursor <= 0) return std::unexpected(ManagedError::invalid(kInvalidHistoryCursor));
    return {};
}

}  // namespace

// Candidates are unpaused reviews in phase ready, sent or applied, and unseen ones that were
// refused, paused, or completed without an automatic policy. The first group wins whatever its
// age: with an unpaused ready review at sequence 5 and an unseen refused one at 9, the result is
// 5. Within a group the highest sequence wins, and no match gives none.
Result<std::optional<std::string>> current_review_id(sqlite::Connection& connection, const std::filesystem::path& root,
                                                     std::string_view local, std::string_view account) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = statements::prepare(
        connection,
        std::string("SELECT id FROM review_apply WHERE root=? AND local=? AND account=? AND ((paused=0 AND phase IN "
                    "('ready','sent','applied')) OR (seen=0 AND (phase='refused' OR paused=1 OR (phase='complete' "
                    "AND automatic_policy IS NULL)))) AND ") +
            std::string(kReplicaStillMatches) +
            " ORDER BY (paused=0 AND phase IN ('ready','sent','applied')) DESC,sequence DESC LIMIT 1",
        {Text{*root_text}, Text{local}, Text{account}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional(statement->column_text(0));
}

// Takes the newest completed automatic review from the journal and the newest proof, then returns
// the id of whichever settled later.
Result<std::optional<std::string>> latest_settled_review_id(sqlite::Connection& connection,
                                                            const std::filesystem::path& root, std::string_view local,
                                                            std::string_view account) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    struct Newest {
        std::string id;
        std::int64_t settled_at = 0;
    };
    // Both queries must take root, local and account in that order and return the id, then the
    // settle time.
    auto newest = [&](const char* sql) -> Result<std::optional<Newest>> {
        auto statement = statements::prepare(connection, sql, {Text{*root_text}, Text{local}, Text{account}});
        if (!statement) return std::unexpected(std::move(statement.error()));
        auto row = statements::step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::optional<Newest>();
        return std::optional(Newest{statement->column_text(0), statement->column_int64(1)});
    };
    // The newest row is chosen by sequence, not by settle time. A missing settle time reads as 0,
    // so any proof with a positive time beats it.
    auto journal = newest(
        "SELECT id,coalesce(settled_at,0) FROM review_apply WHERE root=? AND local=? AND account=? AND "
        "phase='complete' AND automatic_policy IS NOT NULL ORDER BY sequence DESC LIMIT 1");
    if (!journal) return std::unexpected(std::move(journal.error()));
    auto proof = newest(
        "SELECT id,settled_at FROM review_proof WHERE root=? AND local=? AND account=? ORDER BY settled_at DESC,id "
        "DESC LIMIT 1");
    if (!proof) return std::unexpected(std::move(proof.error()));
    // Equal settle times keep the journal row, which still holds the reviewed source.
    if (*proof && (!*journal || (*proof)->settled_at > (*journal)->settled_at)) return std::optional((*proof)->id);
    if (*journal) return std::optional((*journal)->id);
    return std::optional<std::string>();
}

// Returns at most 21 entries, newest first. The cursor is exclusive, so passing the last entry's
// sequence continues without repeating it. Reviews whose replica no longer matches are left out.
Result<std::vector<ReviewHistoryEntry>> review_history_page_for_deck(sqlite::Connection& connection,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view local, std::string_view account,
                                                                     std::optional<std::int64_t> cursor) {
    if (auto checked = check_cursor(cursor); !checked) return std::unexpected(std::move(checked.error()));
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = statements::prepare(
        connection,
        std::string("SELECT sequence,id FROM review_apply WHERE root=? AND local=? AND account=? AND ") +
            std::string(kReplicaStillMatches) +
            " AND NOT (phase='complete' AND automatic_policy IS NOT NULL) AND (? IS NULL OR sequence<?) ORDER BY "
            "sequence DESC LIMIT 21",
        {Text{*root_text}, Text{local}, Text{account}, cursor_parameter(cursor), cursor_parameter(cursor)});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return read_page(connection, *statement, account);
}

// Works like the deck's page but covers the whole account and does not ask for a matching replica,
// so reviews of decks that have since moved or gone still appear.
Result<std::vector<ReviewHistoryEntry>> review_history_page(sqlite::Connection& connection, std::string_view account,
                                                            std::optional<std::int64_t> cursor) {
    if (auto checked = check_cursor(cursor); !checked) return std::unexpected(std::move(checked.error()));
    auto statement = statements::prepare(
        connection,
        "SELECT sequence,id FROM review_apply WHERE account=? AND NOT (phase='complete' AND automatic_policy IS NOT "
        "NULL) AND (? IS NULL OR sequence<?) ORDER BY sequence DESC LIMIT 21",
        {Text{account}, cursor_parameter(cursor), cursor_parameter(cursor)});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return read_page(connection, *statement, account);
}

// Oldest first and without a cap, while delete_review_history takes at most kMaxForgottenReviews
// ids per call, so a long list has to be split before it is passed there.
Result<std::vector<std::string>> settled_review_ids(sqlite::Connection& connection, std::string_view account) {
    auto statement = statements::prepare(
        connection,
        "SELECT id FROM review_apply WHERE account=? AND phase IN ('complete','refused','cancelled') AND NOT "
        "(phase='complete' AND automatic_policy IS NOT NULL) ORDER BY sequence",
        {Text{account}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<std::string> ids;
    for (;;) {
        auto row = statements::step(*statement);
        // A failure partway drops the ids gathered so far, so a returned list is complete.
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return ids;
        ids.push_back(statement->column_text(0));
    }
}

// Pausing holds back reviews that are ready or sent, but an applied one stays in the queue even
// when paused. The ids cover all decks under the root, in the order of their sequence.
Result<std::vector<std::string>> queued_review_ids(sqlite::Connection& connection, const std::filesystem::path& root,
                                                   std::string_view account) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = statements::prepare(
        connection,
        "SELECT id FROM review_apply\n"
        "WHERE root=? AND account=? AND ((paused=0 AND phase IN ('ready','sent')) OR phase='applied') "
        "ORDER BY sequence",
        {Text{*root_text}, Text{account}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<std::string> ids;
    for (;;) {
        auto row = statements::step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return ids;
        ids.push_back(statement->column_text(0));
    }
}

Result<PendingReviewCounts> count_pending_reviews(sqlite::Connection& connection, std::string_view account) {
    // The two counts do not overlap and together cover every row the WHERE clause lets through.
    // Only a paused sent review counts as paused; a paused ready or applied one still counts as
    // active.
    auto statement = statements::prepare(
        connection,
        "SELECT COUNT(CASE WHEN phase!='sent' OR paused=0 THEN 1 END), COUNT(CASE WHEN phase='sent' AND paused=1 "
        "THEN 1 END) FROM review_apply WHERE account=? AND phase IN ('ready','sent','applied')",
        {Text{account}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    PendingReviewCounts counts;
    // Pairs each result column with the field it fills, so the order must follow the SELECT.
    for (auto [column, field] : {std::pair{0, &PendingReviewCounts::active}, {1, &PendingReviewCounts::paused}}) {
        std::int64_t value = statement->column_int64(column);
        // Checked before the cast, which would otherwise silently cut a larger value down to 32
        // bits.
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
            return statements::store_fault(fmt::format("Integer {} out of range at index {}", value, column));
        }
        counts.*field = static_cast<std::uint32_t>(value);
    }
    return counts;
}

// Turns the guard's outcome into a yes or no: its ReviewPending error is the answer yes, and any
// other error is passed on.
Result<bool> has_pending_review(sqlite::Connection& connection, const std::filesystem::path& root,
                                std::string_view local) {
    auto none = ensure_no_pending_review(connection, root, local);
    if (none) return false;
    if (none.error().is<ManagedError::ReviewPending>()) return true;
    return std::unexpected(std::move(none.error()));
}

// Deletes all the deletable reviews of the selection or none. An empty, oversized or repeating
// selection is refused before the database is touched.
Result<void> delete_review_history(sqlite::Connection& connection, const std::vector<std::string>& ids,
                                   std::string_view account) {
    const std::set<std::string_view> distinct(ids.begin(), ids.end());
    if (ids.empty() || ids.size() > kMaxForgottenReviews || distinct.size() != ids.size()) {
        return std::unexpected(ManagedError::invalid(kInvalidHistorySelection));
    }
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // change a review's phase between the checks and the deletes.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    std::vector<std::string_view> doomed;
    for (const std::string& id : ids) {
        auto review = load_review(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // One unfinished review refuses the whole selection, paused or not.
        if (review->phase == ReviewPhase::Ready || review->phase == ReviewPhase::Sent ||
            review->phase == ReviewPhase::Applied) {
            return std::unexpected(ManagedError{ManagedError::ReviewPending{}});
        }
        // Completed automatic reviews are skipped without an error, so success does not mean that
        // every id was removed.
        if (review->phase == ReviewPhase::Complete && review->automatic_policy) continue;
        doomed.push_back(id);
    }
    auto remove = statements::prepare(connection, "DELETE FROM review_apply WHERE id=?");
    if (!remove) return std::unexpected(std::move(remove.error()));
    for (std::string_view id : doomed) {
        if (auto bound = remove->bind_text(1, id); !bound) return statements::failure(std::move(bound.error()));
        if (auto done = remove->run(); !done) return statements::failure(std::move(done.error()));
    }
    // Each earlier return leaves before this commit, so a failed delete does not commit the ones
    // before it.
    return commit_store_transaction(*transaction);
}

}  // namespace fernwick_core::managed
