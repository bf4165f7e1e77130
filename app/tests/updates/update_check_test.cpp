/*
 * These tests drive the updater's check and download operations against a local HTTP double and
 * compare the outcome, the status JSON, the emitted events and the files on disk. A test scripts
 * the feed and the archive answers, then runs a check that moves the record to available and a
 * download that moves it to ready. The fixture's helpers act on whatever record_ currently points
 * to, so a test can swap in a record with another origin or rate floor and keep using them. A
 * download needs a successful check first, because the offer it fetches is held in the record's
 * state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "../fake_app.hpp"
#include "fernwick/updates/updates.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "read_all.hpp"
#include "release_kit.hpp"
#include "service_double.hpp"

namespace fernwick::updates {
namespace {

namespace fs = std::filesystem;
namespace json = fernwick_core::json;
using testing::ScriptedAnswer;
using Outcome = std::expected<UpdateStatus, UpdateErrorKind>;

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the archive
// built from them stays near its 40,000 bytes, which the stall offsets and the trickle timing
// below depend on.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

using testing::read_all;

// Each test gets its own app, HTTP double and signing key, and a folder named after the process
// id. The members are destroyed in reverse order, so record_ is let go before the app and the
// clock it was built with.
class UpdateCheck : public ::testing::Test {
protected:
    UpdateCheck() : folder_(fs::temp_directory_path() / ("fernwick-updates-" + std::to_string(::getpid()))) {
        // A process id can come round again, so a folder left by an earlier run is cleared before
        // the test looks for stored files.
        fs::remove_all(folder_);
        archive_ = testing::tar_gz({{"fernwick-0.7.0/bin/fernwick", random_bytes(40'000)}});
        record_ = make_record(double_.url());
    }
    ~UpdateCheck() override {
        // Work still running on the app's runtime could write into the folder, so it has to end
        // before the folder is removed.
        app_.runtime().wait_idle();
        fs::remove_all(folder_);
    }

    // A service record whose feed and downloads are on `origin`, its folder in the test's folder.
    std::shared_ptr<UpdateServiceRecord> make_record(const std::string& origin, ByteRateFloor floor = {}) {
        // Each call takes a new numbered folder, such as 0/updates and then 1/updates, so a second
        // record in the same test doesn't see the first one's files. updates_ moves along with it,
        // so stored() and the file checks look at the newest record's folder.
        UpdaterSettings settings;
        settings.service_origin = origin;
        settings.download_origin = origin;
        settings.update_folder = folder_ / std::to_string(records_++) / "updates";
        settings.public_key = key_.public_key_setting();
        settings.floor = floor;
        updates_ = settings.update_folder;
        auto client = build_updater_client(settings, clock_);
        // This function returns a value, so it can't use the ASSERT macros, which need a void
        // function.
        EXPECT_TRUE(client.has_value());
        auto key = parse_minisign_key(settings.public_key);
        return std::make_shared<UpdateServiceRecord>(app_, fernwick_core::files::linux_file_system(), settings, *key,
                                                     std::move(*client), current_installation_view());
    }

    std::string archive_url(std::string_view version = "0.7.0") const {
        return double_.url() + "/downloads/Fernwick-" + std::string(version) + "-linux-x64.tar.gz";
    }

    // Puts a release on the feed and its archive under its address.
    void publish(std::string_view version, std::optional<std::string_view> size_json = std::nullopt,
                 std::string url = "") {
        if (url.empty()) url = archive_url(version);
        // The signature covers archive_ as it is now, so a test that changes the archive must
        // publish again. The notes carry a CR LF line end on purpose: the expected statuses show a
        // plain LF, so the check has to convert it. Without size_json the status reports the size
        // as null.
        const std::string signature = testing::sign_release(key_, archive_);
        feed(testing::release_record(version, url, signature, "What is new:\r\nfaster", size_json));
        ScriptedAnswer answer;
        answer.body = archive_;
        double_.script("/downloads/Fernwick-" + std::string(version) + "-linux-x64.tar.gz", answer);
    }
    void feed(std::string body) {
        ScriptedAnswer answer;
        answer.body = std::move(body);
        double_.script(std::string(kFeedPath), answer);
    }
    void archive_answer(ScriptedAnswer answer, std::string_view version = "0.7.0") {
        double_.script("/downloads/Fernwick-" + std::string(version) + "-linux-x64.tar.gz", std::move(answer));
    }

    // Turns a callback operation into a blocking call. The promise is shared because std::function
    // needs a copyable callable, and because a callback that comes after the timeout must still
    // find a live promise. On a timeout the test is already marked as failed, and the returned
    // busy only fills the return value.
    Outcome wait(const std::function<void(UpdateDone)>& start) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        start([promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the operation did not end";
            return std::unexpected(UpdateErrorKind::busy);
        }
        return future.get();
    }
    Outcome check() {
        return wait([&](UpdateDone done) { check_for_update(record_, std::move(done)); });
    }
    Outcome download() {
        return wait([&](UpdateDone done) { download_offered_update(record_, std::move(done)); });
    }
    std::string status() { return read_update_status(*record_).to_json(); }
    std::vector<std::string> payloads() {
        std::vector<std::string> texts;
        for (const auto& event : app_.events()) {
            EXPECT_EQ(event.name, "update-changed");
            texts.push_back(event.payload);
        }
        return texts;
    }
    // True when either file exists, so expecting false demands that both the archive and its
    // release record are gone.
    bool stored() { return fs::exists(updates_ / kInstallerFile) || fs::exists(updates_ / kReleaseFile); }
    void store_earlier_download() {
        fs::create_directories(updates_);
        std::ofstream(updates_ / kInstallerFile) << "old";
        std::ofstream(updates_ / kReleaseFile) << "{}";
    }
    // The ASSERTs here end only this helper. A test that calls it goes on after a failure, though
    // it is marked as failed.
    void to_ready() {
        publish("0.7.0");
        ASSERT_TRUE(check().has_value());
        ASSERT_TRUE(download().has_value());
    }

    // Order matters from here on: app_ is built from clock_, and the constructor's body calls
    // make_record(), which reads the double, the key and the counter.
    SystemClock clock_;
    testing::FakeApp app_{clock_};
    testing::ServiceDouble double_;
    testing::SigningKey key_ = testing::SigningKey::generate();
    fs::path folder_;
    fs::path updates_;
    int records_ = 0;
    std::string archive_;
    std::shared_ptr<UpdateServiceRecord> record_;
};

TEST_F(UpdateCheck, AskForTheFeedUncachedAsTheUpdater) {
    publish("0.7.0");
    ASSERT_TRUE(check().has_value());
    const auto requests = double_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/updates/stable.json");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
    EXPECT_EQ(requests[0].header("user-agent"), "Fernwick/0.6.27 updater");
}

TEST_F(UpdateCheck, NothingNewerLeavesIdleWithTheTimeAndNoKeptDownload) {
    // Files from an earlier download are put in place first, so that the stored() test further
    // down proves the check removed them.
    store_earlier_download();
    ScriptedAnswer none;
    none.status = 204;
    double_.script(std::string(kFeedPath), none);
    // The time is cut to whole milliseconds, the unit of checked_at, so a check within the same
    // millisecond still satisfies the comparison.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch());
    const auto outcome = check();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->checked_at.has_value());
    EXPECT_GE(*outcome->checked_at, before.count());
    EXPECT_EQ(status(), R"({"state":"idle","checked_at":)" + std::to_string(*outcome->checked_at) + "}");
    EXPECT_FALSE(stored());
    EXPECT_EQ(payloads().front(), R"({"state":"checking"})");

    // The running version is 0.6.27, as the user agent shows. An equal version and a lower one are
    // both well-formed releases, yet neither is offered.
    publish("0.6.27");
    EXPECT_EQ(check()->state, "idle");
    publish("0.6.26");
    EXPECT_EQ(check()->state, "idle");
}

TEST_F(UpdateCheck, ANewerReleaseIsOffered) {
    // The feed claims 1000 bytes while the archive has about 40,000. The check passes the claim on
    // as it stands, since only a download can compare it with real bytes.
    publish("0.7.0", "1000");
    const auto outcome = check();
    ASSERT_TRUE(outcome.has_value());
    const std::string expected =
        R"({"state":"available","release":{"version":"0.7.0","notes":"What is new:\nfaster","size":1000},"problem":null})";
    EXPECT_EQ(outcome->to_json(), expected);
    EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"state":"checking"})", expected}));
    // Besides the event for the page, an offer leaves download_signal pending for whoever waits on
    // it.
    EXPECT_TRUE(record_->download_signal.pending());
}

TEST_F(UpdateCheck, BadAddressesVersionsAndBodiesAreInvalid) {
    const std::string base = double_.url();
    const std::string other_port = "http://127.0.0.1:" + std::to_string(double_.port() + 1);
    // The signature is a real one for the archive, so the entries that use it are refused for
    // their address, version or notes and not for a broken signature.
    const std::string signature = testing::sign_release(key_, archive_);
    const auto record = [&](std::string_view version, std::string url) {
        return testing::release_record(version, url, signature);
    };
    // Most entries change one thing in an otherwise valid release. The malformed versions use an
    // address with the same version in it, so the version itself is at fault, while "another file
    // name" pairs version 0.7.0 with the 0.7.1 archive.
    const std::vector<std::pair<std::string, std::string>> feeds = {
        {"another host", record("0.7.0", "http://localhost:" + std::to_string(double_.port()) +
                                             "/downloads/Fernwick-0.7.0-linux-x64.tar.gz")},
        {"another port", record("0.7.0", other_port + "/downloads/Fernwick-0.7.0-linux-x64.tar.gz")},
        {"a query", record("0.7.0", archive_url() + "?a=1")},
        {"a fragment", record("0.7.0", archive_url() + "#a")},
        {"a user", record("0.7.0", "http://me@127.0.0.1:" + std::to_string(double_.port()) +
                                       "/downloads/Fernwick-0.7.0-linux-x64.tar.gz")},
        {"an escape", record("0.7.0", base + "/downloads/Fernwick-0.7.0%20-linux-x64.tar.gz")},
        {"a space", record("0.7.0", base + "/downloads/Fernwick-0.7.0 -linux-x64.tar.gz")},
        {"another file name", record("0.7.0", archive_url("0.7.1"))},
        {"the windows file", record("0.7.0", base + "/downloads/Fernwick-0.7.0-windows-x64.exe")},
        {"two numbers", record("1.0", base + "/downloads/Fernwick-1.0-linux-x64.tar.gz")},
        {"a pre-release", record("1.0.0-beta", base + "/downloads/Fernwick-1.0.0-beta-linux-x64.tar.gz")},
        {"a leading zero", record("01.0.0", base + "/downloads/Fernwick-01.0.0-linux-x64.tar.gz")},
        {"no linux entry", R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"x","signature":"y"}}})"},
        {"not json", "<html>"},
        {"a duplicate key", R"({"version":"0.7.0","version":"0.7.0","platforms":{}})"},
        {"long notes", testing::release_record("0.7.0", archive_url(), signature, std::string(4097, 'n'))},
    };
    for (const auto& [name, body] : feeds) {
        feed(body);
        EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::invalid_response))) << name;
        // No release has been accepted yet, so a bad feed leaves a bare failed state with a code
        // and nothing to offer.
        EXPECT_EQ(status(), R"({"state":"failed","code":"invalid-response"})") << name;
    }
    // An oversized feed can show itself in two ways: here the declared length is one byte over
    // 65,536 while the body is tiny, and below the bytes really sent go over.
    ScriptedAnswer declared;
    declared.body = "{}";
    declared.declared_length = 65'537;
    ScriptedAnswer real;
    real.body = std::string(65'537, ' ');
    // In pieces of 8192 the 65,537 bytes take nine, and the ninth holds the single byte that
    // crosses the limit, so the size has to be tallied across pieces.
    real.chunk_size = 8192;
    ScriptedAnswer at_limit;
    at_limit.body = std::string(65'536, ' ');  // within the limit, but not a release
    ScriptedAnswer empty;
    for (const auto& [name, answer] : std::vector<std::pair<std::string, ScriptedAnswer>>{
             {"declared 65,537", declared}, {"65,537 sent", real}, {"at the limit", at_limit}, {"empty", empty}}) {
        double_.script(std::string(kFeedPath), answer);
        EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::invalid_response))) << name;
    }
}

// An answer with an error status counts as a server problem, while an answer that breaks off or a
// connection that can't be made counts as offline.
TEST_F(UpdateCheck, ServerErrorsAndLostConnectionsAreToldApart) {
    ScriptedAnswer failing;
    failing.status = 500;
    failing.body = "{}";
    double_.script(std::string(kFeedPath), failing);
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::server)));
    EXPECT_EQ(status(), R"({"state":"failed","code":"server"})");

    ScriptedAnswer cut;
    cut.body = std::string(100, ' ');
    // The connection ends after 10 of 100 bytes. The part received isn't judged as a feed, which
    // would have given invalid-response.
    cut.cut_after = 10;
    double_.script(std::string(kFeedPath), cut);
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::offline)));

    // Nothing listens on the port a closed double had.
    std::string closed_origin;
    {
        testing::ServiceDouble gone;
        closed_origin = gone.url();
    }
    record_ = make_record(closed_origin);
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::offline)));
    EXPECT_EQ(status(), R"({"state":"failed","code":"offline"})");
}

TEST_F(UpdateCheck, AFailedCheckKeepsAReadyReleaseWithItsProblemUntilTheNextSuccess) {
    // From ready, a failed check doesn't replace the state with failed: the release and its files
    // stay and the error is added as the problem. The next good check for the same release clears
    // the problem without a new download.
    to_ready();
    double_.set_offline(true);
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::offline)));
    const std::string release = R"({"version":"0.7.0","notes":"What is new:\nfaster","size":null})";
    EXPECT_EQ(status(), R"({"state":"ready","release":)" + release + R"(,"problem":"offline"})");
    EXPECT_TRUE(stored());
    double_.set_offline(false);
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(status(), R"({"state":"ready","release":)" + release + R"(,"problem":null})");
    EXPECT_TRUE(stored());
    // Only the first check, from idle, showed "checking": a kept release stays on view.
    const auto events = payloads();
    EXPECT_EQ(std::count(events.begin(), events.end(), R"({"state":"checking"})"), 1);
}

TEST_F(UpdateCheck, OnlyOneUpdateOperationRunsAtATime) {
    // The first check is held before the answer's head, which keeps its operation open for as long
    // as the test needs.
    ScriptedAnswer stalled;
    stalled.body = testing::release_record("0.7.0", archive_url(), testing::sign_release(key_, archive_));
    stalled.stall = ScriptedAnswer::Stall::before_head;
    double_.script(std::string(kFeedPath), stalled);
    auto first = std::async(std::launch::async, [&] { return check(); });
    // Once the double has seen the request, the first check is under way. Without this wait the
    // second check could start first and the busy answers would land on the wrong call.
    ASSERT_TRUE(double_.wait_for_requests(1));
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::busy)));
    EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::busy)));
    double_.release();
    // The refused calls did not disturb the running check, which still ends with its offer.
    EXPECT_EQ(first.get()->state, "available");
    // The permit is free again.
    EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::server)));
}

// A key that can't be parsed still yields a record, but a disabled one: the reason is reported
// once at registration, and each operation is then refused without a request or an event.
TEST_F(UpdateCheck, ADisabledUpdaterAnswersDisabled) {
    testing::FakeApp app(clock_);
    UpdaterSetup setup;
    setup.local_data_folder = folder_ / "disabled";
    setup.settings.service_origin = double_.url();
    setup.settings.public_key = "not a key";
    register_update_service(app, setup);
    EXPECT_EQ(app.reported(), (std::vector<std::string>{std::string(kUpdaterUnavailableLine)}));
    // The fixture's helpers work on record_, so pointing it at the registered record lets
    // status(), check() and download() exercise the disabled updater.
    record_ = std::get<std::shared_ptr<UpdateServiceRecord>>(app.states().get<UpdateService>()->service);
    EXPECT_EQ(record_->settings.update_folder, folder_ / "disabled" / "dev.fernwick" / "updates");
    EXPECT_EQ(status(), R"({"state":"disabled"})");
    EXPECT_EQ(check(), Outcome(std::unexpected(UpdateErrorKind::update_disabled)));
    EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::update_disabled)));
    EXPECT_TRUE(double_.requests().empty());
    EXPECT_TRUE(app.events().empty());
    // The record belongs to the local app, which is destroyed at the end of this test while
    // record_ would live on in the fixture. The app's work is finished and the record dropped
    // before that happens.
    app.runtime().wait_idle();
    record_.reset();
}

// Here registration stores an error kind in place of a record, io for the absent folder and server
// for an origin that isn't HTTP. Unlike the bad key, neither case reports a line.
TEST_F(UpdateCheck, WithoutALocalDataFolderOrAUsableOriginTheUpdaterIsUnavailable) {
    for (const auto& [folder, origin, kind] :
         std::vector<std::tuple<std::optional<fs::path>, std::string, UpdateErrorKind>>{
             {std::nullopt, double_.url(), UpdateErrorKind::io},
             {folder_ / "unusable", "ftp://example.com", UpdateErrorKind::server}}) {
        testing::FakeApp app(clock_);
        UpdaterSetup setup;
        setup.local_data_folder = folder;
        setup.settings.service_origin = origin;
        setup.settings.public_key = key_.public_key_setting();
        register_update_service(app, setup);
        EXPECT_EQ(std::get<UpdateErrorKind>(app.states().get<UpdateService>()->service), kind);
        EXPECT_TRUE(app.reported().empty());
    }
}

// Adds nothing to the fixture; it gives the download tests a suite name of their own.
class UpdateDownload : public UpdateCheck {};

TEST_F(UpdateDownload, AVerifiedArchiveIsStoredWithItsRecordThenReady) {
    publish("0.7.0", std::to_string(archive_.size()));
    ASSERT_TRUE(check().has_value());
    const auto outcome = download();
    ASSERT_TRUE(outcome.has_value()) << update_error_code(outcome.error());
    const std::string release = R"({"version":"0.7.0","notes":"What is new:\nfaster","size":)" +
                                std::to_string(archive_.size()) + "}";
    EXPECT_EQ(outcome->to_json(), R"({"state":"ready","release":)" + release + R"(,"problem":null})");
    EXPECT_EQ(read_all(updates_ / "installer.tar.gz"), archive_);
    const auto record_text = read_all(updates_ / "release.json");
    EXPECT_EQ(*json::parse_value(record_text), std::get<state::Ready>(record_->state).release.record);
    const auto events = payloads();
    // The fewest possible events are checking, available, downloading at zero, downloading at the
    // full size, and ready. More progress events may fall in between, so the later ones are
    // counted from the end.
    ASSERT_GE(events.size(), 5u);
    // The first downloading event has a null total even though the feed gave a size: the total is
    // filled in later, once the transfer has begun.
    EXPECT_EQ(events[2], R"({"state":"downloading","release":)" + release + R"(,"received":0,"total":null})");
    EXPECT_EQ(events[events.size() - 2], R"({"state":"downloading","release":)" + release + R"(,"received":)" +
                                             std::to_string(archive_.size()) + R"(,"total":)" +
                                             std::to_string(archive_.size()) + "}");
    // The mask drops bits such as the sticky bit, so the comparison is with mode 0700: the owner
    // has full access and others have none.
    EXPECT_EQ(fs::status(updates_).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto requests = double_.requests();
    EXPECT_EQ(requests.back().target, "/downloads/Fernwick-0.7.0-linux-x64.tar.gz");
    EXPECT_EQ(requests.back().header("user-agent"), "Fernwick/0.6.27 updater");
}

TEST_F(UpdateDownload, AWrongSizeOrSignatureStoresNothing) {
    // The signature is right and only the announced size is one byte short. That is enough to
    // refuse the archive, with the same error as a bad signature.
    publish("0.7.0", std::to_string(archive_.size() - 1));
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::update_signature)));
    EXPECT_FALSE(stored());
    EXPECT_EQ(std::get<state::Available>(record_->state).problem, UpdateErrorKind::update_signature);

    // Signed by another key, then signed over other bytes.
    for (const auto& signature : {testing::sign_release(testing::SigningKey::generate(), archive_),
                                  testing::sign_release(key_, archive_ + "x")}) {
        // The feed is written directly because publish() would sign the archive correctly with the
        // fixture's key.
        feed(testing::release_record("0.7.1", archive_url("0.7.1"), signature));
        ScriptedAnswer answer;
        answer.body = archive_;
        archive_answer(answer, "0.7.1");
        ASSERT_TRUE(check().has_value());
        EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::update_signature)));
        EXPECT_FALSE(stored());
        EXPECT_EQ(std::get<state::Available>(record_->state).problem, UpdateErrorKind::update_signature);
    }
}

TEST_F(UpdateDownload, BadAnswersLeaveTheReleaseAvailableWithTheirProblem) {
    publish("0.7.0");
    // One check serves all four cases: each failed download goes back to available with its
    // release kept, so the next can start from there.
    ASSERT_TRUE(check().has_value());
    ScriptedAnswer empty;
    ScriptedAnswer failing;
    failing.status = 404;
    ScriptedAnswer too_long;
    too_long.body = "x";
    // The body is a single byte, so it is the declared length alone that goes over the limit.
    too_long.declared_length = kInstallerLimit + 1;
    ScriptedAnswer cut;
    cut.body = archive_;
    cut.cut_after = 100;
    const std::vector<std::tuple<std::string, ScriptedAnswer, UpdateErrorKind>> cases = {
        {"200 without a body", empty, UpdateErrorKind::invalid_response},
        {"404", failing, UpdateErrorKind::server},
        {"declared over the limit", too_long, UpdateErrorKind::invalid_response},
        {"cut short", cut, UpdateErrorKind::offline},
    };
    for (const auto& [name, answer, kind] : cases) {
        archive_answer(answer);
        EXPECT_EQ(download(), Outcome(std::unexpected(kind))) << name;
        EXPECT_EQ(std::get<state::Available>(record_->state).problem, kind) << name;
        EXPECT_FALSE(stored()) << name;
    }
}

// A cancelled download shows no problem in the status JSON, but the state remembers it, and a
// later check that finds the same release keeps that memory.
TEST_F(UpdateDownload, ACancelReturnsToAvailableAndALaterCheckKeepsTheCancel) {
    publish("0.7.0");
    ASSERT_TRUE(check().has_value());
    ScriptedAnswer stalled;
    stalled.body = archive_;
    stalled.stall = ScriptedAnswer::Stall::mid_body;
    stalled.stall_after = 1000;
    archive_answer(stalled);
    auto running = std::async(std::launch::async, [&] { return download(); });
    // The two requests are the feed and the archive, and the three events are checking, available
    // and downloading. Waiting for both makes sure the cancel meets a running download.
    ASSERT_TRUE(double_.wait_for_requests(2));
    ASSERT_TRUE(app_.wait_for_event("update-changed", 3, std::chrono::seconds(10)));
    record_->download_cancel.send(1);
    EXPECT_EQ(running.get(), Outcome(std::unexpected(UpdateErrorKind::cancelled)));
    EXPECT_EQ(status(),
              R"({"state":"available","release":{"version":"0.7.0","notes":"What is new:\nfaster","size":null},"problem":null})");
    EXPECT_EQ(std::get<state::Available>(record_->state).problem, UpdateErrorKind::cancelled);
    EXPECT_FALSE(stored());
    double_.release();
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(std::get<state::Available>(record_->state).problem, UpdateErrorKind::cancelled);
}

TEST_F(UpdateDownload, AStallOrATrickleBelowTheFloorIsOffline) {
    // The short window of 400 ms lets the three slow answers fail quickly.
    record_ = make_record(double_.url(), ByteRateFloor{1024, std::chrono::milliseconds(400)});
    publish("0.7.0");
    ASSERT_TRUE(check().has_value());
    ScriptedAnswer stalled;
    stalled.body = archive_;
    stalled.stall = ScriptedAnswer::Stall::mid_body;
    stalled.stall_after = 1000;
    ScriptedAnswer no_head;
    no_head.stall = ScriptedAnswer::Stall::before_head;
    ScriptedAnswer trickle;
    trickle.body = archive_;
    // At 20 bytes every 100 ms about 80 bytes arrive in a 400 ms window, against a floor of 1024.
    // Data keeps coming, so a plain timeout between reads would not catch this case.
    trickle.trickle_bytes = 20;  // 200 bytes a second
    trickle.trickle_pause = std::chrono::milliseconds(100);
    for (const auto& [name, answer] : std::vector<std::pair<std::string, ScriptedAnswer>>{
             {"stalled mid-body", stalled}, {"no head", no_head}, {"trickle", trickle}}) {
        archive_answer(answer);
        EXPECT_EQ(download(), Outcome(std::unexpected(UpdateErrorKind::offline))) << name;
        EXPECT_EQ(std::get<state::Available>(record_->state).problem, UpdateErrorKind::offline) << name;
        // Lets go of the answer the double is still holding before the next one is scripted.
        double_.release();
    }
}

TEST_F(UpdateDownload, ASteadyTrickleAboveTheFloorCompletesHoweverLongItTakes) {
    // About 2 s at 20 KB/s, five floor windows; progress reaches the page at most every 250 ms.
    record_ = make_record(double_.url(), ByteRateFloor{1024, std::chrono::milliseconds(400)});
    publish("0.7.0");
    ASSERT_TRUE(check().has_value());
    ScriptedAnswer trickle;
    trickle.body = archive_;
    // A piece of 1024 bytes every 50 ms makes about eight pieces, or 8192 bytes, in each 400 ms
    // window, well above the floor.
    trickle.trickle_bytes = 1024;
    trickle.trickle_pause = std::chrono::milliseconds(50);
    archive_answer(trickle);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(download().has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    // More than 1200 ms is over three floor windows, so the floor can't be a limit on the whole
    // transfer.
    EXPECT_GT(took, std::chrono::milliseconds(1200));
    EXPECT_EQ(read_all(updates_ / "installer.tar.gz"), archive_);
    std::size_t progress = 0;
    for (const auto& payload : payloads()) progress += payload.starts_with(R"({"state":"downloading")") ? 1 : 0;
    const auto pieces = archive_.size() / 1024;
    // About 39 pieces arrive, so fewer than 19 progress events shows that they are not sent piece
    // by piece.
    EXPECT_LT(progress, pieces / 2);
    // For a transfer of 2 s this allows 2000 / 250 + 3 = 11 events. The extra three leave room for
    // the starting event, the final one and the remainder that the division drops.
    EXPECT_LE(progress, static_cast<std::size_t>(took / std::chrono::milliseconds(250)) + 3);
}

}  // namespace
}  // namespace fernwick::updates
