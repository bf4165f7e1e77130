// Kills a process with SIGKILL in the middle of a stream of study answers,
// many times over, and checks after each kill that the progress store opens
// cleanly and lost at most the answer in flight: every answer the child had
// reported as recorded is there, at most one more is, the store passes
// SQLite's integrity check, and each card direction's item agrees with its
// answers (the item's repetitions equal its number of answers).
//
// The child answers through a study session as the `answer` command does and
// reports each recorded answer on a pipe; the next child goes on with the
// same store.
//
// Usage: fernwick-study_kill-bench [KILLS] [FOLDER]
// (defaults: 100 kills, a new folder under the temporary folder, removed after).
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../testing/study_decks.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/schedule.hpp"
#include "fernwick_core/session.hpp"

namespace progress = fernwick_core::progress;
namespace schedule = fernwick_core::schedule;
namespace session = fernwick_core::session;
namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    _exit(2);
}

// Answers the whole deck over and over, reporting the number of every
// recorded answer (8 bytes) on `report`.
[[noreturn]] void keep_answering(const stdfs::path& folder, int report) {
    auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder);
    if (!store) fail(fmt::format("child: {}", store.error().render()));
    const std::vector<fernwick_core::model::Deck> decks = {fernwick_testing::study_deck("kill", "Kill", 200)};
    session::DeckList library(decks);
    const auto clock = schedule::make_study_clock(schedule::fixed_offset_zone(0), 4, 0.9f, {});
    const session::StudyContext context{*store, library, clock};
    session::OpenSessions open;
    // Every answer comes a minute after the last, so every card is due again
    // in a later session of this child or of the next one.
    std::int64_t now = 1'700'000'000'000 + static_cast<std::int64_t>(getpid()) * 1'000'000'000LL;
    for (std::uint64_t answered = 0;;) {
        now += 60'000;
        auto view = session::start_study_session(open, context, {session::Scope::All{}}, 500, 500, now);
        if (!view) fail(fmt::format("child: {}", view.error().message()));
        while (view->current) {
            now += 60'000;
            const auto rating = answered % 3 == 0 ? progress::Rating::Again : progress::Rating::Good;
            view = session::answer_in_session(open, context, view->id, view->current->key, rating, 4000, now);
            if (!view) fail(fmt::format("child: {}", view.error().message()));
            ++answered;
            if (write(report, &answered, sizeof answered) != sizeof answered) _exit(3);
        }
    }
}

std::int64_t count_of(fernwick_core::sqlite::Connection& db, const char* query) {
    auto select = db.prepare(query);
    if (!select || !*select->step()) fail(fmt::format("check query failed: {}", query));
    return select->column_int64(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 100;
    const bool own_folder = argc <= 2;
    stdfs::path folder;
    if (own_folder) {
        std::string pattern = (stdfs::temp_directory_path() / "fernwick-study-kill-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        folder = pattern;
    } else {
        folder = argv[2];
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(2'000, 60'000);
    std::uint64_t reported_total = 0;
    std::int64_t stored_before = 0;
    // Kills that came after an answer was committed but before it was reported.
    std::int64_t unreported = 0;
    for (int round = 0; round < kills; ++round) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            keep_answering(folder, pipe_ends[1]);
        }
        close(pipe_ends[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSIGNALED(status)) {
            fmt::print(stderr, "round {}: the child ended on its own (status {})\n", round, status);
            return 1;
        }
        // The last number the child reported is how many of its answers were recorded.
        std::uint64_t reported = 0;
        for (std::uint64_t number = 0; read(pipe_ends[0], &number, sizeof number) == sizeof number;) reported = number;
        close(pipe_ends[0]);

        auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder);
        if (!store) {
            fmt::print(stderr, "round {}: the store does not open: {}\n", round, store.error().render());
            return 1;
        }
        auto integrity = store->prepare("PRAGMA integrity_check");
        if (!integrity || !*integrity->step() || integrity->column_text(0) != "ok") {
            fmt::print(stderr, "round {}: the integrity check failed\n", round);
            return 1;
        }
        const std::int64_t stored = count_of(*store, "SELECT COUNT(*) FROM review");
        const std::int64_t gained = stored - stored_before;
        if (gained < static_cast<std::int64_t>(reported) || gained > static_cast<std::int64_t>(reported) + 1) {
            fmt::print(stderr, "round {}: the child reported {} answers, the store gained {}\n", round, reported,
                       gained);
            return 1;
        }
        const std::int64_t disagreeing =
            count_of(*store,
                     "SELECT COUNT(*) FROM item i WHERE i.reps != (SELECT COUNT(*) FROM review r "
                     "WHERE r.deck = i.deck AND r.card = i.card AND r.direction = i.direction)");
        if (disagreeing != 0) {
            fmt::print(stderr, "round {}: {} items disagree with their answers\n", round, disagreeing);
            return 1;
        }
        unreported += gained - static_cast<std::int64_t>(reported);
        reported_total += reported;
        stored_before = stored;
    }
    fmt::print(
        "{} kills: {} answers reported, {} stored ({} committed just before a kill), every reported answer "
        "kept, the store intact\n",
        kills, reported_total, stored_before, unreported);
    if (own_folder) stdfs::remove_all(folder);
    return 0;
}
