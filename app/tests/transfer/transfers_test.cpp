/*
 * Checks the state shared by imports and exports: a single permit that admits one transfer at a
 * time, and the path of the last export behind a lock. A job is given the permit when it starts,
 * and the permit must be back before its answer is delivered, whether the job returns a value,
 * returns an error or throws. A missing state or a poisoned lock has to come out as an internal
 * error instead of an exception.
 */
#include "fernwick/transfer/transfers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "../fake_app.hpp"

namespace fernwick::transfer {
namespace {

using testing::FakeApp;

class TransfersTest : public ::testing::Test {
protected:
    TransfersTest() { app_.states().manage(std::make_shared<Transfers>()); }

    // Runs `job` holding the permit and waits for what it answers.
    std::expected<int, CommandError> run(std::function<std::expected<int, CommandError>()> job) {
        auto permit = take_transfer_permit(app_);
        EXPECT_TRUE(permit);
        std::promise<std::expected<int, CommandError>> answer;
        // The callback refers to locals of this function, which stay alive because the function
        // waits for the answer before it returns.
        run_transfer_job<int>(app_, std::move(*permit), std::move(job),
                              [&](std::expected<int, CommandError> done) {
                                  // The permit is back before the answer is delivered.
                                  free_when_answered_ = take_transfer_permit(app_).has_value();
                                  // Set last, so the flag is already written when the waiting
                                  // thread goes on.
                                  answer.set_value(std::move(done));
                              });
        return answer.get_future().get();
    }

    // Declared before the app, which is constructed from it; members are initialized in this
    // order.
    ManualClock clock_;
    FakeApp app_{clock_};
    bool free_when_answered_ = false;
};

TEST_F(TransfersTest, ASecondTransferIsRefusedAtOnceWhileThePermitIsHeld) {
    auto first = take_transfer_permit(app_);
    ASSERT_TRUE(first);
    const auto second = take_transfer_permit(app_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), CommandError("busy", "An import or export is already running."));
    { auto released = std::move(*first); }
    // Moving the permit into a block that ends at once gives it back, so it can be taken again.
    EXPECT_TRUE(take_transfer_permit(app_));
}

TEST_F(TransfersTest, ThePermitReturnsHoweverTheJobEnds) {
    EXPECT_EQ(run([]() -> std::expected<int, CommandError> { return 7; }), 7);
    EXPECT_TRUE(free_when_answered_);

    EXPECT_EQ(run([]() -> std::expected<int, CommandError> { return std::unexpected(CommandError("io", "x")); }),
              std::unexpected(CommandError("io", "x")));
    EXPECT_TRUE(free_when_answered_);

    // The earlier runs left the flag true, so it is cleared to make the check after a throwing job
    // mean something.
    free_when_answered_ = false;
    // The exception's own text does not reach the caller; a fixed message takes its place.
    EXPECT_EQ(run([]() -> std::expected<int, CommandError> { throw std::runtime_error("broken"); }),
              std::unexpected(CommandError("internal", "The file operation could not finish.")));
    EXPECT_TRUE(free_when_answered_);
}

TEST_F(TransfersTest, WithoutTheStateEveryTransferIsAnInternalError) {
    // This app never got a Transfers state, so both calls have to report that themselves.
    FakeApp bare{clock_};
    EXPECT_EQ(take_transfer_permit(bare).error().code, "internal");
    EXPECT_EQ(last_export(bare).error().code, "internal");
}

TEST_F(TransfersTest, TheLastExportIsRememberedAndAPoisonedLockAnswersInternal) {
    // Before the first export the call succeeds with an empty optional, which is different from
    // failing.
    EXPECT_EQ(last_export(app_).value(), std::nullopt);
    ASSERT_TRUE(record_export(app_, "/tmp/out.json"));
    EXPECT_EQ(last_export(app_).value(), std::optional<std::filesystem::path>("/tmp/out.json"));

    const auto transfers = app_.states().get<Transfers>();
    try {
        auto guard = transfers->last_export.lock();
        throw std::runtime_error("a holder unwinds");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(last_export(app_).error(), CommandError::internal());
    // Writing fails like reading, so a poisoned lock cannot be repaired by recording a new path.
    EXPECT_EQ(record_export(app_, "/tmp/other.json").error(), CommandError::internal());
}

TEST(FileOperationError, CarriesTheSystemsText) {
    EXPECT_EQ(file_operation_error("Permission denied (os error 13)"),
              CommandError("io", "The file operation failed: Permission denied (os error 13)"));
}

}  // namespace
}  // namespace fernwick::transfer
