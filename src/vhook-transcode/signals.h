// SIGINT and SIGTERM: the first asks the job to stop reading and finish its
// output; a second one removes a partial output and ends the process at once,
// as the signal would have. The signal count is the one process-wide state of
// the transcoder; it may be read from any thread.
#pragma once

#include <string>

// Installs the handlers, and ignores SIGPIPE so that a closed pipe shows as a
// write error rather than a silent end.
void InstallSignalHandlers();

// Whether a first signal has come.
bool StopRequested();

// libavformat's interrupt callback: lets a blocking read return once a
// signal has come.
int InterruptOnSignal(void *);

// The local file that a second signal removes: set while a partial output of
// this run exists, cleared once it is complete or removed.
void SetPartialOutput(const std::string &path);
void ClearPartialOutput();
