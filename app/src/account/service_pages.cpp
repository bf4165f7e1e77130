/*
 * Opens two web pages of the account service in the browser: the verification page of a pending
 * sign-in and the account page. The first takes its address from the shared sign-in state under
 * the service lock. The second builds it from the client's base address and is reached through a
 * registered command, whose sink gets null on success or an account error.
 */
#include "fernwick/account/service_pages.hpp"

#include <optional>

#include "fernwick/account/sign_in.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::account {

std::string account_page_address(AccountService& service) {
    return service.client().address("/account/");
}

void open_verification_page(AccountService& service, OpenDone done) {
    std::optional<std::string> address;
    {
        // Only the copy of the address needs the lock; the block ends it before the browser opens
        // or `done` runs.
        auto data = service.lock();
        if (data->state.kind == AccountState::Kind::pending && data->state.flow &&
            utc_now_ms(service.runtime().clock()) < data->state.flow->expires_at) {
            address = data->state.flow->verification_uri;
        }
    }
    if (!address) return done(std::unexpected(AccountErrorKind::expired));
    open_in_browser(service.app(), std::move(*address), std::move(done));
}

void register_service_page_commands(CommandTable& table) {
    table.task_async<>("open_account_page", {}, [](CommandContext& context, AnswerSink sink) {
        const auto service = account_service(context.app);
        if (!service) return sink(std::unexpected(unavailable_error(context.app)));
        open_in_browser(context.app, account_page_address(*service),
                        [sink = std::move(sink)](std::expected<void, AccountErrorKind> opened) {
                            if (!opened) return sink(std::unexpected(account_command_error(opened.error())));
                            sink(Json::null());
                        });
    });
}

}  // namespace fernwick::account
