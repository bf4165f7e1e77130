/*
 * Creates a scratch home and runs the tool in it as a child process. The constructor makes the
 * folders and fills the environment map, which a test may change before a run. A run passes on
 * that map alone, reads both output pipes to their end and only then collects the exit status. The
 * destructor deletes the whole home.
 */
#include "fernctl_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

ToolHome::ToolHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fernctl-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real folder
    // name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Both folders exist from the start; a test of a missing library has to remove it first.
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(library());
    environment = {
        {"HOME", root_.string()},
        {"XDG_DATA_HOME", (root_ / "share").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"FERNWICK_DATA", data().string()},
        {"LANG", "C.UTF-8"},
        {"PATH", "/usr/bin:/bin"},
    };
}

ToolHome::~ToolHome() {
    // The overloads with an error code do not report failures by throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    // A root folder without owner rights could not be emptied.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void ToolHome::write(const std::filesystem::path& path, std::string_view bytes) const {
    auto full = path.is_absolute() ? path : root_ / path;
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // tool runs.
    std::ofstream(full, std::ios::binary) << bytes;
}

namespace {

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, 60'000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            // A stream that closes without output may report only POLLHUP; the read then returns 0
            // and ends it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the array keeps its size and indexes.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace

FernctlRun ToolHome::run(const std::vector<std::string>& arguments, const std::string& program) const {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
    // The pointers are taken once the strings are complete, because a growing vector would move
    // them. The strings must outlive execve.
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(root_.c_str()) != 0) _exit(127);
        execve(FERNCTL_PATH, argv.data(), envp.data());
        // Reached only if execve fails. _exit avoids flushing the test program's copied buffers a
        // second time.
        _exit(127);
    }
    // While the parent holds a write end, the pipes never reach their end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    FernctlRun result;
    // Read before waiting: a child blocked on a full pipe would never exit.
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which no exit code can equal.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
