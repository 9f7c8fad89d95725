// What a module writes to standard error while it is configured ("Called
// with argc=N" and the like) is caught and passed on through the log, so that
// -loglevel applies to it: at the info level, lines that read like errors at
// the error level. What the configuring thread logs through av_log in the
// meantime goes into the capture too, in its place among those lines, and is
// passed on at its own level. The capture's log callback is this process's
// from the first capture on; it hands every other call to libavutil's
// default log.
//
// Only one capture runs at a time (the hooks are configured one after the
// other). Should the module end the process from inside Configure, what it
// wrote is put back on standard error as the process exits.
#pragma once

#include <string>

class StderrCapture {
public:
    // Sends file descriptor 2 to an anonymous file until Finish. When that
    // cannot be done, nothing is caught.
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Puts descriptor 2 back and passes the caught lines on through the log.
    void Finish();

    // Passes lines that a module wrote elsewhere on through the log, as
    // Finish passes on the lines it caught.
    static void PassOn(const std::string &text);

    // Makes the C library of a module loaded in a namespace of its own (with
    // its own exit) also put back what was caught, should the module end the
    // process with it. handle: the module's.
    static void WatchExitOf(void *handle);
};
