// One running copy per user: the lock, the hand-over to the running copy, and a killed copy's
// leftovers.

#include <QFileInfo>
#include <QEventLoop>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SingleInstance.h"

namespace {

using platform::SingleInstance;
using Outcome = SingleInstance::Outcome;

const QString kName = QStringLiteral("com.example.single");

// The running copy, on a thread of its own with its own event loop, as in a process of its own:
// a later start on the test's thread waits for its answer.
class RunningCopy {
 public:
  explicit RunningCopy(const QString& folder) {
    std::promise<Outcome> outcome;
    std::future<Outcome> started = outcome.get_future();
    thread_.reset(QThread::create([this, folder, &outcome] {
      SingleInstance copy(kName, folder);
      outcome.set_value(copy.start([this] { ++activations_; }));
      // Polled rather than quit from the test's thread, whose wake-up would race the loop's end.
      QEventLoop loop;
      while (!stop_.load()) {
        loop.processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }));
    thread_->start();
    outcome_ = started.get();
  }
  ~RunningCopy() {
    stop_.store(true);
    thread_->wait();
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  [[nodiscard]] Outcome outcome() const { return outcome_; }
  [[nodiscard]] int activations() const { return activations_.load(); }

 private:
  std::unique_ptr<QThread> thread_;
  Outcome outcome_ = Outcome::NoAnswer;
  std::atomic<int> activations_{0};
  std::atomic<bool> stop_{false};
};

TEST(SingleInstance, LaterStartsAskTheRunningCopyToComeForwardUntilItEnds) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  {
    const RunningCopy first(runtime.path());
    ASSERT_EQ(first.outcome(), Outcome::First);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      SingleInstance later(kName, runtime.path());
      EXPECT_EQ(later.start([] { ADD_FAILURE() << "a later start is never asked"; }), Outcome::HandedOver);
      // Answered: it came forward before the later start ended.
      EXPECT_EQ(first.activations(), start);
    }
  }
  // The first copy has ended: the next start is the running copy.
  SingleInstance next(kName, runtime.path());
  EXPECT_EQ(next.start({}), Outcome::First);
}

TEST(SingleInstance, LockAndSocketOfAKilledCopyNeverBlockAStart) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstance killed(kName, runtime.path());
    if (killed.start({}) == Outcome::First) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the killed copy did not take the lock";
  const SingleInstance paths(kName, runtime.path());
  ASSERT_TRUE(QFileInfo::exists(paths.lockPath()));
  ASSERT_TRUE(QFileInfo::exists(paths.socketPath()));

  const RunningCopy first(runtime.path());
  ASSERT_EQ(first.outcome(), Outcome::First);
  // The new copy listens in the killed one's place.
  SingleInstance later(kName, runtime.path());
  EXPECT_EQ(later.start({}), Outcome::HandedOver);
  EXPECT_EQ(first.activations(), 1);
}

// A copy that holds the lock but does not answer is not taken for a hand-over: one that does not
// listen (still starting), and one that listens but never answers (stopped, or hung in its
// work; here a listener that this thread never serves), whose connection the kernel takes all
// the same. The later start gives up after its short wait.
TEST(SingleInstance, HolderThatDoesNotAnswerIsNoAnswerWithinItsWait) {
  for (const bool listens : {false, true}) {
    SCOPED_TRACE(listens ? "listens" : "does not listen");
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    SingleInstance probe(kName, runtime.path());
    QLockFile holder(probe.lockPath());
    ASSERT_TRUE(holder.tryLock(0));
    QLocalServer deaf;
    if (listens) {
      ASSERT_TRUE(deaf.listen(probe.socketPath()));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe.start({}), Outcome::NoAnswer);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LE(waited, std::chrono::seconds(4));
  }
}

}  // namespace
