#include "fernwick/sharing/edit_role.hpp"

#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick {

std::expected<void, CommandError> require_edit_role(AppContext& context,
                                                    const fernwick_core::managed::Replica& replica) {
    namespace managed = fernwick_core::managed;
    const auto& view = replica.view;
    const auto role = view.is_object() ? view.find("role") : view.end();
    const bool may_edit = view.is_object() && role != view.end() && role->is_string() &&
                          (*role == "edit" || *role == "owner");
    if (!may_edit) {
        return std::unexpected(CommandError("permission-denied", "You can study this deck, but cannot edit it."));
    }
    const auto& root = context.library.root;
    auto leaving = managed::has_pending_retention(context.sharing_store, root, replica.local);
    if (!leaving) return std::unexpected(managed_error_to_command_error(std::move(leaving.error())));
    if (*leaving) return std::unexpected(managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Leaving{}}));
    if (auto review = managed::ensure_no_pending_review(context.sharing_store, root, replica.local); !review) {
        return std::unexpected(managed_error_to_command_error(std::move(review.error())));
    }
    return {};
}

}  // namespace fernwick
