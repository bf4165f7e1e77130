/*
 * Validates, serializes and compares the identity that ties a review to a deck: its root, local
 * id, account, remote id, path and source. Validation builds the JSON form to limit its size and
 * then requires both files to lie within the root. The comparisons put paths through same_path and
 * match the other fields exactly.
 */
#include "fernwick_core/managed/review_identity.hpp"

#include "fernwick_core/json.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick_core::managed {
namespace {

// The JSON writer's complaint about a path it cannot write as a string.
constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// The root itself does not count as inside. A NUL byte is refused because system calls take C
// strings and would stop reading the path there.
Result<void> path_within_root(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (!is_strictly_inside(path, root) || path.native().find('\0') != std::string::npos) {
        return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    }
    return {};
}

}  // namespace

Result<std::string> review_identity_json(const ReviewIdentity& identity) {
    // All three paths are checked before anything is written, so a bad path gives an error and no
    // partial JSON.
    for (const std::filesystem::path* path : {&identity.root, &identity.path, &identity.source}) {
        if (!text::is_valid_utf8(path->native())) {
            return std::unexpected(ManagedError{ManagedError::Metadata{json::Error::data(std::string(kPathNotUtf8))}});
        }
    }
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("root");
    writer.string(identity.root.native());
    writer.key("local");
    writer.string(identity.local);
    writer.key("account");
    writer.string(identity.account);
    writer.key("remote");
    writer.string(identity.remote);
    writer.key("path");
    writer.string(identity.path.native());
    writer.key("source");
    writer.string(identity.source.native());
    writer.end_object();
    return out;
}

Result<void> check_review_identity(const ReviewIdentity& identity) {
    const auto invalid = [] { return std::unexpected(ManagedError::invalid(kInvalidReviewIdentity)); };
    if (identity.account.empty() || identity.account.size() > kMaxReviewAccountBytes) return invalid();
    if (!model::validate_id(identity.local)) return invalid();
    // Only the syntax matters here; the parsed value is dropped and the text is kept as given.
    if (!uuid::Uuid::parse(identity.remote)) return invalid();
    auto json = review_identity_json(identity);
    if (!json) return std::unexpected(std::move(json.error()));
    // The limit is on the JSON text, so keys and escapes count too: a quote in a path takes two
    // bytes.
    if (json->size() > kMaxReviewIdentityJsonBytes) return invalid();
    if (auto path = path_within_root(identity.path, identity.root); !path) return path;
    return path_within_root(identity.source, identity.root);
}

// Ids are compared as text, so two spellings of one UUID that differ in letter case count as
// different.
bool review_identity_differs(const ReviewIdentity& first, const ReviewIdentity& second) {
    return !same_path(first.root, second.root) || first.local != second.local || first.account != second.account ||
           first.remote != second.remote || !same_path(first.path, second.path) ||
           !same_path(first.source, second.source);
}

// The source is not compared, so reviews of different source files can match the same replica.
bool same_review_target(const ReviewIdentity& identity, const Replica& replica) {
    return same_path(identity.root, replica.root) && identity.local == replica.local &&
           identity.account == replica.account && identity.remote == replica.remote &&
           same_path(identity.path, replica.path);
}

// An absent value and an empty string are not equal.
bool optional_bytes_equal(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    return first == second;
}

}  // namespace fernwick_core::managed
