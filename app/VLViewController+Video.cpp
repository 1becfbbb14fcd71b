// Pictures onto the display layer: one sample per picture, with the current
// format description, lasting 1/FPS s and marked to show at once. The layer
// decodes them on its own threads; a sample it has no room for is dropped, so
// the delay stays at one picture. One allocation and one copy per picture.

#include "app/VLViewController.h"

#include "app/VLDisplayView.h"
#include "app/VLFrames.h"

bool VLViewController::setupH264Decoder()
{
    if (_displayLayer)
        return true;
    _displayLayer = media::AVSampleBufferDisplayLayer::create();
    auto display = displayView();
    const ui::Rect bounds = display ? display->bounds() : ui::Rect{};
    _displayLayer->setBounds(bounds);
    _displayLayer->setPosition({bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2});
    _displayLayer->setVideoGravity(media::AVLayerVideoGravity::ResizeAspect);
    media::CMTimebaseRef timebase;
    media::CMTimebaseCreateWithMasterClock(media::CMClockGetHostTimeClock(), &timebase);
    _displayLayer->setControlTimebase(timebase);
    media::CMTimebaseSetTime(timebase, media::kCMTimeZero);
    media::CMTimebaseSetRate(timebase, 1.0);
    if (display)
        display->layer()->addSublayer(_displayLayer);
    return true;
}

void VLViewController::processH264Data(const std::uint8_t* data, std::uint32_t withSize, std::int32_t)
{
    const VLFrames::H264Layout layout = VLFrames::scanH264(data, withSize);
    if (layout.unitType < 0)
        return;  // not even a unit type
    if (!layout.beganWithSPS() && !_formatDesc) {
        // Nothing to decode a slice with until the next good key frame.
        if (_displayLayer)
            _displayLayer->flush();
        return;
    }
    if (layout.spsEnd >= 0)
        _spsSize = layout.spsEnd;
    if (layout.ppsEnd >= 0) {
        _ppsSize = layout.ppsEnd - layout.spsEnd;
        _formatDesc = VLFrames::h264Description(data, layout);
        if (!_formatDesc)
            return;
    }
    _vtDecompressionSession = true;
    if (layout.unitType != 1 && layout.unitType != 5)
        return;
    if (!_formatDesc) {
        // An SPS without its PPS on a stream that has no description yet.
        if (_displayLayer)
            _displayLayer->flush();
        return;
    }
    // The slice unit's bytes begin after its start code and type byte, behind
    // any parameter sets this picture carried.
    const std::size_t offset = layout.sliceStart + 5;
    if (offset >= withSize || !layerTakesSamples())
        return;
    if (auto sample = VLFrames::makeSample(data + offset, withSize - offset, _formatDesc, _FPS))
        render(std::move(sample));
}

void VLViewController::processJpegData(const std::uint8_t* data, std::uint32_t withSize)
{
    if (!_formatDesc) {
        if (_width <= 0)
            _width = 1024;
        if (_height <= 0)
            _height = 768;
        media::CMVideoFormatDescriptionRef description;
        if (media::CMVideoFormatDescriptionCreate(media::kCMVideoCodecType_JPEG, _width, _height, nullptr,
                                                  &description) != media::noErr)
            return;
        _formatDesc = std::move(description);
    }
    if (withSize <= 5 || !layerTakesSamples())
        return;
    if (auto sample = VLFrames::makeSample(data + 5, withSize - 5, _formatDesc, _FPS))
        render(std::move(sample));
}

// Asked before the copy too, so a picture the layer would drop costs nothing.
bool VLViewController::layerTakesSamples() const
{
    return _bStreaming && _displayLayer && _displayLayer->isReadyForMoreMediaData();
}

void VLViewController::render(media::CMSampleBufferRef sampleBuffer)
{
    if (layerTakesSamples())
        _displayLayer->enqueueSampleBuffer(sampleBuffer);
}

void VLViewController::shutdownDecompressionSession() { _formatDesc.reset(); }
