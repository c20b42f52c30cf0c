#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>

#include "platform/CommandRunner.h"

namespace {

using Outcome = platform::CommandResult::Outcome;

// Runs `check` on both roads a run can take to its command's end: through a pidfd, and by
// looking for the end where the kernel has no pidfds.
void onBothRoads(const std::function<void()>& check) {
  for (const bool pidfd : {true, false}) {
    SCOPED_TRACE(pidfd ? "through a pidfd" : "without pidfds");
    platform::usePidfdsForTesting(pidfd);
    check();
  }
  platform::usePidfdsForTesting(true);
}

TEST(CommandRunner, OutcomeTable) {
  struct Case {
    const char* name;
    const char* script;  // run by /bin/sh; nullptr: a program that does not exist
    Outcome outcome;
    int status;
    QByteArray output;
  };
  const Case cases[] = {
      {"output and success", "printf 'a\\nb\\n'", Outcome::Exited, 0, "a\nb\n"},
      {"exit status kept", "echo failed; exit 3", Outcome::Exited, 3, "failed\n"},
      {"standard error is not output", "echo x >&2", Outcome::Exited, 0, ""},
      {"standard input is empty", "cat", Outcome::Exited, 0, ""},
      {"killed by a signal", "kill -9 $$", Outcome::Signalled, -1, ""},
      {"no such program", nullptr, Outcome::FailedToStart, -1, ""},
      {"output closed, then runs on", "echo a; exec >&-; sleep 0.2; exit 4", Outcome::Exited, 4, "a\n"},
      {"ends while a child keeps the output", "(sleep 0.2; echo late) & exit 5", Outcome::Exited, 5, "late\n"},
  };
  onBothRoads([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const platform::CommandResult r =
          c.script ? platform::runCommand(QStringLiteral("/bin/sh"),
                                          {QStringLiteral("-c"), QString::fromUtf8(c.script)}, platform::Duration(10))
                   : platform::runCommand(QStringLiteral("/nonexistent/tool"), {}, platform::Duration(10));
      EXPECT_EQ(r.outcome, c.outcome);
      if (c.outcome == Outcome::Exited) {
        EXPECT_EQ(r.exitStatus, c.status);
      }
      EXPECT_EQ(r.standardOutput, c.output);
      EXPECT_EQ(r.succeeded(), c.outcome == Outcome::Exited && c.status == 0);
    }
  });
}

// A run whose end the system does not report (here the command is reaped by the kernel, as
// when the caller ignores SIGCHLD) is no success: it used to read as "exited 0".
TEST(CommandRunner, AnEndThatIsNotSeenIsAFailedRun) {
  struct sigaction ignore = {};
  struct sigaction saved = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  onBothRoads([] {
    for (const char* script : {"exit 0", "exec >&-; sleep 0.1"}) {
      SCOPED_TRACE(script);
      const platform::CommandResult r = platform::runCommand(
          QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)}, platform::Duration(10));
      EXPECT_EQ(r.outcome, Outcome::Lost);
      EXPECT_FALSE(r.succeeded());
    }
  });
  ::sigaction(SIGCHLD, &saved, nullptr);
}

// A command starts as a program started afresh does, whatever signals its caller blocks or
// ignores: a blocked or ignored SIGTERM used to make it deaf to the end request.
TEST(CommandRunner, TheCommandStartsWithNoSignalBlockedOrIgnored) {
  sigset_t blocked;
  sigset_t saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  struct sigaction ignore = {};
  struct sigaction savedHup = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &savedHup), 0);
  const platform::CommandResult r = platform::runCommand(
      QStringLiteral("/bin/grep"),
      {QStringLiteral("-E"), QStringLiteral("^Sig(Blk|Ign):"), QStringLiteral("/proc/self/status")},
      platform::Duration(10));
  ::sigaction(SIGHUP, &savedHup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(r.succeeded());
  EXPECT_EQ(r.standardOutput, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The descriptors beyond the standard three that a program started from here inherits: those
// this process holds without close-on-exec.
QStringList inheritedDescriptors() {
  QStringList fds;
  for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System, QDir::Name)) {
    const int fd = name.toInt();
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > STDERR_FILENO && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds << name;
  }
  return fds;
}

TEST(CommandRunner, TheCommandGetsNoDescriptorBeyondWhatItWouldInherit) {
  const platform::CommandResult r = platform::runCommand(
      QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls /proc/$$/fd")}, platform::Duration(10));
  ASSERT_TRUE(r.succeeded());
  QStringList fds = QString::fromUtf8(r.standardOutput).split(u'\n', Qt::SkipEmptyParts);
  fds.removeIf([](const QString& fd) { return fd.toInt() <= STDERR_FILENO; });
  std::sort(fds.begin(), fds.end());
  QStringList expected = inheritedDescriptors();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fds, expected);
}

using std::chrono::steady_clock;

// A child that keeps the output open, or closes it and runs on, must not hold the caller past
// the time-out.
TEST(CommandRunner, TimeOutEndsTheCommandAndItsChildren) {
  onBothRoads([] {
    for (const char* script : {"echo started; sleep 30 & sleep 30", "exec >&-; sleep 30"}) {
      SCOPED_TRACE(script);
      const auto start = steady_clock::now();
      const platform::CommandResult r = platform::runCommand(
          QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)}, platform::Duration(0.3));
      EXPECT_EQ(r.outcome, Outcome::TimedOut);
      EXPECT_FALSE(r.succeeded());
      EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    }
  });
}

TEST(CommandRunner, AWatchThatSaysNoStopsTheCommand) {
  qint64 watched = 0;
  int looks = 0;
  const auto start = steady_clock::now();
  const platform::CommandResult r = platform::runCommand(
      QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 30")}, platform::Duration(20),
      [&](qint64 pid) {
        watched = pid;
        return ++looks < 3;
      });
  EXPECT_EQ(r.outcome, Outcome::Stopped);
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(QByteArray::number(watched) + '\n', r.standardOutput);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(::kill(static_cast<pid_t>(watched), 0), 0);  // gone, and reaped
}

// The program is ending: running commands are asked to end, one that does not listen is
// killed shortly after, and nothing new starts until the runner is resumed.
TEST(CommandRunner, EndingEndsRunningCommandsAndRefusesNewOnes) {
  const auto runInBackground = [](const char* script) {
    return std::async(std::launch::async, [script] {
      return platform::runCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)},
                                  platform::Duration(60));
    });
  };
  auto listening = runInBackground("echo up; sleep 30");
  auto deaf = runInBackground("trap '' TERM; echo up; sleep 30");
  ::usleep(300 * 1000);  // both are running
  const auto start = steady_clock::now();
  platform::endRunningCommands();
  const platform::CommandResult ended = listening.get();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
  const platform::CommandResult killed = deaf.get();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ended.outcome, Outcome::Signalled);
  EXPECT_EQ(killed.outcome, Outcome::Signalled);
  EXPECT_EQ(ended.standardOutput, "up\n");
  EXPECT_EQ(platform::runCommand(QStringLiteral("/bin/true"), {}, platform::Duration(5)).outcome, Outcome::FailedToStart);
  platform::resumeCommandsForTesting();
  EXPECT_TRUE(platform::runCommand(QStringLiteral("/bin/true"), {}, platform::Duration(5)).succeeded());

  // A program that throws away what its commands make does not wait for them to listen.
  auto deafAgain = runInBackground("trap '' TERM; echo up; sleep 30");
  ::usleep(300 * 1000);
  const auto again = steady_clock::now();
  platform::endRunningCommands(platform::EndCommands::KillAtOnce);
  EXPECT_EQ(deafAgain.get().outcome, Outcome::Signalled);
  EXPECT_LT(steady_clock::now() - again, std::chrono::seconds(1));
  platform::resumeCommandsForTesting();
}

class AnsweringRunner final : public platform::CommandRunner {
 public:
  platform::CommandResult run(const QString& path, const QStringList& args, platform::Duration) override {
    calls.append(path + u' ' + args.join(u' '));
    platform::CommandResult r;
    r.outcome = platform::CommandResult::Outcome::Exited;
    r.exitStatus = 0;
    r.standardOutput = "answered";
    return r;
  }
  QStringList calls;
};

TEST(CommandRunner, TestsCanAnswerInsteadOfRunning) {
  AnsweringRunner runner;
  platform::setCommandRunner(&runner);
  const platform::CommandResult r = platform::runCommand(QStringLiteral("/no/tool"), {QStringLiteral("verb")}, platform::Duration(1));
  platform::setCommandRunner(nullptr);
  EXPECT_EQ(r.standardOutput, "answered");
  EXPECT_EQ(runner.calls, QStringList{QStringLiteral("/no/tool verb")});
  EXPECT_EQ(platform::runCommand(QStringLiteral("/no/tool"), {}, platform::Duration(1)).outcome,
            platform::CommandResult::Outcome::FailedToStart);
}

}  // namespace
