#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

namespace velko {

// The program's request to stop, made once when its window goes. Long work
// (transfers, pauses between requests, fixes not yet begun) checks it and ends
// early instead of running on with nobody to see it. Work that must finish to
// keep the user's data (an issuing step whose request was sent) goes on, but
// only for a bounded time counted from the stop, so that the program ends.
void requestStop() noexcept;
bool stopRequested() noexcept;
// When the stop was first requested (a second request does not move it); none
// while no stop is.
std::optional<std::chrono::steady_clock::time_point> stopRequestTime() noexcept;

// Waits for the duration, or less once a stop is requested. Answers true when
// the wait ended because of the stop.
bool waitUnlessStopped(std::chrono::milliseconds duration);

// Work given up because a stop was requested. The message may reach the user
// (as the note of a fix that was cut short), so it is Portuguese.
class Stopped : public std::runtime_error {
public:
    Stopped();
};

// Throws Stopped once a stop is requested: the check between the items of
// long work.
void throwIfStopRequested();

// Tests that request a stop withdraw it before the next case.
void withdrawStopRequest() noexcept;

}  // namespace velko
