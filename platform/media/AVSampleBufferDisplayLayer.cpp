/*
 * Connects a layer of the view tree to a decode pipeline that does its work on other threads.
 * Samples go in through the enqueue call, a changed picture comes back as a repaint request, and
 * the draw takes the newest picture, places it and reports it as drawn. Enqueueing and drawing
 * both first refresh the pixel size that the pipeline makes pictures for. Requests for more data
 * travel from the pipeline to the main queue through a shared request object, whose release ends
 * them.
 */
#include "platform/media/AVSampleBufferDisplayLayer.h"

#include "platform/dispatch/Queue.h"
#include "platform/media/detail/DecodePipeline.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace media {

// The header only forward-declares the pipeline and so repeats its bound; this keeps the two
// numbers from drifting apart.
static_assert(AVSampleBufferDisplayLayer::kMaxQueuedSamples == detail::DecodePipeline::kMaxQueuedSamples);

// The block of requestMediaDataWhenReady(), owned by the layer; the decode
// thread's calls reach it through a weak hold, so stopping is immediate.
struct AVSampleBufferDisplayLayer::ReadyRequest {
    std::function<void()> block;
    std::atomic<bool> posted{false};

    static void post(const std::shared_ptr<ReadyRequest>& request)
    {
        if (request->posted.exchange(true))
            return;  // one block on the main queue serves every request before it runs
        dispatch::async(dispatch::mainQueue(), [weak = std::weak_ptr<ReadyRequest>(request)] {
            if (auto r = weak.lock()) {
                // Cleared before the block runs, so that room opening during the block posts
                // another run instead of being lost. The strong hold r keeps the block alive even
                // if it stops the requests itself.
                r->posted = false;
                r->block();
            }
        });
    }
};

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::create()
{
    return std::make_shared<AVSampleBufferDisplayLayer>();
}

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : pipeline_(std::make_unique<detail::DecodePipeline>())
{
    // Captures a bare this, so the pipeline must not outlive the layer. The call arrives off the
    // main thread, which setNeedsDisplay allows.
    pipeline_->setPictureChangedHandler([this] { setNeedsDisplay(); });
}

AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer()
{
    // Stops the threads before anything they call back into goes away.
    pipeline_.reset();
}

void AVSampleBufferDisplayLayer::enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer)
{
    // Done first so that the pipeline knows the current pixel size before it gets the sample.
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
    // A new request replaces the old one, and a null block amounts to a plain stop. A run already
    // posted for the old request finds its weak hold expired and does nothing.
    stopRequestingMediaData();
    if (!block)
        return;
    auto request = std::make_shared<ReadyRequest>();
    request->block = std::move(block);
    readyRequest_ = request;
    pipeline_->setReadyHandler([weak = std::weak_ptr<ReadyRequest>(request)] {
        if (auto r = weak.lock())
            ReadyRequest::post(r);
    });
    // The first run is posted without waiting for the pipeline to signal room, so the block must
    // check readiness before it enqueues.
    ReadyRequest::post(request);
}

void AVSampleBufferDisplayLayer::stopRequestingMediaData()
{
    pipeline_->setReadyHandler(nullptr);
    readyRequest_.reset();
}

void AVSampleBufferDisplayLayer::setVideoGravity(AVLayerVideoGravity gravity)
{
    videoGravity_ = gravity;
    // Passed on directly because updateTarget() compares sizes alone and would miss a change of
    // gravity.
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
        // The square root of the determinant is the mean linear scale: rotation leaves it at 1,
        // and abs() admits mirroring. Bounds of 100 × 50 on a screen of scale 2 under a 1.5 times
        // transform give 300 × 150 pixels.
        const ui::Transform& t = layer->transform();
        scale *= std::sqrt(std::abs(t.a * t.d - t.b * t.c));
    }
    ui::Size size = bounds().size;
    return {std::round(size.width * scale), std::round(size.height * scale)};
}

void AVSampleBufferDisplayLayer::updateTarget()
{
    ui::Size pixels = coveredPixelSize();
    // Clamped while still double, because converting a value beyond the range of int is undefined.
    int width = int(std::clamp(pixels.width, 0.0, 65536.0));
    int height = int(std::clamp(pixels.height, 0.0, 65536.0));
    // No screen shows more than its own pixels of the layer at once.
    const ui::Screen& screen = ui::Screen::mainScreen();
    ui::Size screenSize = screen.bounds().size;
    int maxSide = int(std::clamp(std::max(screenSize.width, screenSize.height) * screen.scale(), 0.0, 8192.0));
    // Runs on every enqueue and draw, so an unchanged target is not sent again.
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
    // Taken once and held to the end, so placing, drawing and reporting concern the same picture
    // even if a newer one arrives meanwhile.
    VideoPictureRef picture = currentPicture();
    if (!picture || area.isEmpty()) {
        painter.fillRect(area, ui::Color::black());
        return;
    }
    ui::Rect place;
    if (picture->targetWidth == targetWidth_ && picture->targetHeight == targetHeight_ &&
        picture->gravity == videoGravity_) {
        // Made for exactly these pixels: its own place, on whole pixels, drawn 1:1.
        double px = area.width() / targetWidth_, py = area.height() / targetHeight_;
        // The picture's rect is in target pixels, while painting is in points. With 100 points
        // over 200 pixels, px is 0.5 and a rect.x of 20 lands 10 points in.
        place = ui::Rect(area.minX() + picture->rect.x * px, area.minY() + picture->rect.y * py,
                         picture->rect.width * px, picture->rect.height * py);
    } else if (videoGravity_ == AVLayerVideoGravity::Resize) {
        // Made for another size: stretched to its place until the next picture comes.
        place = area;
    } else {
        // The proportions come from the source size, since the picture's rect was worked out for
        // another target or gravity.
        ui::Size source{double(picture->sourceWidth), double(picture->sourceHeight)};
        place = ui::aspectRect(source, area,
                               videoGravity_ == AVLayerVideoGravity::ResizeAspect ? ui::AspectMode::Fit
                                                                                   : ui::AspectMode::Fill);
    }
    // Black only where the picture leaves bands: every pixel is written once.
    ui::Rect inner = place.intersection(area);
    if (inner.isEmpty()) {
        painter.fillRect(area, ui::Color::black());
    } else {
        ui::Color black = ui::Color::black();
        if (inner.minY() > area.minY())
            painter.fillRect({area.minX(), area.minY(), area.width(), inner.minY() - area.minY()}, black);
        if (inner.maxY() < area.maxY())
            painter.fillRect({area.minX(), inner.maxY(), area.width(), area.maxY() - inner.maxY()}, black);
        // The side bands span just the height of inner, because the top and bottom bands already
        // cover the corners.
        if (inner.minX() > area.minX())
            painter.fillRect({area.minX(), inner.minY(), inner.minX() - area.minX(), inner.height()}, black);
        if (inner.maxX() < area.maxX())
            painter.fillRect({inner.maxX(), inner.minY(), area.maxX() - inner.maxX(), inner.height()}, black);
    }
    painter.save();
    // With aspect fill, place can reach beyond the bounds; the clip keeps the image off
    // neighbouring content.
    painter.clipToRect(area);
    painter.drawImage(*picture, place);
    painter.restore();
    // Comes after the drawing because the pipeline waits for this report before it converts the
    // next picture.
    pipeline_->pictureDrawn(picture.get());
}

std::uint64_t AVSampleBufferDisplayLayer::presentedFrameCount() const
{
    return pipeline_->presentedCount();
}

std::uint64_t AVSampleBufferDisplayLayer::failedSampleCount() const
{
    return pipeline_->failedCount();
}

std::uint64_t AVSampleBufferDisplayLayer::skippedFrameCount() const
{
    return pipeline_->skippedCount();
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
