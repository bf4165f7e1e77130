// A stand-in for the installed program in the end-to-end test of installing an update: copied to
// <prefix>/lib/fernwick/0.6.27/fernwick (or run from the build tree), it puts the updater in
// "ready" over the release kept in $XDG_DATA_HOME/dev.fernwick/updates and runs the install job
// as `install_update` does. An install that works ends this process with exit code 0 inside the
// job; otherwise it prints the answer's code and ends with exit code 3.
//
// Arguments: the updater's public key (Base64 of its file), the release's version, notes and
// signature (Base64 of the signature file).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_app.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/updates/update_commands.hpp"
#include "fernwick_core/json_value.hpp"

int main(int argc, char** argv) {
    using namespace fernwick;
    if (argc != 5) {
        std::fputs("usage: install-probe KEY VERSION NOTES SIGNATURE\n", stderr);
        return 2;
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home == nullptr) return 2;
    // The new program tells the test whether this process had ended when it started.
    const std::string parent = std::to_string(::getpid());
    ::setenv("FERNWICK_PROBE_PARENT", parent.c_str(), 1);

    SystemClock clock;
    testing::FakeApp app(clock);
    ContextSystem system;
    app.states().manage(
        std::make_shared<Shared>(OpenedContext(std::unexpected(std::string("not opened"))), nullptr, std::move(system)));
    updates::UpdaterSettings settings;
    settings.update_folder = std::filesystem::path(data_home) / "dev.fernwick" / "updates";
    settings.public_key = argv[1];
    auto key = updates::parse_minisign_key(settings.public_key);
    if (!key) return 2;
    auto record = std::make_shared<updates::UpdateServiceRecord>(app, fernwick_core::files::linux_file_system(),
                                                                 settings, *key, nullptr, current_installation_view());
    updates::UpdateOffer offer;
    offer.version = argv[2];
    offer.notes = std::string(argv[3]);
    offer.signature = argv[4];
    updates::set_update_state(*record, updates::state::Ready{std::nullopt, offer});
    const auto outcome = updates::install_update_job(app, *record);
    std::printf("%s\n", outcome ? "returned" : std::string(outcome.error().code).c_str());
    std::fflush(stdout);
    return 3;
}
