#include "fernwick/sharing_service.hpp"

namespace fernwick {

std::expected<std::shared_ptr<SharingRecord>, CommandError> sharing_service(AppHandle& app) {
    const auto service = app.states().get<SharingService>();
    if (!service) {
        return std::unexpected(CommandError::internal());
    }
    if (const auto* record = std::get_if<std::shared_ptr<SharingRecord>>(&service->state)) {
        return *record;
    }
    return std::unexpected(std::get<CommandError>(service->state));
}

void wake_sharing_workers(SharingRecord& record) {
    record.shared_wake->signal();
    record.worker_wakes[0].signal();
    record.worker_wakes[2].signal();
    record.worker_wakes[3].signal();
}

void register_sharing_service(AppHandle& app) {
    auto record = std::make_shared<SharingRecord>();
    std::weak_ptr<SharingRecord> listened = record;
    app.listen("account-changed", [listened](std::string_view) {
        if (auto held = listened.lock()) {
            wake_sharing_workers(*held);
        }
    });
    app.listen("profile-wake", [listened](std::string_view) {
        if (auto held = listened.lock()) {
            held->change_feed_wake().signal();
        }
    });
    app.states().manage(std::make_shared<SharingService>(SharingService{std::move(record)}));
}

}  // namespace fernwick
