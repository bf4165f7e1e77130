#include "fernwick/live/live_executor.hpp"

#include "fernwick/live/live_checks.hpp"

namespace fernwick::live_store {

LiveAnswer execute_live_store_request(fernwick_core::sqlite::Connection& connection, Request request) {
    static_cast<void>(connection);
    if (auto checked = check_request_arguments(request); !checked) return std::unexpected(checked.error());
    // No method keeps anything yet.
    return std::unexpected(kStorageError);
}

}  // namespace fernwick::live_store
