// SIGINT and SIGTERM: the first asks the job to stop reading and finish its
// output; a second one removes a partial output and ends the process at once,
// as the signal would have. The signal count is the one process-wide state of
// the transcoder; it may be read from any thread.
#pragma once

#include <string>
#include <sys/types.h>

// Installs the handlers, and ignores SIGPIPE so that a closed pipe shows as a
// write error rather than a silent end.
void InstallSignalHandlers();

// Whether a first signal has come.
bool StopRequested();

// How long a wait for a pipe lasts before it looks again whether to stop. A
// wait must not count on the signal to end it: the signal may reach another
// thread, or come between the look and the wait.
constexpr int kStopPollMs = 100;

// Tells the input to stop reading: the job ends without the rest of it (the
// hooks or the output have all they need, or failed).
void StopReading();

// Whether the input should stop reading: a first signal came, or
// StopReading was called.
bool ReadingStopped();

// The local file that a second signal removes: set while a partial output
// that this run created exists (the regular file dev/ino at path), cleared
// once it is complete or removed. The handler removes path only while it is
// still that file.
void SetPartialOutput(const std::string &path, dev_t dev, ino_t ino);
void ClearPartialOutput();
