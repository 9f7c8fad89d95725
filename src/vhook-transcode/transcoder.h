// The transcoding job: wires the stages together and runs them on their
// threads. The input thread reads and decodes; the main thread runs the
// hooks; the output thread encodes and writes. Frames and copied packets pass
// from one to the next through bounded queues, in input order.
#pragma once

#include "command_line.h"

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 255;

// Runs the job that cmd describes and returns the exit status.
int Transcode(const CommandLine &cmd);
