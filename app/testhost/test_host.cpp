// fernwick-test-host: the application's native side without a window, for end-to-end tests of the
// web interface in a real browser. It serves the embedded interface over HTTP on 127.0.0.1 and
// carries the page's command calls, events and window operations to the real dispatcher and
// command bodies, running on the data folder the test gives it.
//
//   fernwick-test-host --data FOLDER [--port N] [--service ORIGIN] [--credentials memory|system]
//                      [--credential-seed FILE] [--updater-key KEY] [--downloads ORIGIN]
//                      [--update-scheduler on|off]
//
// The account service talks to ORIGIN (a loopback double of the maker's service; by default the
// configured origin) and keeps its session in a credential store in memory, seeded with the text
// of FILE, unless `system` names the desktop's Secret Service. The updater reads its feed from the
// service's origin and checks releases against the application configuration's key, as the
// desktop program does, or against KEY (Base64 of a minisign public-key file, a test's own);
// archives may come only from the downloads ORIGIN (by default the configured one). The updater
// looks at the feed only when a command asks it to, unless `--update-scheduler on` starts its
// scheduler as the desktop program does: the scheduler's own checks would replace the update state
// that a test sends the page.
//
// Prints "http://127.0.0.1:PORT" on its first line once it listens, and runs until its standard
// input closes. Besides the page's own routes (see ui/src/native/bridge.ts) the test drives it
// through:
//   POST /__test/emit/<event>   body: the payload's JSON text; emitted as the native side would
//   POST /__test/opener         body: one line per coming call of the default handler, "ok" or
//                               "fail <text>"
//   GET  /__test/opened         the addresses and paths handed to the default handler, as JSON
//   GET  /__test/shown          whether the window "main" was shown, as JSON
//   GET  /__test/credential     the stored session's text, or 404 when nothing is stored
//   POST /__test/credential/fail  body "read", "write" or "delete": the next such operation fails
//   POST /__test/focus          the window "main" gained the focus
//   POST /__test/dialogs        body: one line per coming file or folder dialog, "cancel",
//                               "path <absolute path>" or "uri <text>"; none queued means cancel
//   POST /__test/drop           body: a JSON array of the dropped items' paths; an item that is not
//                               an absolute path stands for one that is not a local file
//   GET  /__test/dialogs        the dialogs shown, as JSON objects {"kind":"open"|"save"|"folder",
//                               "title","filter","extensions","default_name"}
// A command call may carry the header X-Fernwick-Test-Webview naming the webview it comes from
// (default "main"); serving /native.html counts as a page load of "main".
// Each connected page holds one server thread for its event stream.
#define CPPHTTPLIB_THREAD_POOL_COUNT 16
#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fernwick/account/stored_session.hpp"
#include "fernwick/app_config.hpp"
#include "fernwick/assets.hpp"
#include "fernwick/browser.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/setup.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/shared_link.hpp"
#include "fernwick/transfer/import_commands.hpp"
#include "fernwick/updates/updates.hpp"
#include "fernwick/commands.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/window_events.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/known_folders.hpp"
#include "http_host.hpp"

namespace {

using fernwick::Json;
using fernwick::testhost::HttpHost;

constexpr auto kKeepAlive = std::chrono::seconds(10);
// Longer than the browser keeps a connection it opened and did not use.
constexpr auto kFirstRequestWait = std::chrono::seconds(60);
constexpr std::size_t kServerThreads = 64;
// A test names the calling webview with this header; without it a call comes from "main".
constexpr char kWebviewHeader[] = "X-Fernwick-Test-Webview";

struct Options {
    std::filesystem::path data;
    int port = 0;
    std::string service = fernwick::default_service_origin();
    bool system_credentials = false;
    std::optional<std::filesystem::path> credential_seed;
    std::string updater_key{fernwick::build_app_configuration().updater.pubkey};
    std::string downloads = fernwick::default_download_origin();
    bool update_scheduler = false;
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--data") {
            options.data = argv[i + 1];
        } else if (name == "--port") {
            options.port = std::atoi(argv[i + 1]);
        } else if (name == "--service") {
            options.service = argv[i + 1];
        } else if (name == "--credentials" && (std::string_view(argv[i + 1]) == "memory" ||
                                                std::string_view(argv[i + 1]) == "system")) {
            options.system_credentials = std::string_view(argv[i + 1]) == "system";
        } else if (name == "--credential-seed") {
            options.credential_seed = argv[i + 1];
        } else if (name == "--updater-key") {
            options.updater_key = argv[i + 1];
        } else if (name == "--downloads") {
            options.downloads = argv[i + 1];
        } else if (name == "--update-scheduler" && (std::string_view(argv[i + 1]) == "on" ||
                                                     std::string_view(argv[i + 1]) == "off")) {
            options.update_scheduler = std::string_view(argv[i + 1]) == "on";
        } else {
            return std::nullopt;
        }
    }
    if (options.data.empty() || argc % 2 == 0) {
        return std::nullopt;
    }
    return options;
}

std::string envelope(const fernwick::Reply& reply) {
    return reply.ok ? R"({"ok":true,"value":)" + reply.json + "}" : R"({"ok":false,"error":)" + reply.json + "}";
}

// The data folder, and a home folder inside it, so that nothing outside the test's folder is
// read or written.
fernwick::SetupEnvironment environment_for(const std::filesystem::path& data) {
    fernwick::SetupEnvironment environment;
    auto& system = environment.context;
    system.environment = fernwick_core::known_folders::Environment::of_process();
    system.environment.variables["FERNWICK_DATA"] = data.string();
    system.environment.variables.erase("XDG_CONFIG_HOME");
    system.environment.home = data / "home";
    // As the window does, so that the console tool beside this program is found.
    system.executable = fernwick::running_program_path();
    return environment;
}

void add_page_routes(httplib::Server& server, HttpHost& host, fernwick::Dispatcher& dispatcher) {
    const std::string policy = fernwick::content_security_policy("'self'");

    // Bodies go out as the window host sends them, uncompressed: Debian's httplib would otherwise
    // Brotli-compress every text body at its slowest setting, which takes seconds for the script
    // and is no part of what the tests measure. The request is the server's own object, so
    // dropping the header before routing is sound.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/native.html");
    });
    server.Get(R"(/(?!__).*)", [policy, &host](const httplib::Request& request, httplib::Response& response) {
        // Serving the interface page is a page load of the window "main".
        if (request.path == "/native.html") {
            host.page_loading();
            fernwick::handle_page_load(host, "main");
        }
        auto served = fernwick::assets::serve(fernwick::assets::embedded_interface(), request.path, policy);
        if (!served) {
            response.status = served.error() == fernwick::assets::AssetError::not_found ? 404 : 500;
            response.set_content(std::string(fernwick::assets::describe(served.error())), "text/plain");
            return;
        }
        if (!served->content_security_policy.empty()) {
            response.set_header("Content-Security-Policy", served->content_security_policy);
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::move(served->body), std::string(served->content_type));
    });

    server.Post(R"(/__fernwick/invoke/([a-z_]+))", [&dispatcher](const httplib::Request& request,
                                                                 httplib::Response& response) {
        auto answered = std::make_shared<std::promise<fernwick::Reply>>();
        auto reply = answered->get_future();
        fernwick::Invocation invocation;
        invocation.name = request.matches[1];
        invocation.arguments = request.body.empty() ? "{}" : request.body;
        if (request.has_header(kWebviewHeader)) {
            invocation.webview = request.get_header_value(kWebviewHeader);
        }
        invocation.respond = [answered](fernwick::Reply reply) { answered->set_value(std::move(reply)); };
        dispatcher.handle(std::move(invocation));
        response.set_content(envelope(reply.get()), "application/json");
    });
    server.Post(R"(/__fernwick/emit/([a-z-]+))", [&host](const httplib::Request& request, httplib::Response& response) {
        host.emit(request.matches[1].str(), request.body.empty() ? "null" : request.body);
        response.set_content(R"({"ok":true,"value":null})", "application/json");
    });
    server.Post(R"(/__fernwick/window/([A-Za-z]+))", [](const httplib::Request& request, httplib::Response& response) {
        // The browser is not a window: it is never maximized, and the other operations do nothing.
        const bool query = request.matches[1] == "isMaximized";
        response.set_content(query ? R"({"ok":true,"value":false})" : R"({"ok":true,"value":null})",
                             "application/json");
    });
    server.Get("/__fernwick/events", [&host](const httplib::Request&, httplib::Response& response) {
        auto stream = host.connect();
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string opened = ": connected\n\n";
                    return sink.write(opened.data(), opened.size());
                }
                if (auto message = stream->next(kKeepAlive)) {
                    return sink.write(message->data(), message->size());
                }
                if (stream->closed()) {
                    sink.done();
                    return false;
                }
                const std::string keep_alive = ": \n\n";
                return sink.write(keep_alive.data(), keep_alive.size());
            },
            [&host, stream](bool) { host.disconnect(stream); });
    });
}

// The credential store of the run: the system's, or one in memory that the test can look into.
struct Credentials {
    std::shared_ptr<fernwick::platform::CredentialStore> store;
    std::shared_ptr<fernwick::platform::MemoryCredentialStore> memory;  // none for the system's
    std::string target;  // the stored session's entry
};

std::optional<Credentials> credentials_for(const Options& options) {
    Credentials credentials;
    credentials.target = fernwick::account::session_target(fernwick::AppConfiguration{}.identifier,
                                                           fernwick::account::origin_host(options.service))
                             .target;
    if (options.system_credentials) {
        credentials.store = fernwick::platform::system_credential_store();
        return credentials;
    }
    credentials.memory = std::make_shared<fernwick::platform::MemoryCredentialStore>();
    credentials.store = credentials.memory;
    if (options.credential_seed) {
        std::ifstream seed(*options.credential_seed, std::ios::binary);
        if (!seed) return std::nullopt;
        std::ostringstream text;
        text << seed.rdbuf();
        credentials.memory->put(credentials.target, text.str());
    }
    return credentials;
}

void add_credential_routes(httplib::Server& server, HttpHost& host, const Credentials& credentials) {
    using Operation = fernwick::platform::MemoryCredentialStore::Operation;
    server.Get("/__test/credential", [credentials](const httplib::Request&, httplib::Response& response) {
        const auto text = credentials.memory ? credentials.memory->value(credentials.target) : std::nullopt;
        if (!text) {
            response.status = 404;
            return;
        }
        response.set_content(*text, "text/plain");
    });
    server.Post("/__test/credential/fail", [credentials](const httplib::Request& request, httplib::Response& response) {
        const std::map<std::string, Operation> operations = {
            {"read", Operation::read}, {"write", Operation::write}, {"delete", Operation::remove}};
        const auto found = operations.find(request.body);
        if (!credentials.memory || found == operations.end()) {
            response.status = 400;
            return;
        }
        credentials.memory->fail_next(found->second);
        response.set_content("null", "application/json");
    });
    server.Post("/__test/focus", [&host](const httplib::Request&, httplib::Response& response) {
        fernwick::handle_window_event(host, "main", fernwick::WindowEvent::focused);
        response.set_content("null", "application/json");
    });
}

void add_test_routes(httplib::Server& server, HttpHost& host) {
    server.Post(R"(/__test/emit/([a-z-]+))", [&host](const httplib::Request& request, httplib::Response& response) {
        host.emit(request.matches[1].str(), request.body.empty() ? "null" : request.body);
        response.set_content("null", "application/json");
    });
    server.Post("/__test/opener", [&host](const httplib::Request& request, httplib::Response& response) {
        std::vector<std::optional<std::string>> answers;
        std::istringstream lines(request.body);
        for (std::string line; std::getline(lines, line);) {
            if (line == "ok") {
                answers.emplace_back(std::nullopt);
            } else if (line.starts_with("fail ")) {
                answers.emplace_back(line.substr(5));
            }
        }
        host.queue_opener_answers(std::move(answers));
        response.set_content("null", "application/json");
    });
    server.Get("/__test/opened", [&host](const httplib::Request&, httplib::Response& response) {
        std::string list = "[";
        for (const auto& target : host.opened()) {
            list += (list.size() > 1 ? "," : "") + Json::string(target).text;
        }
        response.set_content(list + "]", "application/json");
    });
    server.Post("/__test/dialogs", [&host](const httplib::Request& request, httplib::Response& response) {
        std::vector<fernwick::FileChoice> answers;
        std::istringstream lines(request.body);
        for (std::string line; std::getline(lines, line);) {
            if (line == "cancel") {
                answers.push_back(fernwick::FileChoice::nothing());
            } else if (line.starts_with("path /")) {
                answers.push_back(fernwick::FileChoice::local(line.substr(5)));
            } else if (line.starts_with("uri ")) {
                answers.push_back(fernwick::FileChoice::not_local(line.substr(4)));
            } else if (!line.empty()) {
                response.status = 400;
                response.set_content("unknown dialog answer: " + line, "text/plain");
                return;
            }
        }
        host.queue_dialog_answers(std::move(answers));
        response.set_content("null", "application/json");
    });
    server.Post("/__test/drop", [&host](const httplib::Request& request, httplib::Response& response) {
        const auto items = fernwick_core::json::parse_value(request.body);
        if (!items || !items->is_array()) {
            response.status = 400;
            return;
        }
        std::vector<fernwick::transfer::DroppedItem> dropped;
        for (const auto& item : *items) {
            if (item.is_string() && item.get_ref<const std::string&>().starts_with("/")) {
                dropped.emplace_back(std::filesystem::path(item.get<std::string>()));
            } else {
                dropped.emplace_back(std::nullopt);
            }
        }
        fernwick::transfer::handle_files_dropped(host, std::move(dropped));
        response.set_content("null", "application/json");
    });
    server.Get("/__test/dialogs", [&host](const httplib::Request&, httplib::Response& response) {
        response.set_content(host.dialogs_json(), "application/json");
    });
    server.Get("/__test/shown", [&host](const httplib::Request&, httplib::Response& response) {
        response.set_content(host.main_window_shown() ? "true" : "false", "application/json");
    });
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = read_options(argc, argv);
    if (!options) {
        std::fputs("usage: fernwick-test-host --data FOLDER [--port N] [--service ORIGIN] "
                   "[--credentials memory|system] [--credential-seed FILE] [--updater-key KEY] "
                   "[--downloads ORIGIN] [--update-scheduler on|off]\n",
                   stderr);
        return 2;
    }
    const auto credentials = credentials_for(*options);
    if (!credentials) {
        std::fputs("fernwick-test-host: the credential seed could not be read\n", stderr);
        return 2;
    }

    fernwick::ManagedStates states;
    auto inbox = std::make_shared<fernwick::shared_link::Inbox>(fernwick::default_service_origin());
    states.manage(inbox);

    // The same commands as the desktop program registers.
    fernwick::CommandTable commands;
    fernwick::register_app_commands(commands);

    fernwick::SystemClock clock;
    fernwick::Runtime runtime(clock);
    HttpHost host(states, runtime);
    fernwick::Dispatcher dispatcher(host, commands);
    auto environment = environment_for(options->data);
    environment.service_origin = options->service;
    environment.credentials = credentials->store;
    environment.updater_public_key = options->updater_key;
    environment.download_origin = options->downloads;
    environment.update_scheduler = options->update_scheduler;
    fernwick::setup_app(host, std::move(environment));

    httplib::Server server;
    // One request a connection: a kept-alive connection would hold one of the server's threads
    // while it waits for its next request.
    server.set_keep_alive_max_count(1);
    // The browser opens connections ahead of need and keeps those it did not use for up to ten
    // seconds before it closes them; a page's later loads (the code of a dialog it opens) go out on
    // them. Were the host to close such a connection first, a load could go out on it while it
    // closes, and fail with ERR_SOCKET_NOT_CONNECTED, as three at once did on a busy machine. The
    // host waits for a connection's request longer than the browser keeps it unused, so the
    // browser is always the one to close it, with threads enough that connections waiting so hold
    // up no request.
    server.set_keep_alive_timeout(kFirstRequestWait.count());
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // The server library listens with room for five connections not yet accepted. A page's load
    // opens more than that at once, and on a loaded machine the one thread that accepts them waits
    // for a processor, so the queue fills; the kernel then drops the browser's further attempts to
    // connect, and the browser tries again only after 1, 3, 7 and 15 s, which stalls the page for
    // as long. The listening socket is noted as it is made and, once bound, given the system's
    // largest queue.
    socket_t listening = INVALID_SOCKET;
    server.set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    add_page_routes(server, host, dispatcher);
    add_test_routes(server, host);
    add_credential_routes(server, host, *credentials);
    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                        : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port < 0 || ::listen(listening, SOMAXCONN) != 0) {
        std::fputs("fernwick-test-host: could not listen on 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    // The test ends the host by closing its standard input, and the host ends at once: the server's
    // own ending would wait for every connection still waiting for its request. Background work may
    // still be running; the stores rely on their transactions, not on an orderly shutdown (as the
    // desktop program).
    std::thread stop_on_eof([&server, &host] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        host.close_streams();
        server.stop();
        std::fflush(nullptr);
        std::_Exit(0);
    });
    server.listen_after_bind();
    stop_on_eof.join();
}
