/*
 * A single thread pops hooked items, converts the frames whose pixel format differs from the
 * encoder's and pushes the items on in order. It ends after passing on an end or error item, when
 * Pop yields nothing or when Push is refused, and then closes its input queue.
 */
#include "encoder_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "messages.h"
#include "video_encoder.h"

EncoderInput::~EncoderInput()
{
    // Closed before the join, as the thread may be waiting in Pop; in_ is null if Start was never
    // called.
    if (in_)
        in_->Close();
    if (thread_.joinable())
        thread_.join();
}

void EncoderInput::Start(HookQueue *in, StreamQueue *out)
{
    in_ = in;
    out_ = out;
    thread_ = std::thread([this] { Run(); });
}

void EncoderInput::Run()
{
    for (;;) {
        std::optional<HookItem> h = in_->Pop();
        if (!h)
            break;
        StreamItem item = std::move(h->item);
        const bool last = item.kind == StreamItem::kEnd || item.kind == StreamItem::kError;
        if (item.kind == StreamItem::kFrame) {
            const AVFrame &frame = *item.frame;
            const int format = EncoderPixelFormat(codec_, pix_fmt_, frame.format);
            if (format != frame.format) {
                FramePtr converted = converter_.Convert(frame, format, frame.width, frame.height);
                if (!converted) {
                    Error("cannot convert %s frames to %s for the %s encoder",
                          PixFmtName(frame.format), PixFmtName(format), codec_->name);
                    item = StreamItem::End(false);
                } else {
                    // The reference frame points at the picture replaced here, so nothing may read
                    // it after this.
                    item.frame = std::move(converted);
                }
            }
        }
        // Looked at again because a failed conversion replaces the item after last was set, and
        // before Push moves the item away.
        const bool failed = item.kind == StreamItem::kError;
        if (!out_->Push(std::move(item)) || last || failed)
            break;
    }
    in_->Close(); // the hooks stop, if they have not
}
