// Test support for the frame-hook module: loads the built videoeffect.so the
// way a host does, captures what it writes, runs code in child processes,
// and makes host frames whose planes end at an unmapped page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "avpicture.h"
#include "vhook_videoeffect_cmdutils.h"

using ConfigureFn = VhookConfigureFn;
// The pixel format is an int: a host may hand numbers that name no format.
using ProcessFn = VhookProcessFn;
using ReleaseFn = VhookReleaseFn;
using ParseOptionsFn = void (*)(int argc, char **argv);
using ShowHelpFn = void (*)(const OptionDef *table, const char *header, int mask, int expected);
using PrintErrorFn = void (*)(const char *prefix, int code);
using ParseArgFileFn = void (*)(const char *filename);

// The module, freshly loaded: its settings hold their load-time values.
struct HookModule {
    void *handle = nullptr;
    ConfigureFn Configure = nullptr;
    ProcessFn Process = nullptr;
    ReleaseFn Release = nullptr;
    ParseOptionsFn parse_options = nullptr;
    ShowHelpFn show_help_options = nullptr;
    PrintErrorFn print_error = nullptr;
    ParseArgFileFn parse_arg_file = nullptr;
    const OptionDef *options = nullptr;

    int *effect_width = nullptr;
    int *effect_height = nullptr;
    int *effect_type = nullptr;
    const char **effect_array = nullptr;
    int *effect_array_count = nullptr;
    int *effect_brightness = nullptr;
    int *effect_contrast = nullptr;
    int *effect_saturation = nullptr;
    int *effect_eleft = nullptr;
    int *effect_etop = nullptr;
    int *effect_ewidth = nullptr;
    int *effect_eheight = nullptr;
    int *effect_blocksize = nullptr;

    const char *initial_effect_array = nullptr;
    // Copies of -effectarray values that a later parse replaced. Instances
    // may still point at them, so they are freed only at Unload.
    std::vector<const char *> earlier_copies;

    bool Load();
    // Runs fn, which may parse words, and keeps the copy it replaced.
    void Parsing(const std::function<void()> &fn);
    // Frees the copies of -effectarray values, and unloads.
    void Unload();
};

const char *ModulePath();

// Base fixture: a fresh load of the module for every test, and the av_log
// messages written during the test.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Configure with the module path as argv[0] and the given words.
    int Configure(void **slot, const std::vector<std::string> &words);
    void *ConfigureOk(const std::vector<std::string> &words);
    // The av_log messages at error level, in order, since the last call.
    std::vector<std::string> TakeErrors();

    HookModule m;
};

// An argument vector over words, null-terminated, as main receives it.
class ArgVector {
public:
    explicit ArgVector(const std::vector<std::string> &words);
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// What a function run in a child process left behind.
struct ChildResult {
    bool exited = false;
    int status = -1; // exit status when exited
    std::string out; // its standard output
    std::string err; // its standard error
};
// Runs fn in a forked child; the child ends with status 0 when fn returns.
ChildResult RunInChild(const std::function<void()> &fn);

// Standard error of this process, captured while the object lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Finish();

private:
    int saved_ = -1;
    int file_ = -1;
};

// A host frame whose every plane is a separate mapping ending at an unmapped
// page, so that reading or writing past it faults. Rows are extra_linesize
// bytes longer than their samples, and tail bytes follow the last row before
// the unmapped page; both are padding, filled with a marker that the module
// must leave alone.
class HostFrame {
public:
    HostFrame(AVPixelFormat pix_fmt, int width, int height, int extra_linesize = 0, int tail = 0);
    ~HostFrame();
    HostFrame(const HostFrame &) = delete;
    HostFrame &operator=(const HostFrame &) = delete;

    AVPicture *picture() { return &picture_; }
    AVPixelFormat pix_fmt() const { return pix_fmt_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planes() const { return planes_; }
    int rows(int plane) const { return rows_[plane]; }
    int row_bytes(int plane) const { return row_bytes_[plane]; }

    // Fills the samples with a smooth pattern that converts well, and the
    // padding with the marker.
    void Fill(unsigned seed);
    // The samples of every plane, row after row, without padding.
    std::vector<uint8_t> Samples() const;
    // True when the padding after the planes still holds the marker, and,
    // with rows_too, the padding after every row too.
    bool PaddingIntact(bool rows_too = true) const;

    static constexpr uint8_t kMarker = 0xA7;

private:
    AVPixelFormat pix_fmt_;
    int width_, height_;
    int tail_;
    int planes_ = 0;
    AVPicture picture_{};
    int rows_[4] = {};
    int row_bytes_[4] = {};
    uint8_t *mapping_[4] = {};
    size_t mapping_size_[4] = {};
};

// Settings for the engine called directly, as Configure should hand them on.
struct EngineSettings {
    int width = 0, height = 0;
    int type = 0;
    int brightness = 0, contrast = 0, saturation = 0;
    bool set_area = false;
    int left = 0, top = 0, area_width = 0, area_height = 0;
    std::vector<int> effects; // handed on with count effects.size()
    int mosaic_block = 0;     // handed on when above 0
};

// What the module should produce for frame: the frame converted with
// SWS_BICUBIC into generously padded YUV 4:2:0 planes (unless it is YUV420P),
// processed by an engine of its own with settings s, and converted back.
// Returns the samples as HostFrame::Samples gives them.
std::vector<uint8_t> EngineReference(const HostFrame &frame, const EngineSettings &s);

// Runs fn again until the calendar second is the same before and after it.
// The oil painting seeds the random generator with the current second, so a
// reference and a module run made within one second see the same draws.
void WithinOneSecond(const std::function<void()> &fn);
