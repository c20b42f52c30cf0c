#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/Paths.h"

namespace platform {
namespace {
// What a later start sends, and the running copy's answer once it has come forward; one line
// each, so that more requests can follow in time.
constexpr char kActivate[] = "activate\n";
constexpr char kActivated[] = "activated\n";
// How long a later start waits for the answer, connecting included: a copy that holds the lock
// listens right after taking it, and answers from its event loop. One that is stopped or hangs
// is accepted by the kernel all the same and never answers.
constexpr std::chrono::milliseconds kAnswerWait{2000};
constexpr std::chrono::milliseconds kConnectPause{100};
}  // namespace

SingleInstance::SingleInstance(QString name, QString folder) : name_(std::move(name)), folder_(std::move(folder)) {
  if (folder_.isEmpty()) folder_ = runtimeDirectory();
}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock, so that a start that takes the lock never finds a
  // listener of ours.
  server_.reset();
  lock_.reset();
}

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".socket")); }

SingleInstance::Outcome SingleInstance::start(std::function<void()> onActivation) {
  QDir().mkpath(folder_);
  auto lock = std::make_unique<QLockFile>(lockPath());
  // Only a lock whose holder has gone is stale, however long the first copy has been running.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    lock_ = std::move(lock);
    onActivation_ = std::move(onActivation);
    listen();
    return Outcome::First;
  }
  if (lock->error() == QLockFile::LockFailedError) {
    return askRunningCopy() ? Outcome::HandedOver : Outcome::NoAnswer;
  }
  // A runtime folder that takes no lock must not keep the program from starting.
  std::printf("Cannot lock %s; a second copy would not be noticed.\n", qPrintable(lockPath()));
  std::fflush(stdout);
  onActivation_ = std::move(onActivation);
  return Outcome::First;
}

void SingleInstance::listen() {
  // We hold the lock, so a socket file left there belongs to a copy that was killed.
  QLocalServer::removeServer(socketPath());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath())) {
    std::printf("Cannot listen at %s: %s\n", qPrintable(socketPath()), qPrintable(server_->errorString()));
    std::fflush(stdout);
    return;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        while (socket->canReadLine()) {
          if (socket->readLine() != kActivate) continue;
          if (onActivation_) onActivation_();
          socket->write(kActivated);
          socket->flush();
        }
      });
    }
  });
}

bool SingleInstance::askRunningCopy() const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  const auto msLeft = [deadline] {
    return int(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  for (bool first = true; msLeft() > 0; first = false) {
    if (!first) std::this_thread::sleep_for(std::min(kConnectPause, std::chrono::milliseconds(msLeft())));
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(msLeft())) continue;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(msLeft())) return false;
    while (!socket.canReadLine()) {
      if (msLeft() == 0 || !socket.waitForReadyRead(msLeft())) return false;
    }
    return socket.readLine() == kActivated;
  }
  return false;
}

}  // namespace platform
