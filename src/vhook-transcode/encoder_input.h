// The encoder's input, on a thread of its own between the last hook and the
// encoder: the hooked frames converted to the pixel format the encoder will
// take (VideoEncoder::Open chooses it by the same rule), so that the output
// thread only encodes and writes.
#pragma once

#include <thread>

#include "frame_converter.h"
#include "hook_stage.h"
#include "stream_item.h"

struct AVCodec;

// The pixel format codec takes for frames in format: that one where it
// takes it, else the nearest it has.
int EncoderInputFormat(const AVCodec *codec, int format);

class EncoderInput {
public:
    explicit EncoderInput(const AVCodec *codec) : codec_(codec) {}
    ~EncoderInput();
    EncoderInput(const EncoderInput &) = delete;
    EncoderInput &operator=(const EncoderInput &) = delete;

    // Starts the thread, from in to out.
    void Start(HookQueue *in, StreamQueue *out);

private:
    void Run();

    const AVCodec *codec_;
    HookQueue *in_ = nullptr;
    StreamQueue *out_ = nullptr;
    FrameConverter converter_;
    std::thread thread_;
};
