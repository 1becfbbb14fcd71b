// Received frames, routed by type. Only the peer channel's frames get here
// (the acceptance test refuses the others before their payload is read). The
// payload lives for the call only; pictures are handed on as a pointer into
// it, and the video path copies what the display layer keeps.

#include "app/VLViewController.h"

#include "USB/WLProtocol.h"
#include "app/VLApplication.h"
#include "app/VLFrames.h"
#include "app/VLSettings.h"
#include "app/VLUtil.h"
#include "platform/foundation/Format.h"

void VLViewController::ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr&, std::uint32_t type, std::uint32_t tag,
                                                           const std::shared_ptr<WLData>& payload)
{
    const std::uint8_t* bytes = payload ? payload->data() : nullptr;
    const std::uint64_t length = payload ? payload->length() : 0;
    switch (type) {
    case VLFrameTypeTextMessage:
        if (auto text = VLFrames::readTextPayload(bytes, length))
            handleTextProtocol(text, VLChannelUSB);
        break;
    case VLFrameTypePing:
        if (auto peer = _wlPeerChannel.lock())
            peer->sendFrameOfType(VLFrameTypePong, tag, nullptr, nullptr);
        break;
    case VLFrameTypeEvent:
        if (payload)
            if (auto event = dictionaryWithContentsOfDispatchData(payload->dispatchData()); event && event->isDictionary())
                handleEventFromPeer(&*event);
        break;
    case VLFrameTypeH264Frame:
        if (!_bStreaming)
            break;
        if (auto picture = VLFrames::readPicturePayload(bytes, length)) {
            processH264Data(picture->data, picture->size, static_cast<std::int32_t>(picture->flag));
            if (_bStartStream) {
                sendCodecEvent("H264", 900);
                _bStartStream = false;
            }
        }
        break;
    case VLFrameTypeJPEGFrame:
        if (!_bStreaming)
            break;
        if (auto picture = VLFrames::readPicturePayload(bytes, length)) {
            processJpegData(picture->data, picture->size);
            if (_bStartStream) {
                sendCodecEvent("JPEG", 901);
                _bStartStream = false;
            }
        }
        break;
    default:
        break;
    }
}

// Built after the picture went to the pipeline, so it sees the description that
// picture made.
void VLViewController::sendCodecEvent(const char* codec, std::int64_t value)
{
    std::string action = codec;
    if (_formatDesc) {
        const auto dims = media::CMVideoFormatDescriptionGetDimensions(_formatDesc);
        action = foundation::format("%s[%d]_%dx%d", codec, static_cast<int>(VLSettings::integerValue("sizeIndex")),
                                    dims.width, dims.height);
    }
    VLTracker()->sendEvent("codec", action, VLUtil::hardwareString(), value);
}
