// The fake application on a manual clock that a test fixture runs its commands on. Fixtures derive
// from it virtually, so that a test combining two of them (a command test whose learner is signed
// in, say) has the one application that both set up.
#pragma once

#include "fake_app.hpp"

namespace fernwick::testing {

struct AppOnManualClock {
    ManualClock clock_;
    FakeApp app_{clock_};
};

}  // namespace fernwick::testing
