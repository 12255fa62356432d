/*
 * Tests that platform::Synchronize runs a worker's call on the GUI thread, keeps the worker
 * waiting until that call has run, and rethrows in the worker any exception the call throws, with
 * its own type. Calls from several workers at once are also all served. In each test the GUI
 * thread pumps with ProcessMessages or CheckSynchronize until the workers report that they are
 * done, and only then joins them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/GuiThread.h"

using namespace std::chrono_literals;

namespace {

// A type of its own, so the catch in the worker shows that the rethrown exception keeps its type.
class Failure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(Synchronize, WorkerWaitsUntilTheGuiThreadHasRunTheCall) {
  ASSERT_TRUE(platform::IsGuiThread());
  std::atomic<int> stage{0};
  bool ranOnGui = false;
  std::thread worker([&] {
    platform::Synchronize([&] { ranOnGui = platform::IsGuiThread(); });
    stage = 1;
  });
  // A sleep without pumping: any progress of the worker in these 30 ms would mean Synchronize
  // returned before the GUI thread ran the call.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stage, 0) << "the worker must wait for the GUI thread";
  // Until the worker has gone on: the join below could not end otherwise.
  while (stage == 0) {
    platform::ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(stage, 1);
  EXPECT_TRUE(ranOnGui);
}

TEST(Synchronize, TheCallsExceptionIsRethrownInTheWorkerWithItsType) {
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      platform::Synchronize([] { throw Failure("disk full"); });
    } catch (const Failure& e) {
      caught = e.what();
    }
    done = true;
  });
  while (!done) {
    platform::CheckSynchronize();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(caught, "disk full");
}

TEST(Synchronize, CallsFromSeveralWorkersAllRunOnTheGuiThread) {
  constexpr int kWorkers = 4, kCalls = 50;
  int total = 0;  // touched only on the GUI thread
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) platform::Synchronize([&] { ++total; });
      ++finished;
    });
  while (finished < kWorkers) platform::ProcessMessages();
  for (auto& t : workers) t.join();
  EXPECT_EQ(total, kWorkers * kCalls);
}

}  // namespace
