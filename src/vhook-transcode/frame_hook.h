// One frame hook: a module loaded from its path, configured once with its own
// words, called for every frame, released at the end. Configure, Process and
// the destructor (Release) must run on one thread, as the frame-hook
// interface requires.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vhook.h"

class FrameHook {
public:
    ~FrameHook();

    // Loads the module named by words[0] and makes its argument vector: the
    // words, with "-width W -height H" put after the path where the module's
    // options table has those rows. Where the module has a table, the words
    // are checked against it. own_namespace: in a link-map namespace of its
    // own (module_loader.h); *no_namespace tells whether that was what
    // failed. Returns null with *error set to a message naming the module
    // when the file cannot be loaded, a symbol is missing or a word is wrong.
    static std::unique_ptr<FrameHook> Load(const std::vector<std::string> &words, int width,
                                           int height, bool own_namespace, std::string *error,
                                           bool *no_namespace);

    // Calls the module's Configure, passing on what it writes to standard
    // error through the log (stderr_capture.h). Returns false with *error set
    // when it fails.
    bool Configure(std::string *error);

    // Configure for a copy loaded in a namespace of its own, while other
    // threads may write to standard error: what the module writes to its
    // C library's stderr (its libavutil's log too) goes to *said instead,
    // and descriptor 2 is left alone, so that copies configure side by side.
    // A module that ends the process from here ends it without those lines.
    // Elsewhere as Configure, with *said empty.
    bool ConfigureApart(std::string *error, std::string *said);

    // Runs the hook on one frame, changed in place. pts is in microseconds.
    void Process(AVPicture *picture, int pix_fmt, int width, int height, int64_t pts)
    {
        process_(instance_, picture, pix_fmt, width, height, pts);
    }

    const std::string &path() const { return path_; }

    // What the module's words leave undone (module_options.h), one line
    // each, for the host to say once per hook.
    const std::vector<std::string> &warnings() const { return warnings_; }

    // Whether its words say that its output for a frame depends on that
    // frame alone (module_options.h), so that copies give the same bytes.
    bool frame_only() const { return frame_only_; }
    // Whether its words say that its output for a frame depends on that
    // frame and the clock alone (module_options.h), so that it does not
    // matter which copy is given which frame.
    bool keeps_nothing() const { return keeps_nothing_; }
    // Whether its words run an effect, which converts every frame
    // (module_options.h): else the colour words alone, for which one copy
    // keeps pace.
    bool runs_effects() const { return runs_effects_; }

private:
    FrameHook() = default;
    bool Configured(int result, std::string *error);

    std::string path_;
    void *handle_ = nullptr;
    void *instance_ = nullptr;
    bool configured_ = false;
    bool frame_only_ = false;
    bool keeps_nothing_ = false;
    bool runs_effects_ = false;
    bool own_namespace_ = false;
    VhookConfigureFn configure_ = nullptr;
    VhookProcessFn process_ = nullptr;
    VhookReleaseFn release_ = nullptr;
    // The argument vector handed to Configure; kept for the life of the
    // instance, since a module may hold on to its words.
    std::vector<std::string> words_;
    std::vector<char *> argv_;
    std::vector<std::string> warnings_;
};
