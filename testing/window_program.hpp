// One run of the desktop program for the window's smoke test and start-up benchmark: started with
// a home folder of its own (configuration, data, cache and the Fernwick data folder inside it),
// the caller's X display and session bus, and GLib's debug messages of the "fernwick" domain on.
// Its standard output and error go to a log file that the caller reads while it runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Starts a program as a child process and watches it by polling. The constructor spawns it and
// keeps its process id and start time; the waiting methods then repeat a check through eventually
// until it holds or time runs out. wait_exit is the one place that collects the exit status, and
// running() and the destructor go by that stored status. The log methods read the file afresh on
// each call, so they see what has been written up to then.
extern char** environ;

namespace fernwick_testing {

using SteadyClock = std::chrono::steady_clock;

// Checks about every 20 ms. The last check after the deadline catches a condition that came true
// during the final sleep, and gives a zero timeout one try.
inline bool eventually(const std::function<bool()>& condition, SteadyClock::duration timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (SteadyClock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Owns the child process: it is not copyable, since two owners would kill and wait for the same
// process id.
class WindowProgram {
public:
    // A failed spawn does not throw; ask started() afterwards. `arguments` leaves out the
    // program's own name, which is put in front here.
    WindowProgram(const std::filesystem::path& program, const std::filesystem::path& home,
                  const std::filesystem::path& log, std::vector<std::string> arguments,
                  std::vector<std::string> extra_environment = {})
        : log_(log) {
        std::vector<std::string> environment = {
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "FERNWICK_DATA=" + (home / "fernwick").string(),
            "G_MESSAGES_DEBUG=fernwick",
            "NO_AT_BRIDGE=1",
            "GDK_BACKEND=x11",
            // The account service on a loopback origin that nothing answers, its session in memory.
            "FERNWICK_SERVICE_ORIGIN=http://127.0.0.1:9",
            "FERNWICK_CREDENTIALS=memory",
        };
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        // The child inherits nothing but the variables named here. The name keeps its '=', so
        // "PATH=/usr/bin" compares as "PATH=" and a longer name starting with PATH does not match.
        // An entry without '=' gives an empty name and is skipped.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            const auto name = text.substr(0, text.find('=') + 1);
            if (name == "DISPLAY=" || name == "XAUTHORITY=" || name == "DBUS_SESSION_BUS_ADDRESS=" || name == "PATH=" ||
                name == "ASAN_OPTIONS=" || name == "UBSAN_OPTIONS=") {
                environment.emplace_back(text);
            }
        }
        arguments.insert(arguments.begin(), program.string());
        std::vector<char*> argv;
        // The pointers lead into the strings themselves, so neither vector of strings may change
        // from here until the spawn.
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Order matters: the log becomes descriptor 1 first, then 2 duplicates it. Sharing one
        // file offset keeps output and errors from overwriting each other.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Taken before the spawn, so measured times include launching the process. It is
        // wall-clock time because the log lines carry a time of day.
        started_at_ = std::chrono::system_clock::now();
        // The process id is unspecified after a failure; -1 makes started() and running() false,
        // so the destructor signals nothing.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;
    // Waiting after the kill leaves no zombie. Once the status was collected both are skipped, as
    // the system may have given the id to another process.
    ~WindowProgram() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    // Stays true after the program ends until wait_exit has collected its status.
    bool running() const { return pid_ > 0 && !status_; }

    // A file that cannot be opened reads as empty text.
    std::string log() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The exit status once the program ended within the time, else nothing.
    std::optional<int> wait_exit(SteadyClock::duration timeout) {
        eventually(
            [&] {
                int status = 0;
                // A process can be waited for only once, so a stored status is never asked for
                // again. WNOHANG returns 0 while the child still runs, which lets the poll go on.
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    // As shells do: exit code 3 gives 3, death by SIGKILL (9) gives 137.
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return status_.has_value();
            },
            timeout);
        return status_;
    }

    // Does not notice the program ending: if the text never comes, the whole timeout passes.
    bool wait_for_log(const std::string& text, SteadyClock::duration timeout) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
    }

    // How long after the start the first debug message containing `text` was written, from the
    // time of day GLib puts in front of it ("HH:MM:SS.mmm").
    std::optional<std::chrono::milliseconds> logged_after_start(const std::string& text) const {
        std::istringstream lines(log());
        const std::string marker = "fernwick-DEBUG: ";
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(marker);
            // The search for `text` starts at the marker, so a match in the prefix before it does
            // not count.
            if (at == std::string::npos || line.find(text, at) == std::string::npos) {
                continue;
            }
            int hours = 0;
            int minutes = 0;
            int seconds = 0;
            int milliseconds = 0;
            // "14:03:07.250" after the marker gives 14, 3, 7 and 250. A matching line without such
            // a time ends the search with nothing.
            if (std::sscanf(line.c_str() + at + marker.size(), "%d:%d:%d.%d", &hours, &minutes, &seconds,
                            &milliseconds) != 4) {
                return std::nullopt;
            }
            const auto logged = std::chrono::hours(hours) + std::chrono::minutes(minutes) +
                                std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds);
            // Logged at 14:03:07.250 after a start at 14:03:06.900 gives 350 ms.
            return std::chrono::duration_cast<std::chrono::milliseconds>(logged - time_of_day(started_at_));
        }
        return std::nullopt;
    }

private:
    // Local time, to match the clock GLib prints. The fraction is what remains after the whole
    // seconds, so 14:03:06.900 becomes 50586900 ms since midnight.
    static std::chrono::milliseconds time_of_day(std::chrono::system_clock::time_point at) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        localtime_r(&seconds, &local);
        const auto fraction =
            std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::system_clock::from_time_t(seconds));
        return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
               std::chrono::seconds(local.tm_sec) + fraction;
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::chrono::system_clock::time_point started_at_;
    // Empty until wait_exit has collected the child.
    std::optional<int> status_;
};

}  // namespace fernwick_testing
