#pragma once

// nanosleep and clock_nanosleep, taken over on request: while recording, a sleep returns at
// once and its requested duration is kept, so code that backs off for minutes runs in no
// time. Off (the default), both pass straight through to libc.

#include <chrono>
#include <vector>

namespace SimDriver {

class Sleeps {
public:
    // Starts recording (and forgets earlier records), or stops it.
    static void Record(bool on);
    static bool IsRecording();
    // The durations requested since recording started, in order; an interrupted sleep and
    // its resumption are two entries.
    static std::vector<std::chrono::nanoseconds> Recorded();
    // While recording: the next sleep fails with EINTR, reporting `remaining` as the time
    // left (capped at the requested time).
    static void InterruptNext(std::chrono::nanoseconds remaining);
};

} // namespace SimDriver
