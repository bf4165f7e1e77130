#include "fernwick/sharing_service.hpp"

#include "fernwick/shared.hpp"

namespace fernwick {

namespace {

CommandError shared_deck_error() {
    using fernwick_core::library::LibraryError;
    return library_error_to_command_error(LibraryError{LibraryError::SharedDeck{}});
}

}  // namespace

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

std::expected<bool, CommandError> is_shared_deck(AppHandle& app, std::string_view deck) {
    const auto shared = app.states().get<Shared>();
    if (!shared) {
        return std::unexpected(CommandError::internal());
    }
    return with_context(
        *shared, [&](AppContext& context) { return fernwick_core::library::is_managed_deck(context.library, deck); });
}

std::expected<void, CommandError> ensure_not_shared_deck(AppHandle& app, std::string_view deck) {
    if (auto service = sharing_service(app); !service) {
        return std::unexpected(std::move(service.error()));
    }
    const auto shared = is_shared_deck(app, deck);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    if (*shared) {
        return std::unexpected(shared_deck_error());
    }
    return {};
}

std::expected<void, CommandError> refuse_shared_deck(const fernwick_core::library::LibraryIndex& index,
                                                     std::string_view deck) {
    if (fernwick_core::library::is_managed_deck(index, deck)) {
        return std::unexpected(shared_deck_error());
    }
    return {};
}

}  // namespace fernwick
