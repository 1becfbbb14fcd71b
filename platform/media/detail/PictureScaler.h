#pragma once
// Conversion and scaling, once, from a decoded picture to the pixels it is
// shown at, on slice threads. Each of the layer's threads has its own.

#include "platform/media/VideoPicture.h"
#include "platform/media/detail/FrameDecoder.h"

#include <memory>
#include <vector>

struct SwsContext;

namespace media::detail {

class PictureScaler {
public:
    // threads: how many slices run at once, at most; more cut the time until
    // the picture shows, at some cost in CPU time for the hand-overs.
    explicit PictureScaler(int threads);
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `decoded` in a picture of width × height (which a JPEG picture may already be).
    std::shared_ptr<VideoPicture> scale(DecodedPicture& decoded, int width, int height);

private:
    SwsContext* context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int colorspace, bool fullRange);

    struct SwsFree {
        void operator()(SwsContext* c) const;
    };
    std::unique_ptr<SwsContext, SwsFree> sws_;
    int key_[7] = {};
    PicturePool pool_;
    int threads_;
};

} // namespace media::detail
