/*
 * Decides whether a deck replica may be edited right now. The role in the replica's view is tested
 * first, without touching the store; then the store is asked for a pending retention and after
 * that for a pending review. The first obstacle met becomes the error.
 */
#include "fernwick/sharing/edit_role.hpp"

#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick {

bool view_allows_editing(const fernwick_core::json::Value& view) {
    if (!view.is_object()) return false;
    const auto role = view.find("role");
    return role != view.end() && (*role == "edit" || *role == "owner");
}

std::expected<void, CommandError> require_edit_role(AppContext& context,
                                                    const fernwick_core::managed::Replica& replica) {
    namespace managed = fernwick_core::managed;
    if (!view_allows_editing(replica.view)) {
        return std::unexpected(CommandError("permission-denied", "You can study this deck, but cannot edit it."));
    }
    const auto& root = context.library.root;
    auto leaving = managed::has_pending_retention(context.sharing_store, root, replica.local);
    if (!leaving) return std::unexpected(managed_error_to_command_error(std::move(leaving.error())));
    // A failed store read and a pending retention stay apart: the first keeps its own error, the
    // second is a successful read that answered true.
    if (*leaving) return std::unexpected(managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Leaving{}}));
    if (auto review = managed::ensure_no_pending_review(context.sharing_store, root, replica.local); !review) {
        return std::unexpected(managed_error_to_command_error(std::move(review.error())));
    }
    return {};
}

}  // namespace fernwick
