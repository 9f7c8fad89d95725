// What one stage's thread hands the next: the video frames and the packets of
// the copied streams, in input order, then an end mark.
#pragma once

#include <cstdint>
#include <utility>

#include "av_ptr.h"
#include "queue.h"

struct StreamItem {
    enum Kind {
        kFrame,  // a video frame
        kPacket, // a packet of a copied stream, in its input stream's time base
        kEnd,    // nothing follows
        kError,  // nothing follows: the stage before failed and said why
    };
    Kind kind = kEnd;
    FramePtr frame;
    PacketPtr packet;
    // A frame: how many times the output writes it, one frame duration
    // apart (more than once where -r duplicates it).
    int64_t copies = 1;

    static StreamItem Frame(FramePtr f)
    {
        StreamItem item;
        item.kind = kFrame;
        item.frame = std::move(f);
        return item;
    }
    static StreamItem Packet(PacketPtr p)
    {
        StreamItem item;
        item.kind = kPacket;
        item.packet = std::move(p);
        return item;
    }
    static StreamItem End(bool ok)
    {
        StreamItem item;
        item.kind = ok ? kEnd : kError;
        return item;
    }
};

using StreamQueue = BoundedQueue<StreamItem>;
