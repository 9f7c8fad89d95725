// The encoder's input, on a thread of its own between the last hook and the
// encoder: the hooked frames converted to the pixel format the encoder will
// take (EncoderPixelFormat, the rule VideoEncoder::Open follows), so that the
// output thread only encodes and writes.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "frame_converter.h"
#include "hook_stage.h"
#include "stream_item.h"

struct AVCodec;

class EncoderInput {
public:
    // pix_fmt: -pix_fmt, or empty.
    EncoderInput(const AVCodec *codec, std::string pix_fmt)
        : codec_(codec), pix_fmt_(std::move(pix_fmt))
    {
    }
    ~EncoderInput();
    EncoderInput(const EncoderInput &) = delete;
    EncoderInput &operator=(const EncoderInput &) = delete;

    // Starts the thread, from in to out.
    void Start(HookQueue *in, StreamQueue *out);

private:
    void Run();

    const AVCodec *codec_;
    const std::string pix_fmt_;
    HookQueue *in_ = nullptr;
    StreamQueue *out_ = nullptr;
    FrameConverter converter_;
    std::thread thread_;
};
