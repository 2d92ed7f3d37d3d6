#pragma once

#include <chrono>

namespace velko {

// The program's request to stop, made once when its window goes. Long work
// (transfers, pauses between requests, fixes not yet begun) checks it and ends
// early instead of running on with nobody to see it. Work that must finish to
// keep the user's data (an issuing step whose request was sent) ignores it.
void requestStop() noexcept;
bool stopRequested() noexcept;

// Waits for the duration, or less once a stop is requested. Answers true when
// the wait ended because of the stop.
bool waitUnlessStopped(std::chrono::milliseconds duration);

// Tests that request a stop withdraw it before the next case.
void withdrawStopRequest() noexcept;

}  // namespace velko
