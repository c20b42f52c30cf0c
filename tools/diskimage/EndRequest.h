#pragma once

// An end request (SIGTERM, SIGINT or SIGHUP) reaches the tool through its signal handler. Every
// long phase of an attach (the lock wait, 7-Zip's runs, the chunk decoding, the catalog walk)
// looks at it often and gives up at once, cleaning up as on any failure.
namespace diskimage {

// Async-signal-safe: records the first signal that asked the tool to end.
void requestEnd(int signal) noexcept;

// The signal that asked the tool to end, or 0.
[[nodiscard]] int endRequestedBy() noexcept;
[[nodiscard]] inline bool endRequested() noexcept { return endRequestedBy() != 0; }

// Forgets an end request (tests).
void clearEndRequest() noexcept;

}  // namespace diskimage
