#include "hook_chain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "hook_window.h"
#include "messages.h"

namespace {

// Formats the hooks can be given directly: libswscale converts them both
// ways, which is what a module needs to turn them into YUV 4:2:0 and back.
bool HookCanTake(int format)
{
    const auto f = static_cast<AVPixelFormat>(format);
    return sws_isSupportedInput(f) > 0 && sws_isSupportedOutput(f) > 0;
}

// The nearest format the hooks can take, for a frame in one they cannot.
int HookFormatFor(int format)
{
    static const AVPixelFormat kCandidates[] = {
        AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGB24,
        AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGBA,    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_NONE};
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    return avcodec_find_best_pix_fmt_of_list(kCandidates, static_cast<AVPixelFormat>(format), alpha,
                                             nullptr);
}

// How many items each hook may work ahead of the next, each a frame of the
// video held in memory. One: a stage keeps room of its own for the copies
// that take longer over a frame (hook_stage.cpp), and longer queues between
// stages made no chain faster.
constexpr size_t kStageQueueLength = 1;

} // namespace

std::unique_ptr<HookChain> HookChain::Load(const std::vector<std::string> &hooks,
                                           const std::vector<HookOptions> &options, int width,
                                           int height)
{
    std::unique_ptr<HookChain> chain(new HookChain(width, height));
    chain->queues_.push_back(std::make_unique<HookQueue>(kStageQueueLength));
    for (size_t i = 0; i < hooks.size(); i++) {
        std::string error;
        std::unique_ptr<HookStage> stage = HookStage::Load(
            hooks[i], i < options.size() ? options[i] : HookOptions(), width, height, &error);
        if (!stage) {
            if (error.find("-hook_") != std::string::npos)
                Error("%s (for -vhook '%s')", error.c_str(), hooks[i].c_str());
            else
                Error("%s", error.c_str());
            return nullptr;
        }
        chain->windowed_ = chain->windowed_ || stage->windowed();
        chain->stages_.push_back(std::move(stage));
        chain->queues_.push_back(std::make_unique<HookQueue>(kStageQueueLength));
    }
    int sharing = 0;
    for (auto &stage : chain->stages_)
        sharing += stage->by_default() ? 1 : 0;
    for (auto &stage : chain->stages_) {
        if (stage->by_default())
            stage->ChooseCopies(sharing--);
        stage->LaunchOthers();
    }
    return chain;
}

HookChain::~HookChain() { Stop(); }

void HookChain::Stop()
{
    for (auto &q : queues_)
        q->Close();
    stages_.clear();
}

void HookChain::Start()
{
    for (size_t i = 0; i < stages_.size(); i++)
        stages_[i]->Start(queues_[i].get(), queues_[i + 1].get());
}

FramePtr HookChain::Prepare(FramePtr frame)
{
    int format = frame->format;
    if (!stages_.empty() && (!HookCanTake(format) || (windowed_ && !CanCutWindow(format)))) {
        format = HookFormatFor(format);
        if (!sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format))) {
            Error("frames in %s cannot be converted for the hooks", PixFmtName(frame->format));
            return nullptr;
        }
    }
    const bool resize = frame->width != width_ || frame->height != height_;
    if (resize && !size_change_reported_) {
        Log(AV_LOG_WARNING, "the video changes size to %dx%d; frames are scaled to %dx%d",
            frame->width, frame->height, width_, height_);
        size_change_reported_ = true;
    }

    if (resize || format != frame->format) {
        FramePtr converted = to_hooks_.Convert(*frame, format, width_, height_);
        if (!converted)
            Error("cannot convert %dx%d %s frames to %dx%d %s", frame->width, frame->height,
                  PixFmtName(frame->format), width_, height_, PixFmtName(format));
        return converted;
    }
    return frame; // a copy that changes it makes it writable (HookCopy)
}

bool HookChain::Push(StreamItem item, int64_t time_us)
{
    HookItem h;
    if (item.kind == StreamItem::kFrame) {
        h.time_us = time_us;
        h.number = frames_++;
    }
    h.item = std::move(item);
    return queues_.front()->Push(std::move(h));
}
