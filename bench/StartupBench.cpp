// Start-up: the time from exec to the first top-level window being mapped, for a Qt window with
// one label and for the application, in alternation; the goal is against that window, as any
// program that shows text pays for the font list and a font. For information, the same against
// a bare window that draws no text. Watches the X server's root window for MapNotify, so
// neither program needs to take part; run it on an X server of its own (scripts/bench.sh starts
// it under xvfb-run). Each program is ended with SIGTERM once its window shows.
//
//   bench_startup [--pairs N] [--bare-reference] <window program> <application>
//
// The window program is started with "--label <text>" (bench_bare_window shows that line of
// text then), the text in the round's language. With --bare-reference the application is also measured, for information, against the
// window program started without it (an empty window).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  explicit Connection(xcb_connection_t* c) : c(c) {}
  ~Connection() { xcb_disconnect(c); }
  xcb_connection_t* c;
};

// Throws away every event the server has sent so far.
void drainEvents(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
}

void endChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    ::usleep(2000);
  }
}

// Starts `command` and returns the seconds until a top-level window of any client is mapped.
double timeToMap(xcb_connection_t* c, const QStringList& command) {
  drainEvents(c);
  std::vector<QByteArray> words;
  for (const QString& word : command) words.push_back(QFile::encodeName(word));
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const QString program = command.join(u' ');
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    bench::fail("cannot start a program");
  }
  const Clock::time_point deadline = start + std::chrono::seconds(30);
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                          !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
      std::free(event);
      if (mapped) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        endChild(pid);
        return seconds;
      }
    }
    if (xcb_connection_has_error(c)) bench::fail("the X connection broke");
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      bench::fail(qPrintable(program + QStringLiteral(" ended before its window showed")));
    if (Clock::now() > deadline) {
      endChild(pid);
      bench::fail(qPrintable(program + QStringLiteral(" showed no window in 30 s")));
    }
    ::poll(&fd, 1, 5);
  }
}

}  // namespace

// A start takes a few tens of milliseconds, where a scheduling hiccup moves a ratio of five
// pairs by a tenth: more pairs, for a median that holds from run to run.
constexpr int kStartupPairs = 15;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption pairsOption(QStringLiteral("pairs"), QStringLiteral("Alternating pairs (15)."),
                                       QStringLiteral("n"), QString::number(kStartupPairs));
  const QCommandLineOption bareOption(QStringLiteral("bare-reference"),
                                      QStringLiteral("Also against the window without its label, for information."));
  parser.addOptions({pairsOption, bareOption});
  parser.addPositionalArgument(QStringLiteral("window"), QStringLiteral("The window program (started with --label)."));
  parser.addPositionalArgument(QStringLiteral("application"), QStringLiteral("The application."));
  parser.process(app);
  const int pairs = parser.value(pairsOption).toInt();
  if (parser.positionalArguments().size() != 2 || pairs <= 0) parser.showHelp(2);
  const Connection x(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(x.c)) bench::fail("no X server (DISPLAY)");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x.c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x.c);

  const QStringList bare{parser.positionalArguments()[0]};
  const QStringList application{parser.positionalArguments()[1]};
  // A home of its own, whose stored language each round sets.
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  const QString settings = home.filePath(QStringLiteral(".config/Ravlio/Ravlio/UserDefaults.ini"));
  QDir().mkpath(QFileInfo(settings).path());
  bench::Goals goals;
  // The label is in the language of the round: Korean text costs the window its Hangul font, as
  // it costs the application.
  const std::pair<const char*, QString> languages[] = {{"en", QStringLiteral("Firmware update")},
                                                       {"ko", QStringLiteral("펌웨어 업데이트")}};
  for (const auto& [language, text] : languages) {
    const QStringList labelled{bare[0], QStringLiteral("--label"), text};
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) bench::fail("cannot write the settings");
    file.write(QByteArray("[General]\nAppleLanguages=") + language + '\n');
    file.close();
    // One start of each first: the page cache and the font caches are warm for every measured
    // start, as they are on a desktop.
    timeToMap(x.c, labelled);
    timeToMap(x.c, application);
    std::printf("start-up in \"%s\", exec to the window mapped:\n", language);
    const bench::Alternation times = bench::alternate(
        pairs, [&] { return timeToMap(x.c, labelled); }, [&] { return timeToMap(x.c, application); });
    bench::reportAlternation(
        &goals, std::string("start-up in \"") + language + "\" (the application's over a Qt window with one label's)",
        "Qt window with one label", "ravlio", times, 1.5, false, true);
    if (!parser.isSet(bareOption)) continue;
    timeToMap(x.c, bare);
    std::printf("for information, against a bare window that draws no text:\n");
    const bench::Alternation bareTimes = bench::alternate(
        pairs, [&] { return timeToMap(x.c, bare); }, [&] { return timeToMap(x.c, application); });
    bench::reportAlternation(nullptr, std::string("start-up in \"") + language + "\" (over a bare window's)",
                             "bare Qt window", "ravlio", bareTimes, 0, false, true);
  }
  return goals.finish();
}
