// A learner, "u1" (Ann), signed in through a stored session against the loopback double of the
// maker's service: the set-up of every test whose command talks to the service as that learner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../app_on_manual_clock.hpp"
#include "../fake_app.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/account/stored_session.hpp"
#include "service_double.hpp"

namespace fernwick::testing {

class SignedInLearner : public virtual AppOnManualClock {
public:
    static constexpr std::string_view kTarget = "dev.fernwick/account/127.0.0.1";
    static inline const std::string kToken = "tok_0123456789abcdef";

    // The account and its session exist on the double, the session is stored on this PC and the
    // account service is registered; `wait_until_signed_in` lets it sign in once the test has
    // registered what must see the sign-in.
    SignedInLearner() {
        double_.add_account({"u1", "ann@example.com", "Ann"});
        double_.add_session(kToken, "u1");
        store_->put(kTarget, account::stored_session_text({kToken, {"u1", "ann@example.com", "Ann"}}));
        register_online(app_, OnlineSetup{"dev.fernwick", double_.url(), store_});
    }
    ~SignedInLearner() {
        double_.release();
        app_.runtime().wait_idle();
    }
    SignedInLearner(const SignedInLearner&) = delete;
    SignedInLearner& operator=(const SignedInLearner&) = delete;

    // Waits (real time: the sign-in answer comes over loopback) for the signed-in state.
    bool wait_until_signed_in() {
        using namespace std::chrono_literals;
        bool signed_in = false;
        for (int i = 0; i < 2000 && !signed_in; ++i) {
            app_.runtime().wait_idle();
            if (account::current_session(service())) {
                signed_in = service()->lock()->state.kind == account::AccountState::Kind::signed_in;
            }
            if (!signed_in) std::this_thread::sleep_for(5ms);
        }
        signed_in_requests_ = double_.requests().size();
        return signed_in;
    }

    std::shared_ptr<account::AccountService> service() { return app_.states().get<Online>()->service; }

    // The requests sent after the sign-in.
    std::vector<RecordedRequest> sent() const {
        auto all = double_.requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(signed_in_requests_), all.end()};
    }
    bool wait_for_sent(std::size_t count) const { return double_.wait_for_requests(signed_in_requests_ + count); }

    ServiceDouble double_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();

private:
    std::size_t signed_in_requests_ = 0;
};

}  // namespace fernwick::testing
