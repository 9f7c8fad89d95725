// vhook-transcode: a transcoder that runs frame-hook modules on every decoded
// video frame.
//
//   vhook-transcode [options] -i INPUT [-vhook 'MODULE WORDS...']... OUTPUT
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "command_line.h"
#include "hook_guard.h"
#include "module_loader.h"
#include "module_options.h"
#include "object_tracker.h"
#include "signals.h"
#include "transcoder.h"

int main(int argc, char **argv)
{
    CommandLine cmd;
    const std::string error = ParseCommandLine(argc, argv, &cmd);
    if (cmd.help && !cmd.help_topic.empty() && cmd.help_topic.compare(0, 7, "module=") == 0)
        return ShowModuleHelp(cmd.help_topic.substr(7));
    if (cmd.help && !cmd.help_topic.empty() && cmd.help_topic != "long" &&
        cmd.help_topic != "full") {
        std::fprintf(stderr,
                     "vhook-transcode: unknown help topic '%s' (use -h, or -h "
                     "module=PATH for a module's words)\n",
                     cmd.help_topic.c_str());
        return kExitFailure;
    }
    if (cmd.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitSuccess;
    }
    if (cmd.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitSuccess;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "vhook-transcode: %s\n(vhook-transcode -h shows the options)\n",
                     error.c_str());
        return kExitFailure;
    }

    // OpenCV's libraries load while the input opens.
    for (const HookOptions &o : cmd.hook_options)
        if (!o.track.empty())
            PrepareTrackers();
    av_log_set_level(cmd.log_level);
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    avformat_network_init();
    InstallSignalHandlers();
    const int status = Transcode(cmd);
    StopPrefetching();
    avformat_network_deinit();
    if (HookDied())
        EndProcess(status); // a dead hook's thread is still inside exit() or a signal handler
    return status;
}
