#pragma once
// Conversion and scaling, once, from a decoded picture to the pixels it is
// shown at. Each of the layer's threads has its own.

#include "platform/media/VideoPicture.h"
#include "platform/media/detail/FrameDecoder.h"

#include <memory>
#include <vector>

struct SwsContext;

namespace media::detail {

class PictureScaler {
public:
    // spreadConversion: a decoded frame shown at its own size is converted
    // on several threads, which cuts the time until it shows; for a caller
    // whose conversions overlap decoding anyway, the threads only compete.
    explicit PictureScaler(bool spreadConversion = false);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `decoded` in a picture of width × height (which a JPEG picture may already be).
    std::shared_ptr<VideoPicture> scale(DecodedPicture& decoded, int width, int height);

private:
    SwsContext* context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int colorspace, bool fullRange);

    SwsContext* sws_ = nullptr;
    int key_[7] = {};
    PicturePool pool_;
    bool spreadConversion_ = false;
};

} // namespace media::detail
