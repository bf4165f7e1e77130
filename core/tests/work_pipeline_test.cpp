/*
 * Runs the job pipeline through submit, which takes a byte weight and a job, and wait_for_all,
 * which returns once the jobs are done or rethrows a job's failure. The tests hold jobs back with
 * sleeps, promises and gates to force the orderings they check. The last test covers the CPU
 * count, which needs no pipeline.
 */
#include "../src/work_pipeline.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace work = fernwick_core::work;
using namespace std::chrono_literals;

namespace {

TEST(WorkPipelineTest, EachResultLandsInItsOwnSlotWhateverFinishesFirst) {
    struct Case {
        std::size_t workers;
        std::size_t bound;
    };
    for (const Case c : {Case{1, SIZE_MAX}, Case{4, SIZE_MAX}, Case{4, 3}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, bound " << c.bound);
        // Earlier jobs take longer, so with several workers later ones finish first.
        std::vector<int> slots(12, -1);
        {
            work::BoundedPipeline pipeline(c.workers, c.bound);
            for (int i = 0; i < 12; ++i) {
                // Captures i by value because the loop changes it while jobs wait. The slots need
                // no lock, as each job writes a different element.
                ASSERT_TRUE(pipeline.submit(1, [&slots, i] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(12 - i));
                    slots[static_cast<std::size_t>(i)] = i * i;
                }));
            }
            pipeline.wait_for_all();
        }
        for (int i = 0; i < 12; ++i) EXPECT_EQ(slots[static_cast<std::size_t>(i)], i * i);
    }
}

TEST(WorkPipelineTest, AFailedJobReachesWaitForAllAndStopsTheRest) {
    work::BoundedPipeline pipeline(2, SIZE_MAX);
    std::promise<void> failed;
    ASSERT_TRUE(pipeline.submit(1, [&failed] {
        failed.set_value();
        throw std::runtime_error("no memory for this deck");
    }));
    // This shows only that the job has started: the promise is set before the throw, so submit may
    // still accept jobs for a moment, hence the polling below.
    failed.get_future().wait();
    // Once the failure is recorded no new job is taken; the producer learns it from submit.
    std::atomic<int> ran{0};
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
        refused = !pipeline.submit(1, [&ran] { ++ran; });
        if (!refused) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(refused);
    try {
        pipeline.wait_for_all();
        ADD_FAILURE() << "wait_for_all() did not report the failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no memory for this deck");
    }
}

TEST(WorkPipelineTest, TheProducerWaitsWhileTheBytesInFlightWouldExceedTheBound) {
    // Three workers, room for two jobs of 40 bytes in 100: the third waits even with a worker free.
    work::BoundedPipeline pipeline(3, 100);
    std::promise<void> open;
    // A shared future can be copied into each job, so one set_value releases them all.
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> submitted{0};
    std::thread producer([&] {
        for (int i = 0; i < 6; ++i) {
            pipeline.submit(40, [gate] { gate.wait(); });
            ++submitted;
        }
    });
    while (submitted < 2) std::this_thread::sleep_for(1ms);
    // Gives the producer time to get a third job in if the bound failed: 40 + 40 = 80 fits in 100,
    // but 120 does not.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(submitted, 2);
    // The gate must open before the join, because the producer is blocked in submit until a held
    // job finishes.
    open.set_value();
    producer.join();
    EXPECT_EQ(submitted, 6);
    pipeline.wait_for_all();
}

TEST(WorkPipelineTest, AJobHeavierThanTheBoundRunsWhenNothingElseIsHeld) {
    work::BoundedPipeline pipeline(2, 10);
    std::atomic<int> ran{0};
    // With a bound of 10, a job of 50 can never fit beside another, so it has to be admitted alone
    // or submit would wait forever.
    for (std::size_t bytes : {50u, 5u, 50u}) ASSERT_TRUE(pipeline.submit(bytes, [&ran] { ++ran; }));
    pipeline.wait_for_all();
    EXPECT_EQ(ran, 3);
}

TEST(WorkPipelineTest, UsableCpusFollowTheAffinityNotTheMachine) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Picks a CPU from the current mask, since CPU 0 may not be in it.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(work::usable_cpus(), 1u);
    // Restores the mask so that later tests on this thread are not left on one CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(work::usable_cpus(), static_cast<std::size_t>(CPU_COUNT(&before)));
}

}  // namespace
