#include "platform/media/AVSampleBufferDisplayLayer.h"

#include <algorithm>

namespace media {

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::create()
{
    return std::make_shared<AVSampleBufferDisplayLayer>();
}

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : pipeline_(std::make_unique<detail::DecodePipeline>())
{
    pipeline_->setPictureChangedHandler([this] { pictureChanged(); });
}

AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer()
{
    // Stops the threads before anything they call back into goes away.
    pipeline_.reset();
}

void AVSampleBufferDisplayLayer::enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer)
{
    pipeline_->enqueue(sampleBuffer);
}

bool AVSampleBufferDisplayLayer::isReadyForMoreMediaData() const
{
    return pipeline_->isReady();
}

void AVSampleBufferDisplayLayer::flush()
{
    pipeline_->flush(false);
}

void AVSampleBufferDisplayLayer::flushAndRemoveImage()
{
    pipeline_->flush(true);
}

void AVSampleBufferDisplayLayer::requestMediaDataWhenReady(std::function<void()> block)
{
    pipeline_->setReadyHandler(std::move(block));
}

void AVSampleBufferDisplayLayer::stopRequestingMediaData()
{
    pipeline_->setReadyHandler(nullptr);
}

void AVSampleBufferDisplayLayer::setVideoGravity(AVLayerVideoGravity gravity)
{
    videoGravity_ = gravity;
    updateTarget();
}

CMTimebaseRef AVSampleBufferDisplayLayer::controlTimebase() const
{
    return pipeline_->timebase();
}

void AVSampleBufferDisplayLayer::setControlTimebase(CMTimebaseRef timebase)
{
    pipeline_->setTimebase(std::move(timebase));
}

void AVSampleBufferDisplayLayer::setDrawableSize(int width, int height)
{
    drawableWidth_ = std::max(0, width);
    drawableHeight_ = std::max(0, height);
    updateTarget();
}

void AVSampleBufferDisplayLayer::updateTarget()
{
    pipeline_->setTarget(drawableWidth_, drawableHeight_, videoGravity_);
}

VideoPictureRef AVSampleBufferDisplayLayer::currentPicture() const
{
    return pipeline_->picture();
}

void AVSampleBufferDisplayLayer::renderInto(std::uint32_t* pixels, int width, int height) const
{
    std::fill(pixels, pixels + std::size_t(width) * std::size_t(height), 0xFF000000u);
    VideoPictureRef picture = currentPicture();
    if (!picture || picture->targetWidth <= 0 || picture->targetHeight <= 0)
        return;
    // The picture was made for its own target size; map it onto this area
    // (nearest pixel, which is 1:1 when the sizes agree).
    const PixelRect& r = picture->rect;
    double sx = double(width) / picture->targetWidth, sy = double(height) / picture->targetHeight;
    int x0 = std::max(0, int(r.x * sx)), x1 = std::min(width, int((r.x + r.width) * sx));
    int y0 = std::max(0, int(r.y * sy)), y1 = std::min(height, int((r.y + r.height) * sy));
    for (int y = y0; y < y1; ++y) {
        int py = std::clamp(int((y + 0.5) / sy) - r.y, 0, picture->height() - 1);
        for (int x = x0; x < x1; ++x) {
            int px = std::clamp(int((x + 0.5) / sx) - r.x, 0, picture->width() - 1);
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = picture->pixel(px, py);
        }
    }
}

std::uint64_t AVSampleBufferDisplayLayer::presentedFrameCount() const
{
    return pipeline_->presentedCount();
}

std::uint64_t AVSampleBufferDisplayLayer::failedSampleCount() const
{
    return pipeline_->failedCount();
}

PresentedFrame AVSampleBufferDisplayLayer::lastPresentedFrame() const
{
    return pipeline_->lastPresented();
}

void AVSampleBufferDisplayLayer::setFramePresentedHandler(std::function<void(const PresentedFrame&)> handler)
{
    pipeline_->setPresentedHandler(std::move(handler));
}

bool AVSampleBufferDisplayLayer::waitForPresentedFrameCount(std::uint64_t count,
                                                            std::chrono::milliseconds timeout) const
{
    return pipeline_->waitForPresentedCount(count, timeout);
}

bool AVSampleBufferDisplayLayer::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    return pipeline_->waitUntilIdle(timeout);
}

} // namespace media
