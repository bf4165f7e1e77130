// The Fernwick desktop application: reads its command line, builds its configuration on a thread
// with a large stack, and runs the window with the application shell behind it.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_config.hpp"
#include "fernwick/browser.hpp"
#include "fernwick/commands.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/service/origin.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/setup.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/shared_link.hpp"
#include "fernwick/transfer/import_commands.hpp"
#include "fernwick/window_events.hpp"
#include "fernwick_core/known_folders.hpp"
#include "window/gtk_host.hpp"

namespace {

using fernwick::AppConfiguration;

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;
// As the first argument: a WebDriver started the program to drive its window.
constexpr std::string_view kAutomationFlag = "--automation";
constexpr int kConfigurationFailed = 101;

// The program path and at most two arguments: enough to tell one argument from more.
std::vector<std::string> first_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && i < 3; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it; a failure
// ends the program here.
AppConfiguration build_configuration() {
    struct Build {
        std::optional<AppConfiguration> config;
    } build;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigurationStack);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            try {
                static_cast<Build*>(data)->config = fernwick::build_app_configuration();
            } catch (...) {
                // Reported below, as a build that gave nothing.
            }
            return nullptr;
        },
        &build);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    pthread_join(thread, nullptr);
    if (!build.config) {
        std::fputs("fernwick: the generated configuration failed during creation\n", stderr);
        std::exit(kConfigurationFailed);
    }
    return std::move(*build.config);
}

}  // namespace

int main(int argc, char** argv) {
    fernwick::window::choose_page_painting();
    // The flag is taken off the command line before anything reads it, so the rest of the program
    // sees the arguments it would see without it.
    const bool automation = argc > 1 && std::string_view(argv[1]) == kAutomationFlag;
    if (automation) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    const auto arguments = first_arguments(argc, argv);
    fernwick::ManagedStates states;
    auto inbox = std::make_shared<fernwick::shared_link::Inbox>(fernwick::default_service_origin());
    fernwick::shared_link::parse_shared_link_args(*inbox, arguments);
    states.manage(inbox);

    fernwick::CommandTable commands;
    fernwick::register_app_commands(commands);

    fernwick::SystemClock clock;
    fernwick::Runtime runtime(clock);
    const AppConfiguration configuration = build_configuration();
    fernwick::window::GtkHost host(configuration, states, runtime);
    fernwick::Dispatcher dispatcher(host, commands);

    fernwick::SetupEnvironment environment;
    environment.context.environment = fernwick_core::known_folders::Environment::of_process();
    environment.context.executable = fernwick::running_program_path();
    environment.credentials = fernwick::platform::system_credential_store();
    // The key releases are signed with; the set-up's own default has none, so tests run without an
    // updater unless they bring a key.
    environment.updater_public_key = std::string(configuration.updater.pubkey);
    // The window's tests keep the session in memory, so that only the keyring's own tests reach the
    // desktop's Secret Service. A release build has no such seam, as it has no plain-http origin.
    if (const char* credentials = std::getenv("FERNWICK_CREDENTIALS");
        fernwick::service::loopback_http_allowed() && credentials != nullptr && std::string_view(credentials) == "memory") {
        environment.credentials = std::make_shared<fernwick::platform::MemoryCredentialStore>();
    }

    fernwick::window::HostHooks hooks;
    hooks.setup = [&host, &environment] { fernwick::setup_app(host, std::move(environment)); };
    hooks.dispatch = [&dispatcher](fernwick::Invocation invocation) { dispatcher.handle(std::move(invocation)); };
    hooks.later_start = [&host](std::vector<std::string> later) {
        fernwick::shared_link::handle_deep_link(host, later);
    };
    hooks.focused = [&host] { fernwick::handle_window_event(host, "main", fernwick::WindowEvent::focused); };
    hooks.files_dropped = [&host](std::vector<std::optional<std::filesystem::path>> items) {
        fernwick::transfer::handle_files_dropped(host, std::move(items));
    };
    hooks.page_loading = [&host] { fernwick::handle_page_load(host, "main"); };
    hooks.destroyed = [&host] { fernwick::handle_window_event(host, "main", fernwick::WindowEvent::destroyed); };
    fernwick::window::StartDelays delays;
#ifdef FERNWICK_START_DELAYS
    // The window test's build only: "page=MS,replies=MS,show=MS" holds those start-up steps back.
    if (const char* held = std::getenv("FERNWICK_START_DELAYS")) {
        for (std::string_view rest = held; !rest.empty();) {
            const auto item = rest.substr(0, rest.find(','));
            rest.remove_prefix(std::min(rest.size(), item.size() + 1));
            const auto equals = item.find('=');
            const auto milliseconds = std::chrono::milliseconds(std::atoi(std::string(item.substr(equals + 1)).c_str()));
            const auto name = item.substr(0, equals);
            if (name == "page") {
                delays.page = milliseconds;
            } else if (name == "replies") {
                delays.replies = milliseconds;
            } else if (name == "show") {
                delays.show = milliseconds;
            }
        }
    }
#endif
    const int status = host.run(argc, argv, std::move(hooks), delays, automation);
    // The process ends without further clean-up: background work may still be running, and the
    // stores rely on their transactions, not on an orderly shutdown.
    std::fflush(nullptr);
    std::_Exit(status);
}
