// The transcoding job: read the input, decode its video, run every frame
// through the hooks, encode it and write the output, copying audio and
// subtitle packets on the way.
#pragma once

#include "command_line.h"

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 255;

// Catches SIGINT and SIGTERM: the first stops reading and finishes the
// output, a second one removes a partial output and ends the process at once.
void InstallSignalHandlers();

// Runs the job that cmd describes and returns the exit status.
int Transcode(const CommandLine &cmd);
