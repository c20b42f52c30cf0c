#include "platform/CommandRunner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

extern char** environ;

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kWatchInterval = std::chrono::milliseconds(20);
// How long a command asked to end (the program is ending) has before it is killed.
constexpr auto kEndGrace = std::chrono::seconds(2);

// Set by endRunningCommands. The wake pipe tells waiting runs at once: it is written and never
// read (until a test resumes), so it stays readable for every run that has not yet seen it.
std::atomic<bool> gEnding{false};
std::atomic<bool> gKillAtOnce{false};
std::atomic<int> gWakeRead{-1};
std::atomic<int> gWakeWrite{-1};

void makeWakePipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gWakeRead.store(fds[0]);
    gWakeWrite.store(fds[1]);
  });
}

// Whether runs wait for and signal their command through a pidfd (tests turn it off to try the
// other road).
std::atomic<bool> gUsePidfds{true};

// Starts `argv` in a process group of its own (so that ending it ends what it started) that
// the kernel kills when the calling thread ends, with standard input empty, standard output
// `outputFd`, no signal blocked and every signal at its default action, as a freshly started
// program expects. Between fork and exec the child makes only async-signal-safe calls. 0 when
// the program could not be started.
pid_t spawn(const char* path, char* const argv[], int outputFd) {
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return 0;
  FileDescriptor errorRead(errorPipe[0]);
  FileDescriptor errorWrite(errorPipe[1]);
  const pid_t parent = ::getpid();
  // No handler of ours runs in the child before exec: signals stay blocked until the child has
  // put every action back to the default, so one that arrived in between is acted on as the
  // new program would, not by our handler in the child.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the caller already went
    if (outputFd == STDOUT_FILENO) {
      ::fcntl(outputFd, F_SETFD, 0);
    } else if (::dup2(outputFd, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    // Close-on-exec, so that only the copy on standard input reaches the command (dup2 clears
    // the flag on it).
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) ::_exit(127);
    if (null == STDIN_FILENO ? ::fcntl(null, F_SETFD, 0) < 0 : ::dup2(null, STDIN_FILENO) < 0) ::_exit(127);
    // Ignored signals would stay ignored through exec, and the caller's mask would stay too.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
      if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return 0;
  ::setpgid(pid, pid);  // also here, so that the group exists before we may signal it
  errorWrite.close();
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(errorRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {  // exec failed
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  return pid;
}

// One started command, until it is reaped. It stays unreaped (a zombie once it ended) until
// reap(), so its process id, and with it the id of its process group, names no other process
// while it is signalled. Where the kernel has pidfds, its end is waited for and it is signalled
// through one; else its end is looked for every few milliseconds.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    if (gUsePidfds.load()) pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  ~Child() {
    if (!reaped_) {
      signal(SIGKILL);
      (void)reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // -1 when there is no pidfd; else readable once the command has ended.
  [[nodiscard]] int pidfd() const { return pidfd_.get(); }

  // The command and every process of its group.
  void signal(int number) const {
    if (pidfd_.get() >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0);
    ::kill(-pid_, number);
  }

  // Whether the command has ended, without reaping it.
  [[nodiscard]] bool hasEnded() const {
    if (pidfd_.get() >= 0) {
      pollfd fd = {pidfd_.get(), POLLIN, 0};
      return ::poll(&fd, 1, 0) > 0;
    }
    siginfo_t info = {};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    // One that can no longer be waited for is as good as ended: reap() says what became of it.
    return r == 0 ? info.si_pid == pid_ : errno != EINTR;
  }

  // Waits for the command to end and reaps it: how it ended, or nullopt when the system does
  // not say (it was reaped elsewhere, say): then nothing is known of its end.
  [[nodiscard]] std::optional<siginfo_t> reap() {
    reaped_ = true;
    siginfo_t info = {};
    int r = 0;
    bool byPid = pidfd_.get() < 0;
    if (!byPid) {
      while ((r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)) != 0 && errno == EINTR) {
      }
      byPid = r != 0 && errno == EINVAL;  // a kernel that opens pidfds but cannot wait on them (5.3)
    }
    if (byPid) {
      while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED)) != 0 && errno == EINTR) {
      }
    }
    if (r != 0 || info.si_pid != pid_) return std::nullopt;
    return info;
  }

 private:
  const pid_t pid_;
  FileDescriptor pidfd_;
  bool reaped_ = false;
};

class ProcessRunner final : public CommandRunner {
 public:
  CommandResult run(const QString& launchPath, const QStringList& arguments, Duration timeout) override {
    return runWatched(launchPath, arguments, timeout, {});
  }

  CommandResult runWatched(const QString& launchPath, const QStringList& arguments, Duration timeout,
                           const CommandWatch& watch) override {
    CommandResult result;
    makeWakePipe();
    if (gEnding.load()) return result;
    const std::string path = launchPath.toStdString();
    std::vector<std::string> args{path};
    for (const QString& a : arguments) args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    FileDescriptor readEnd(pipeFds[0]);
    FileDescriptor writeEnd(pipeFds[1]);
    const pid_t pid = spawn(path.c_str(), argv.data(), writeEnd.get());
    writeEnd.close();
    if (pid == 0) return result;
    Child child(pid);

    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
    auto nextWatch = SteadyClock::now() + kWatchInterval;
    auto killAt = SteadyClock::time_point::max();  // set once the program is ending
    bool ending = false;
    bool outputOpen = true;
    bool ended = false;
    char buffer[16384];
    while (true) {
      const auto now = SteadyClock::now();
      if (!ending && gEnding.load()) {
        ending = true;
        const bool atOnce = gKillAtOnce.load();
        child.signal(atOnce ? SIGKILL : SIGTERM);
        if (!atOnce) killAt = now + kEndGrace;
      }
      if (now >= killAt) {
        child.signal(SIGKILL);
        killAt = SteadyClock::time_point::max();
      }
      const bool timedOut = now >= deadline;
      const bool stopped = !timedOut && watch && now >= nextWatch && !watch(pid);
      if (timedOut || stopped) {
        child.signal(SIGKILL);
        (void)child.reap();
        result.outcome = timedOut ? CommandResult::Outcome::TimedOut : CommandResult::Outcome::Stopped;
        return result;
      }
      if (watch && now >= nextWatch) nextWatch = now + kWatchInterval;
      // The output is closed; the command may still run, under the same deadline.
      if (!outputOpen && (ended || child.hasEnded())) break;
      auto wakeAt = std::min(deadline, killAt);
      if (watch) wakeAt = std::min(wakeAt, nextWatch);
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
      // Without a pidfd, the end of a command that closed its output is only seen by looking.
      const bool looking = !outputOpen && child.pidfd() < 0;
      wait = std::clamp<long long>(wait, 1, looking ? 10 : 1000);
      pollfd fds[3] = {{outputOpen ? readEnd.get() : -1, POLLIN, 0},
                       {ending ? -1 : gWakeRead.load(), POLLIN, 0},
                       {ended ? -1 : child.pidfd(), POLLIN, 0}};
      const int ready = ::poll(fds, 3, static_cast<int>(wait));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (fds[2].revents != 0) ended = true;
      if (!outputOpen || fds[0].revents == 0) continue;
      const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        outputOpen = false;
        continue;
      }
      result.standardOutput.append(buffer, n);
    }
    // poll failed: nothing more to do than wait.
    const std::optional<siginfo_t> end = child.reap();
    if (!end) {
      result.outcome = CommandResult::Outcome::Lost;
    } else if (end->si_code == CLD_EXITED) {
      result.outcome = CommandResult::Outcome::Exited;
      result.exitStatus = end->si_status;
    } else {
      result.outcome = CommandResult::Outcome::Signalled;
    }
    return result;
  }
};

std::atomic<CommandRunner*> gRunner{nullptr};

}  // namespace

CommandRunner& commandRunner() {
  static ProcessRunner processes;
  CommandRunner* installed = gRunner.load(std::memory_order_acquire);
  return installed ? *installed : processes;
}

void setCommandRunner(CommandRunner* runner) { gRunner.store(runner, std::memory_order_release); }

CommandResult runCommand(const QString& launchPath, const QStringList& arguments, Duration timeout) {
  return commandRunner().run(launchPath, arguments, timeout);
}

CommandResult runCommand(const QString& launchPath, const QStringList& arguments, Duration timeout,
                         const CommandWatch& watch) {
  return commandRunner().runWatched(launchPath, arguments, timeout, watch);
}

void endRunningCommands(EndCommands how) {
  // Called from signal handlers: the code it interrupts may be about to read errno.
  const int savedErrno = errno;
  if (how == EndCommands::KillAtOnce) gKillAtOnce.store(true);
  gEnding.store(true);
  const int wake = gWakeWrite.load();
  if (wake >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
  }
  errno = savedErrno;
}

void usePidfdsForTesting(bool use) { gUsePidfds.store(use); }

void resumeCommandsForTesting() {
  gEnding.store(false);
  gKillAtOnce.store(false);
  const int wake = gWakeRead.load();
  char buffer[64];
  while (wake >= 0 && ::read(wake, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace platform
