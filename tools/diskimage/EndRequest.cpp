/*
 * Keeps the first end signal in one lock-free atomic int, which signal handlers write and the
 * tool's phases read.
 */
#include "tools/diskimage/EndRequest.h"

#include <atomic>

namespace diskimage {
namespace {
std::atomic<int> gEndedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");
}  // namespace

void requestEnd(int signal) noexcept {
  int none = 0;
  // Stores only while the value is still 0, so a second signal never replaces the first.
  gEndedBy.compare_exchange_strong(none, signal);
}

int endRequestedBy() noexcept { return gEndedBy.load(); }

void clearEndRequest() noexcept { gEndedBy.store(0); }

}  // namespace diskimage
