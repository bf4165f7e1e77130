#include "fernwick/updates/update_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <deque>
#include <set>

#include "../fake_app.hpp"
#include "fernwick/shared_link.hpp"
#include "fernwick/window_events.hpp"
#include "release_kit.hpp"
#include "service_double.hpp"

namespace fernwick::updates {
namespace {

UpdateStatus idle_status() {
    UpdateStatus status;
    status.state = "idle";
    return status;
}

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Range = std::pair<std::uint64_t, std::uint64_t>;
using Result = std::expected<UpdateStatus, UpdateErrorKind>;

// Gives one fixed answer and counts the questions, so a test can tell that the connection was
// consulted even when no download follows.
class FixedCost final : public platform::ConnectionCost {
public:
    explicit FixedCost(bool answer) : answer_(answer) {}
    bool unrestricted() override {
        ++asked;
        return answer_;
    }
    std::atomic<int> asked{0};

private:
    bool answer_;
};

// The scheduler in virtual time: checks and downloads are stand-ins that note when they ran and
// answer what the test queued; random draws give the top of each range and are noted.
class UpdateSchedulerTest : public ::testing::Test {
protected:
    UpdateSchedulerTest() {
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string and
        // not the path itself.
        std::string base = (fs::temp_directory_path() / "fernwick-scheduler-XXXXXX").string();
        folder_ = ::mkdtemp(base.data());
        UpdaterSettings settings;
        settings.service_origin = double_.url();
        settings.download_origin = double_.url();
        settings.update_folder = folder_ / "updates";
        settings.public_key = key_.public_key_setting();
        auto client = build_updater_client(settings, clock_);
        record_ = std::make_shared<UpdateServiceRecord>(app_, fernwick_core::files::linux_file_system(), settings,
                                                        *parse_minisign_key(settings.public_key), std::move(*client),
                                                        current_installation_view());
        archive_ = testing::tar_gz({{"fernwick", "new"}});
    }
    ~UpdateSchedulerTest() override {
        scheduler_.reset();
        settle();
        fs::remove_all(folder_);
    }

    void start() {
        SchedulerParts parts;
        parts.connection_cost = cost_;
        // With top_ set every delay is the longest of its range, so a test knows the exact moment
        // of the next check; with it cleared the delay is the shortest.
        parts.random = [this](std::uint64_t low, std::uint64_t high) {
            std::lock_guard lock(mutex_);
            draws_.emplace_back(low, high);
            return top_ ? high : low;
        };
        parts.check = [this](std::shared_ptr<UpdateServiceRecord> record, UpdateDone done) {
            {
                std::lock_guard lock(record->timing_mutex);
                record->last_check = clock_.now();
            }
            Result result = idle_status();
            {
                std::lock_guard lock(mutex_);
                checks_.push_back(clock_.now());
                if (!results_.empty()) {
                    result = results_.front();
                    results_.pop_front();
                }
            }
            done(result);
        };
        parts.download = [this](std::shared_ptr<UpdateServiceRecord>, UpdateDone done) {
            ++downloads_;
            done(std::unexpected(UpdateErrorKind::offline));
        };
        scheduler_ = run_update_scheduler(record_, std::move(parts));
        // By the time start() returns, the restore and a check that is due at once have run.
        settle();
    }
    // Lets every task and timer due now run.
    void settle() {
        // A task may set a timer that is due now, and that timer may queue another task, so one
        // pass is not enough. Advancing by zero fires due timers without moving time; the wait
        // after the loop picks up what the last round queued.
        for (int i = 0; i < 3; ++i) {
            record_->app.runtime().wait_idle();
            clock_.advance(Duration::zero());
        }
        record_->app.runtime().wait_idle();
    }
    void advance(Duration by) {
        clock_.advance(by);
        settle();
    }
    std::size_t checks() {
        std::lock_guard lock(mutex_);
        return checks_.size();
    }
    // Empties the log as it reads, so a call returns just the ranges drawn since the one before.
    std::vector<Range> take_draws() {
        std::lock_guard lock(mutex_);
        return std::exchange(draws_, {});
    }
    // Writes the pair a finished download leaves behind. The archive on disk is the same for every
    // caller while the signature covers signed_bytes, so passing other bytes gives a well-formed
    // signature that does not fit. Both streams are temporaries and are closed before start() can
    // read the files.
    void keep_download(std::string_view version, const std::string& signed_bytes) {
        fs::create_directories(folder_ / "updates");
        const std::string url = double_.url() + "/downloads/Fernwick-" + std::string(version) + "-linux-x64.tar.gz";
        std::ofstream(folder_ / "updates" / "release.json")
            << testing::release_record(version, url, testing::sign_release(key_, signed_bytes));
        std::ofstream(folder_ / "updates" / "installer.tar.gz", std::ios::binary) << archive_;
    }
    // True while either file is left, so a false answer means both are gone.
    bool kept() { return fs::exists(folder_ / "updates" / "release.json") || fs::exists(folder_ / "updates" / "installer.tar.gz"); }
    void offer(std::optional<UpdateErrorKind> problem) {
        UpdateOffer release;
        release.version = "0.7.0";
        set_update_state(*record_, state::Available{problem, release});
    }
    // Fires the download signal; the main thread's jobs run when the test says.
    void offer_download() {
        record_->download_signal.signal();
        settle();
    }
    // Runs the jobs the fake main thread has been holding, then lets the runtime act on their
    // answers.
    void answer_main_thread() {
        app_.run_main_thread_jobs();
        settle();
    }

    ManualClock clock_;
    testing::FakeApp app_{clock_};
    testing::ServiceDouble double_;
    testing::SigningKey key_ = testing::SigningKey::generate();
    std::shared_ptr<FixedCost> cost_ = std::make_shared<FixedCost>(true);
    fs::path folder_;
    std::string archive_;
    std::shared_ptr<UpdateServiceRecord> record_;
    std::shared_ptr<UpdateScheduler> scheduler_;
    std::mutex mutex_;
    std::vector<SteadyTime> checks_;
    std::deque<Result> results_;
    std::vector<Range> draws_;
    bool top_ = true;
    std::atomic<int> downloads_{0};
};

TEST_F(UpdateSchedulerTest, NothingKeptMeansNoEventNoLineAndACheckAtOnce) {
    start();
    // The clock has not moved since start(), so this check ran without any delay.
    EXPECT_EQ(checks(), 1u);
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(app_.reported().empty());
}

// Covers the three ends of a restore. A newer, correctly signed pair is announced as ready and
// kept; an old version is deleted without a word; a wrong signature deletes the files, reports a
// line and sends an idle state.
TEST_F(UpdateSchedulerTest, ARestoredDownloadIsReadyOnlyWhenNewerAndSigned) {
    struct Case {
        const char* what;
        std::string version;
        std::string signed_bytes;
        std::vector<std::string> events;
        std::vector<std::string> lines;
        bool files_left;
    };
    const std::vector<Case> cases = {
        {"a good pair", "0.7.0", archive_,
         {R"({"state":"ready","release":{"version":"0.7.0","notes":null,"size":null},"problem":null})"}, {}, true},
        {"not newer", "0.6.27", archive_, {}, {}, false},
        {"another archive's signature", "0.7.0", archive_ + "x",
         {R"({"state":"idle","checked_at":null})"},
         {"fernwick: cached update unusable; requesting a fresh copy"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The app is shared by all cases and its lists only grow here, so each case compares what
        // was added after these counts.
        const std::size_t events_before = app_.events().size();
        const std::size_t lines_before = app_.reported().size();
        // A new record starts from the idle state, so the outcome of the previous case cannot leak
        // in. The arguments are read from the old record before the assignment replaces it.
        record_ = std::make_shared<UpdateServiceRecord>(app_, fernwick_core::files::linux_file_system(),
                                                        record_->settings, record_->key, nullptr,
                                                        current_installation_view());
        keep_download(c.version, c.signed_bytes);
        const std::size_t checks_before = checks();
        start();
        std::vector<std::string> events;
        const auto all = app_.events();
        for (std::size_t i = events_before; i < all.size(); ++i) events.push_back(all[i].payload);
        EXPECT_EQ(events, c.events);
        const auto reported = app_.reported();
        EXPECT_EQ(std::vector<std::string>(reported.begin() + static_cast<std::ptrdiff_t>(lines_before), reported.end()),
                  c.lines);
        EXPECT_EQ(kept(), c.files_left);
        // Whatever became of the files, starting makes exactly one check.
        EXPECT_EQ(checks(), checks_before + 1);
        // The old scheduler must be gone before the next case writes its files, or its remaining
        // tasks could meet them.
        scheduler_.reset();
        settle();
        fs::remove_all(folder_ / "updates");
    }
}

TEST_F(UpdateSchedulerTest, ARestoreFindingThePermitTakenLeavesTheFilesAlone) {
    keep_download("0.7.0", archive_ + "x");
    {
        // Held until start() has settled, so the restore cannot get the permit. The kept pair has
        // a bad signature and would be deleted if it were examined; its survival shows the restore
        // stepped back, while the check still ran.
        auto permit = record_->permit.try_acquire();
        start();
    }
    EXPECT_TRUE(kept());
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(app_.reported().empty());
    EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateSchedulerTest, FailuresBackOffAndASuccessOrBusyDoNotCountAsOne) {
    // Seven failures climb from 15-22 s to 600-900 s and stay there. Busy draws its own 15-30 s
    // and leaves the count alone, so the next offline is back at 600-900 s. A success draws 30-45
    // s, and so does the invalid_response right after it.
    for (int i = 0; i < 7; ++i) results_.push_back(std::unexpected(i % 2 ? UpdateErrorKind::server : UpdateErrorKind::offline));
    results_.push_back(std::unexpected(UpdateErrorKind::busy));
    results_.push_back(std::unexpected(UpdateErrorKind::offline));
    results_.push_back(idle_status());
    results_.push_back(std::unexpected(UpdateErrorKind::invalid_response));
    start();
    const std::vector<Range> expected = {{15, 22},  {30, 45},   {60, 90},  {120, 180}, {240, 360}, {600, 900},
                                         {600, 900}, {15, 30},   {600, 900}, {30, 45},  {30, 45}};
    std::vector<Range> drawn;
    for (const auto& [low, high] : expected) {
        const std::size_t before = checks();
        const auto draws = take_draws();
        ASSERT_EQ(draws.size(), 1u);
        drawn.push_back(draws[0]);
        // Draws give the top of the range, so for 15-22 nothing may happen at 21.999 s and the
        // check must come at 22 s.
        advance(seconds(high) - milliseconds(1));
        EXPECT_EQ(checks(), before) << low << "-" << high;
        advance(milliseconds(1));
        EXPECT_EQ(checks(), before + 1) << low << "-" << high;
    }
    EXPECT_EQ(drawn, expected);
}

TEST_F(UpdateSchedulerTest, AWakeBringsAFarCheckForwardButNeverPostponesOne) {
    top_ = true;
    start();  // the first check succeeds: the next one 45 s later
    take_draws();
    advance(seconds(3));
    record_->wake_signal.signal();
    settle();
    // The wake draws 0-2 s and gets 2. The check then comes 15 + 2 = 17 s after the last one
    // instead of at 45 s, so a wake still keeps 15 s between checks.
    EXPECT_EQ(take_draws(), (std::vector<Range>{{0, 2}}));
    advance(seconds(14) - milliseconds(1));  // 17 s after the check, less a millisecond
    EXPECT_EQ(checks(), 1u);
    advance(milliseconds(1));
    EXPECT_EQ(checks(), 2u);

    // After busy the next check is 15 s away: a wake 3 s later keeps it there.
    top_ = false;
    // The third check's delay was drawn before top_ changed and is still 45 s. That check takes
    // the busy result, and its 15-30 s range now gives 15. The wake at 3 s would land on 15 + 0,
    // the same moment.
    results_.push_back(std::unexpected(UpdateErrorKind::busy));
    advance(seconds(45));  // the third check, drawn at the top of 30-45 s
    ASSERT_EQ(checks(), 3u);
    advance(seconds(3));
    record_->wake_signal.signal();
    settle();
    advance(seconds(12) - milliseconds(1));
    EXPECT_EQ(checks(), 3u);
    advance(milliseconds(1));
    EXPECT_EQ(checks(), 4u);
}

TEST_F(UpdateSchedulerTest, DownloadsByItselfOnlyOverAnUnrestrictedConnectionAnsweredInTime) {
    // Jobs for the main thread wait until answer_main_thread(), which lets the test decide how
    // late the connection's answer is.
    app_.set_main_thread(testing::FakeApp::MainThread::holds);
    start();
    offer(std::nullopt);
    offer_download();
    answer_main_thread();
    EXPECT_EQ(cost_->asked, 1);
    EXPECT_EQ(downloads_, 1);

    // Metered (the download failed as offline, which may be retried by itself).
    cost_ = std::make_shared<FixedCost>(false);
    // start() passes cost_ along by value, so a new answer needs a new scheduler. The old one is
    // dropped first so that only one reacts to the signal.
    scheduler_.reset();
    start();
    offer(UpdateErrorKind::offline);
    offer_download();
    answer_main_thread();
    EXPECT_EQ(cost_->asked, 1);
    // Still the one download from the first part: the connection was asked and said no.
    EXPECT_EQ(downloads_, 1);

    // An answer later than 2 s is ignored.
    cost_ = std::make_shared<FixedCost>(true);
    scheduler_.reset();
    start();
    // The offer from the metered part still stands, so the signal alone is enough.
    offer_download();
    advance(seconds(2));
    answer_main_thread();
    // The late job does run and is counted, but its answer no longer starts a download.
    EXPECT_EQ(cost_->asked, 1);
    EXPECT_EQ(downloads_, 1);

    // A main loop that takes no jobs.
    app_.set_main_thread(testing::FakeApp::MainThread::refuses);
    offer_download();
    EXPECT_EQ(downloads_, 1);

    // After a cancel the offer is never fetched by itself: the connection is not even asked.
    app_.set_main_thread(testing::FakeApp::MainThread::holds);
    offer(UpdateErrorKind::cancelled);
    // The number of posts is compared because a job that was posted and held would not show in the
    // download count.
    const int posts = app_.main_thread_posts();
    offer_download();
    EXPECT_EQ(app_.main_thread_posts(), posts);
    EXPECT_EQ(downloads_, 1);
}

TEST_F(UpdateSchedulerTest, FocusASecondStartAndThePageWakeAnEnabledUpdaterOnly) {
    // The window and deep link handlers are given only the app, so the service holding the record
    // is registered there.
    app_.states().manage(std::make_shared<UpdateService>(UpdateService{record_}));
    const std::vector<std::pair<const char*, std::function<void()>>> wakes = {
        {"focus", [&] { handle_window_event(app_, "main", WindowEvent::focused); }},
        {"a second start", [&] { shared_link::handle_deep_link(app_, std::vector<std::string>{"fernwick"}); }},
        {"the page", [&] { on_updater_wake(record_); }},
    };
    for (const auto& [what, wake] : wakes) {
        SCOPED_TRACE(what);
        wake();
        EXPECT_TRUE(record_->wake_signal.pending());
        // No scheduler runs in this test, so a signal stays pending until this wait takes it.
        // Without that, the next case would find it already set and pass for nothing.
        record_->wake_signal.async_wait(app_.runtime(), Duration::zero(), [](bool) {});
        settle();
        EXPECT_FALSE(record_->wake_signal.pending());
    }
    // A record that is gone is not woken, and neither is a disabled updater.
    std::weak_ptr<UpdateServiceRecord> gone;
    {
        auto dropped = std::make_shared<UpdateServiceRecord>(app_, fernwick_core::files::linux_file_system(),
                                                             record_->settings, std::nullopt, nullptr,
                                                             current_installation_view());
        gone = dropped;
    }
    on_updater_wake(gone);
    testing::FakeApp other(clock_);
    // The missing key is what sets this record apart; the restore cases also pass a null client
    // and still work.
    auto disabled = std::make_shared<UpdateServiceRecord>(other, fernwick_core::files::linux_file_system(),
                                                          record_->settings, std::nullopt, nullptr,
                                                          current_installation_view());
    other.states().manage(std::make_shared<UpdateService>(UpdateService{disabled}));
    handle_window_event(other, "main", WindowEvent::focused);
    EXPECT_FALSE(disabled->wake_signal.pending());
}

// The range 15 to 22 has eight values with both ends included. If draws are even, the chance that
// 2000 of them miss one is negligible.
TEST(UpdateRandom, DrawsEveryNumberOfTheClosedRange) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto drawn = random_in_range(15, 22);
        ASSERT_GE(drawn, 15u);
        ASSERT_LE(drawn, 22u);
        seen.insert(drawn);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace fernwick::updates
