/*
 * Tests of the output-sink framework: a TestSink pulls bytes from a chain of MemSource and
 * PassThrough components that a TComponent owns, and each test runs it, pumps the GUI thread with
 * PumpUntil and checks what was delivered and when. SinkEvents, connected by Wire, counts OnDone,
 * OnProgress and OnThreadException calls, so tests can wait for them. The tests fix the order
 * Prepare, passes, Done (which flushes the chain), then OnDone on the GUI thread. They also cover
 * failures in each stage, input swaps and removal, and destroying a sink, its input or its owner
 * mid-run without hangs or use after free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ACS_Classes.h"
#include "tests/audio/TestSupport.h"

using namespace std::chrono_literals;
using tw_test::MemSource;
using tw_test::MessageOf;
using tw_test::PassThrough;
using tw_test::PumpUntil;
using tw_test::Ramp;
using tw_test::SinkEvents;
using tw_test::Wire;

namespace {

// A sink that keeps what it pulls, following the contract every concrete sink follows.
class TestSink : public TACSOutput {
 public:
  explicit TestSink(platform::TComponent* owner) : TACSOutput(owner) {}
  // Ends the worker while TestSink's members and overrides still exist; the base destructor would
  // run only after `got` and the counters are gone.
  ~TestSink() override { EndWorker(); }

  std::vector<std::uint8_t> got;  // worker writes; read after OnDone or the end of the worker
  // Atomic because the worker bumps them while the test thread reads them.
  std::atomic<int> prepares{0}, dones{0}, passes{0};
  std::atomic<bool> failPrepare{false};
  std::atomic<bool> failWrite{false};
  // Starts true, so a test sees false only if Done ran and found the input idle.
  std::atomic<bool> inputBusyAtDone{true};
  // Bytes asked for per pass; must stay within the 4096-byte buffer in DoOutput. Tests rely on
  // 1000, e.g. requests × 1000 bytes from an endless source.
  int block = 1000;

 protected:
  void Prepare() override {
    // Throws before touching the input, so a failed Prepare initialises nothing and counts no
    // prepare.
    if (failPrepare) throw EACSException("cannot create the file");
    Input()->Init();
    ++prepares;
  }
  // True asks for another pass, false ends the run. A pass without CanOutput is an idle pass: it
  // reads nothing and keeps the worker going.
  bool DoOutput(bool Abort) override {
    ++passes;
    if (!CanOutput) return true;
    if (Abort) return false;
    std::uint8_t buf[4096];
    int n = GetInputData(buf, block);
    // A read of 0 bytes means the source ran dry, which ends the run normally.
    if (n == 0) return false;
    // Throws after the read, so that block is lost; the failure test clears `got` before
    // rerunning.
    if (failWrite) throw EACSException("disk full");
    got.insert(got.end(), buf, buf + n);
    return true;
  }
  void Done() override {
    ++dones;
    FlushInput();
    // Checked after FlushInput, under the input lock, so tests can see that the flush left the
    // input idle.
    inputBusyAtDone = WithInputLocked([](TACSInput* in) { return in && in->Busy(); });
  }
};

class Framework : public ::testing::Test {
 protected:
  // A source of zeros that never ends and has no length.
  static MemSource* Endless(platform::TComponent* by) {
    // No data, endless and openLength: every read fills the block with zeros, and the source
    // reports no size.
    auto* s = new MemSource(by, {});
    s->endless = true;
    s->openLength = true;
    return s;
  }
  // Makes `sink` read `src`, a source of `data` (without data, an endless one), with its events
  // counted in `ev` when `wired`.
  void Chain(std::vector<std::uint8_t> data, bool wired = true) {
    // Both components are owned by `owner`, so the fixture never deletes them.
    sink = new TestSink(&owner);
    src = data.empty() ? Endless(&owner) : new MemSource(&owner, std::move(data));
    sink->SetInput(src);
    if (wired) Wire(*sink, ev);
  }
  // Runs `out` and waits for its next OnDone.
  bool RunToDone(TACSOutput& out) {
    // Fixed before Run, so an OnDone that arrives at once is still recognised as the next one.
    const int next = ev.done + 1;
    out.Run();
    return PumpUntil([&] { return ev.done == next; });
  }

  SinkEvents ev;  // before the owner: the handlers of the sinks it owns refer to it
  platform::TComponent owner{nullptr};
  TestSink* sink = nullptr;  // made by Chain, owned by owner
  MemSource* src = nullptr;
};

// ---- Progress -----------------------------------------------------------------------------------

TEST_F(Framework, ProgressIsAPercentageRoundedHalfToEven) {
  // Built by hand rather than by Chain, to check Progress before any input is set.
  sink = new TestSink(&owner);
  EXPECT_EQ(sink->Progress(), 0) << "no input";
  src = new MemSource(&owner, {});
  sink->SetInput(src);
  struct Case {
    int position, size, expected;
  } cases[] = {{0, -1, -1}, {5, 0, 0},   {1, 3, 33},  {1, 8, 12},
               {3, 8, 38},  {5, 8, 62},  {7, 8, 88},  {1, 200, 0},
               {3, 200, 2}, {8, 8, 100}, {9, 8, 112}, {2147483647, 1, 2147483647}};
  for (const auto& c : cases) {
    src->SetCounters(c.position, c.size);
    EXPECT_EQ(sink->Progress(), c.expected) << c.position << " of " << c.size;
  }
}

// ---- Run, Stop, Status, OnDone ------------------------------------------------------------------

TEST_F(Framework, RunWithoutInputOrWhileRunningRaises) {
  sink = new TestSink(&owner);
  EXPECT_EQ(MessageOf([&] { sink->Run(); }), "Input is not assigned");
  auto* endless = new MemSource(&owner, {});
  endless->endless = true;
  sink->SetInput(endless);
  Wire(*sink, ev);
  sink->Run();
  EXPECT_EQ(MessageOf([&] { sink->Run(); }), "Component is Busy");
  EXPECT_EQ(sink->prepares, 1);
  // 2 is the idle status; the failed second Run must not have ended the first.
  EXPECT_NE(sink->Status(), 2) << "the first run goes on";
  sink->Stop();
  ASSERT_TRUE(PumpUntil([&] { return ev.done == 1; }));
  EXPECT_EQ(ev.failures, 0);
}

TEST_F(Framework, ARunDeliversEveryByteInOrderThenOnDoneWithTheSinkIdle) {
  // 10500 bytes at 1000 per pass: ten full passes, one of 500 bytes, then an empty read ends the
  // run.
  const auto data = Ramp(10500);
  Chain(data, false);
  // Set inside OnDone and read after PumpUntil, since the handler runs on this thread.
  int statusInDone = -1, donesInDone = -1;
  bool inputBusyInDone = true;
  std::thread::id doneThread;
  sink->OnDone = [&](platform::TComponent* sender) {
    EXPECT_EQ(sender, sink);
    statusInDone = sink->Status();
    donesInDone = sink->dones;
    inputBusyInDone = src->Busy();
    doneThread = std::this_thread::get_id();
  };
  EXPECT_EQ(sink->Status(), 2);
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return statusInDone != -1; }));
  EXPECT_EQ(statusInDone, 2);
  EXPECT_EQ(donesInDone, 1) << "Done (file closed) comes before OnDone";
  EXPECT_FALSE(inputBusyInDone) << "the chain is flushed before OnDone";
  EXPECT_EQ(doneThread, std::this_thread::get_id()) << "OnDone runs on the GUI thread";
  EXPECT_EQ(sink->got, data);
  EXPECT_EQ(src->inits, 1);
  EXPECT_EQ(src->flushes, 1);
  EXPECT_EQ(sink->Progress(), 100);
}

TEST_F(Framework, AnIdleSinkReportsStatus2AndItsWorkerSuspendsAfterTheRun) {
  Chain(Ramp(100));
  ASSERT_TRUE(RunToDone(*sink));
  int passes = sink->passes;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink->passes, passes) << "a suspended worker runs no passes";
  EXPECT_EQ(sink->Status(), 2);
}

TEST_F(Framework, StopEndsTheRunWithDoneAndOnDoneLikeANaturalEnd) {
  Chain({});
  sink->Run();
  // Waits until the run is really reading before Stop, so Stop hits a running sink (Status 0).
  ASSERT_TRUE(PumpUntil([&] { return src->requests > 20; }));
  EXPECT_EQ(sink->Status(), 0);
  sink->Stop();
  ASSERT_TRUE(PumpUntil([&] { return ev.done == 1; }));
  EXPECT_EQ(sink->dones, 1);
  EXPECT_EQ(sink->Status(), 2);
  EXPECT_FALSE(src->Busy());
  int requests = src->requests;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(src->requests, requests) << "nothing is read after the run ended";
  EXPECT_EQ(ev.failures, 0);
  // Each request of the endless source produced a full 1000-byte block, and nothing was read after
  // Stop.
  EXPECT_EQ(sink->got.size(), static_cast<std::size_t>(requests) * 1000);
}

TEST_F(Framework, AStopGivenToAnIdleSinkDoesNotEndTheNextRun) {
  Chain(Ramp(50000));
  // A Stop with no run going must not be remembered and cut short the next run.
  sink->Stop();
  ASSERT_TRUE(RunToDone(*sink));
  EXPECT_EQ(sink->got.size(), 50000u);
}

TEST_F(Framework, ASinkCanBeRunAgainAfterOnDone) {
  Chain(Ramp(3000));
  for (int run = 1; run <= 3; ++run) ASSERT_TRUE(RunToDone(*sink)) << "run " << run;
  EXPECT_EQ(sink->got.size(), 9000u);
  // Each run initialises the source again, once per run.
  EXPECT_EQ(src->inits, 3);
}

TEST_F(Framework, OnDoneMayStartAnotherSinkAtOnce) {
  auto* first = new TestSink(&owner);
  auto* second = new TestSink(&owner);
  first->SetInput(new MemSource(&owner, Ramp(5000)));
  second->SetInput(new MemSource(&owner, Ramp(7000)));
  std::atomic<int> secondDone{0};
  // Starts the second sink from inside the first one's handler, on the GUI thread.
  first->OnDone = [&](platform::TComponent*) { second->Run(); };
  second->OnDone = [&](platform::TComponent*) { ++secondDone; };
  first->Run();
  ASSERT_TRUE(PumpUntil([&] { return secondDone == 1; }));
  EXPECT_EQ(second->got.size(), 7000u);
}

TEST_F(Framework, OnDoneMayRunTheSameSinkAgainWithoutItHanging) {
  Chain(Ramp(2000), false);
  std::atomic<int> done{0};
  sink->OnDone = [&](platform::TComponent*) {
    // Only the first OnDone restarts the sink, so the test ends after exactly two runs of 2000
    // bytes.
    if (++done == 1) sink->Run();
  };
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 2; })) << "the second run never flowed";
  EXPECT_EQ(sink->got.size(), 4000u);
  EXPECT_EQ(sink->Status(), 2);
}

TEST_F(Framework, RunRacingWithTheEndOfThePreviousRunStillFlows) {
  // A poller that sees Status 2 may run the sink again before the worker has delivered OnDone and
  // suspended itself; the new run must not be left at Status 1.
  Chain(Ramp(1000), false);
  std::atomic<int> done{0};
  sink->OnDone = [&](platform::TComponent*) { ++done; };
  // 200 rounds give the race between Run and the end of the previous run many chances to happen.
  for (int i = 0; i < 200; ++i) {
    sink->Run();
    ASSERT_TRUE(PumpUntil([&] { return sink->Status() == 2; })) << "round " << i;
  }
  ASSERT_TRUE(PumpUntil([&] { return done == 200; }));
  EXPECT_EQ(sink->got.size(), 200000u);
}

TEST_F(Framework, WithoutSuspendWhenIdleAStopOnAnIdleSinkStillDeliversOnDone) {
  Chain(Ramp(10));
  // The worker keeps passing while idle instead of suspending.
  sink->SetSuspendWhenIdle(false);
  EXPECT_FALSE(sink->SuspendWhenIdle());
  ASSERT_TRUE(RunToDone(*sink));
  int requests = src->requests;
  ASSERT_TRUE(PumpUntil([&] { return sink->passes > 100; })) << "the idle worker keeps passing";
  EXPECT_EQ(src->requests, requests) << "idle passes read nothing";
  EXPECT_EQ(sink->Status(), 2);
  sink->Stop();
  // A Stop on an idle sink still yields OnDone (the second one), though no run ended, so Done
  // stays at one.
  ASSERT_TRUE(PumpUntil([&] { return ev.done == 2; }));
  EXPECT_EQ(sink->dones, 1) << "no run ended, so no Done";
}

// ---- OnProgress ---------------------------------------------------------------------------------

TEST_F(Framework, OnProgressIsRaisedOnlyWhenTheValueChanges) {
  Chain(Ramp(100000));
  // 100000 bytes at 1000 per pass: 100 passes of exactly 1 % each.
  ASSERT_TRUE(RunToDone(*sink));
  // 100 passes of 1 % each: 1, 2, ..., 100, each once; 0 is not new for a new sink.
  ASSERT_EQ(ev.progress.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ev.progress[i], i + 1);
  // A second run starts from 0 again, which differs from the last value (100).
  ev.progress.clear();
  ASSERT_TRUE(RunToDone(*sink));
  ASSERT_FALSE(ev.progress.empty());
  // A new run reports 0 first, because the last reported value was 100.
  EXPECT_EQ(ev.progress.front(), 0);
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(Framework, AFailingPrepareIsHandedToOnThreadExceptionOnTheCallingThread) {
  Chain(Ramp(100));
  sink->failPrepare = true;
  // Run does not throw: the failure goes to OnThreadException before Run returns, and no run
  // starts.
  EXPECT_NO_THROW(sink->Run());
  EXPECT_EQ(sink->Status(), 2);
  EXPECT_EQ(ev.failures, 1);
  EXPECT_EQ(ev.failure, "cannot create the file");
  EXPECT_EQ(ev.failureThread, std::this_thread::get_id());
  EXPECT_EQ(sink->dones, 0);
  // Pumps for a fixed 30 ms with a predicate that is never true, giving any stray OnDone time to
  // show.
  PumpUntil([] { return false; }, 30ms);
  EXPECT_EQ(ev.done, 0);
  // The sink is not stuck: a later run succeeds.
  sink->failPrepare = false;
  ASSERT_TRUE(RunToDone(*sink));
}

TEST_F(Framework, AFailingPassEndsTheRunWithoutOnDoneAndTheWorkerSurvives) {
  Chain(Ramp(20000));
  sink->failWrite = true;
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return ev.failures == 1; }));
  {
    // The worker writes the failure text and thread, so they are read under the events mutex.
    std::lock_guard lock(ev.mutex);
    EXPECT_EQ(ev.failure, "disk full");
    EXPECT_NE(ev.failureThread, std::this_thread::get_id()) << "reported on the worker";
  }
  // A failed pass still runs Done once, to close the file and flush the chain, but OnDone is
  // skipped.
  EXPECT_EQ(sink->dones, 1) << "Done is attempted once";
  EXPECT_FALSE(src->Busy()) << "Done flushed the chain";
  ASSERT_TRUE(PumpUntil([&] { return sink->Status() == 2; }));
  PumpUntil([] { return false; }, 30ms);
  EXPECT_EQ(ev.done, 0);
  sink->failWrite = false;
  sink->got.clear();
  ASSERT_TRUE(RunToDone(*sink));
  EXPECT_EQ(sink->got.size(), 20000u);
}

TEST_F(Framework, AFailureOfAnEventHandlerComesBackToTheWorker) {
  Chain(Ramp(20000));
  // OnProgress runs on the GUI thread; its exception is passed back to the worker, which ends the
  // run without OnDone.
  sink->OnProgress = [](platform::TComponent*) { throw EACSException("handler failed"); };
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return ev.failures == 1; }));
  EXPECT_EQ(ev.Failure(), "handler failed");
  EXPECT_EQ(ev.done, 0);
}

TEST_F(Framework, AFailingOnThreadExceptionHandlerDoesNotKillTheWorker) {
  Chain(Ramp(5000), false);
  sink->failWrite = true;
  std::atomic<int> calls{0};
  sink->OnThreadException = [&](platform::TComponent*, const std::exception&) {
    ++calls;
    throw std::runtime_error("handler failed too");
  };
  std::atomic<int> done{0};
  sink->OnDone = [&](platform::TComponent*) { ++done; };
  sink->Run();
  // The handler's own exception is swallowed; the sink still returns to idle and can run again.
  ASSERT_TRUE(PumpUntil([&] { return calls == 1 && sink->Status() == 2; }));
  sink->failWrite = false;
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
}

TEST_F(Framework, UnlockInputChainFreesEveryConverterLockDownTheChain) {
  auto* upper = new PassThrough(&owner);
  auto* lower = new PassThrough(&owner);
  upper->SetInput(lower);
  lower->SetInput(new MemSource(&owner, {}));
  // Both converters' locks are taken by hand, then released in one call from the top of the chain.
  upper->Lock().Lock();
  lower->Lock().Lock();
  upper->UnlockInputChain();
  EXPECT_FALSE(upper->Lock().Held());
  EXPECT_FALSE(lower->Lock().Held());
  // A looped chain does not loop for ever.
  lower->SetInput(upper);
  upper->Lock().Lock();
  upper->UnlockInputChain();
  EXPECT_FALSE(upper->Lock().Held());
}

// ---- Inputs: converters, live swaps, removal ----------------------------------------------------

TEST_F(Framework, DataFlowsThroughConvertersAndAConverterIsNotItsOwnInput) {
  const auto data = Ramp(12345);
  Chain(data);
  auto* conv = new PassThrough(&owner);
  // Setting a converter as its own input is ignored: with no input it stays null, and with an
  // input it keeps src.
  conv->SetInput(conv);
  EXPECT_EQ(conv->Input(), nullptr);
  conv->SetInput(src);
  conv->SetInput(conv);
  EXPECT_EQ(conv->Input(), src);
  sink->SetInput(conv);
  ASSERT_TRUE(RunToDone(*sink));
  EXPECT_EQ(sink->got, data);
  EXPECT_FALSE(conv->Busy());
  EXPECT_FALSE(src->Busy());
}

TEST_F(Framework, ALiveSwapInitialisesTheNewInputAndFlushesTheOldOne) {
  Chain({});
  const auto data = Ramp(4000);
  auto* b = new MemSource(&owner, data);
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return src->requests > 5; }));
  // Swapped while the worker reads the endless source; the new input is ready and the old one
  // flushed as soon as SetInput returns.
  sink->SetInput(b);
  EXPECT_EQ(b->inits, 1);
  EXPECT_EQ(src->flushes, 1);
  EXPECT_FALSE(src->Busy());
  ASSERT_TRUE(PumpUntil([&] { return ev.done == 1; }));
  // The end of the recording is the whole of b, after the zeros of the endless source.
  ASSERT_GE(sink->got.size(), data.size());
  // Only the tail is compared, since an unknown number of zero blocks came from the endless source
  // first.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sink->got.end() - data.size()));
}

TEST_F(Framework, DestroyingTheInputDuringARunEndsTheRunSafely) {
  Chain({});
  sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return src->requests > 5; }));
  // Deleting the input clears the sink's pointer, and the run ends with OnDone and no failure.
  delete src;
  EXPECT_EQ(sink->Input(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return ev.done == 1; }));
  EXPECT_EQ(sink->Status(), 2);
  EXPECT_EQ(ev.failures, 0);
}

TEST_F(Framework, RemovalOfAnotherComponentLeavesTheInputAlone) {
  Chain(Ramp(10));
  // A component dies under the same owner; only the removal of the sink's own input may clear it.
  auto* other = new MemSource(&owner, {});
  delete other;
  EXPECT_EQ(sink->Input(), src);
}

// ---- Destruction --------------------------------------------------------------------------------

TEST_F(Framework, DestroyingASinkDuringARunAbandonsItWithoutDoneOrOnDone) {
  // Not owned, so reset destroys the sink while its run still goes.
  auto unowned = std::make_unique<TestSink>(nullptr);
  src = Endless(&owner);
  unowned->SetInput(src);
  Wire(*unowned, ev);
  unowned->Run();
  ASSERT_TRUE(PumpUntil([&] { return src->requests > 5; }));
  const int donesBefore = unowned->dones;
  unowned.reset();
  EXPECT_EQ(donesBefore, 0);
  PumpUntil([] { return false; }, 20ms);
  EXPECT_EQ(ev.done, 0);
  EXPECT_EQ(ev.failures, 0);
}

TEST_F(Framework, DestroyingASinkWhoseWorkerIsSuspendedEndsTheWorker) {
  // After a run the worker is suspended; the destructor must wake and end it, not hang or leak it.
  auto unowned = std::make_unique<TestSink>(nullptr);
  unowned->SetInput(new MemSource(&owner, Ramp(100)));
  Wire(*unowned, ev);
  ASSERT_TRUE(RunToDone(*unowned));
  ASSERT_TRUE(PumpUntil([&] { return unowned->Status() == 2; }));
  // Timed: a destructor that fails to wake a suspended worker would hang here.
  auto start = std::chrono::steady_clock::now();
  unowned.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(Framework, DestroyingASinkWhileItsWorkerWaitsForTheGuiThreadDoesNotDeadlock) {
  auto unowned = std::make_unique<TestSink>(nullptr);
  unowned->SetInput(new MemSource(&owner, Ramp(400000)));
  std::atomic<int> progress{0};
  unowned->OnProgress = [&](platform::TComponent*) { ++progress; };
  unowned->Run();
  // Without pumping, the worker soon blocks in its OnProgress call to this thread.
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  unowned.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The waiting handler call must be dropped, not run against a half-destroyed sink.
  EXPECT_EQ(progress, 0) << "no handler runs into a sink that is being destroyed";
}

TEST_F(Framework, DestroyingTheOwnerDuringARunTearsDownTheChain) {
  // A separate owner, so deleting it tears down the sink, converter and source together while the
  // run goes on.
  auto* window = new platform::TComponent(nullptr);
  auto* windowSink = new TestSink(window);
  auto* conv = new PassThrough(window);
  src = Endless(window);
  conv->SetInput(src);
  windowSink->SetInput(conv);
  Wire(*windowSink, ev);
  windowSink->Run();
  ASSERT_TRUE(PumpUntil([&] { return src->requests > 5; }));
  // The source and converter go first, while the sink still runs: the sink must drop them before
  // they are torn down (the sanitizers see any use after that).
  auto start = std::chrono::steady_clock::now();
  delete window;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(ev.failures, 0);
}

}  // namespace
