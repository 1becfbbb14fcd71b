#include "platform/media/AVSampleBufferDisplayLayer.h"

#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>

namespace media {

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::create()
{
    return std::make_shared<AVSampleBufferDisplayLayer>();
}

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : pipeline_(std::make_unique<detail::DecodePipeline>())
{
    pipeline_->setPictureChangedHandler([this] { setNeedsDisplay(); });
}

AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer()
{
    // Stops the threads before anything they call back into goes away.
    pipeline_.reset();
}

void AVSampleBufferDisplayLayer::enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer)
{
    updateTarget();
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
    pipeline_->setTarget(targetWidth_, targetHeight_, videoGravity_, maxSide_);
    setNeedsDisplay();
}

CMTimebaseRef AVSampleBufferDisplayLayer::controlTimebase() const
{
    return pipeline_->timebase();
}

void AVSampleBufferDisplayLayer::setControlTimebase(CMTimebaseRef timebase)
{
    pipeline_->setTimebase(std::move(timebase));
}

ui::Size AVSampleBufferDisplayLayer::coveredPixelSize() const
{
    // Points to pixels: the screen's scale and every scaling transform from
    // this layer up to the root.
    double scale = ui::Screen::mainScreen().scale();
    for (const ui::Layer* layer = this; layer; layer = layer->superlayer()) {
        const ui::Transform& t = layer->transform();
        scale *= std::sqrt(std::abs(t.a * t.d - t.b * t.c));
    }
    ui::Size size = bounds().size;
    return {std::round(size.width * scale), std::round(size.height * scale)};
}

void AVSampleBufferDisplayLayer::updateTarget()
{
    ui::Size pixels = coveredPixelSize();
    int width = int(std::clamp(pixels.width, 0.0, 65536.0));
    int height = int(std::clamp(pixels.height, 0.0, 65536.0));
    // No screen shows more than its own pixels of the layer at once.
    const ui::Screen& screen = ui::Screen::mainScreen();
    ui::Size screenSize = screen.bounds().size;
    int maxSide = int(std::clamp(std::max(screenSize.width, screenSize.height) * screen.scale(), 0.0, 8192.0));
    if (width == targetWidth_ && height == targetHeight_ && maxSide == maxSide_)
        return;
    targetWidth_ = width;
    targetHeight_ = height;
    maxSide_ = maxSide;
    pipeline_->setTarget(width, height, videoGravity_, maxSide);
}

VideoPictureRef AVSampleBufferDisplayLayer::currentPicture() const
{
    return pipeline_->picture();
}

void AVSampleBufferDisplayLayer::drawInContext(ui::Painter& painter)
{
    updateTarget();
    ui::Rect area = bounds();
    painter.fillRect(area, ui::Color::black());
    VideoPictureRef picture = currentPicture();
    if (!picture || area.isEmpty())
        return;
    ui::Rect place;
    if (picture->targetWidth == targetWidth_ && picture->targetHeight == targetHeight_ &&
        picture->gravity == videoGravity_) {
        // Made for exactly these pixels: its own place, on whole pixels, drawn 1:1.
        double px = area.width() / targetWidth_, py = area.height() / targetHeight_;
        place = ui::Rect(area.minX() + picture->rect.x * px, area.minY() + picture->rect.y * py,
                         picture->rect.width * px, picture->rect.height * py);
    } else {
        // Made for another size: stretched to its place until the next picture comes.
        double sx = area.width() / picture->sourceWidth, sy = area.height() / picture->sourceHeight;
        double s = videoGravity_ == AVLayerVideoGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        ui::Size size = videoGravity_ == AVLayerVideoGravity::Resize
                            ? area.size
                            : ui::Size{picture->sourceWidth * s, picture->sourceHeight * s};
        place = ui::Rect(area.midX() - size.width / 2, area.midY() - size.height / 2, size.width, size.height);
    }
    painter.save();
    painter.clipToRect(area);
    painter.drawImage(*picture, place);
    painter.restore();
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
