// The link to the desktop: the listener, the one peer channel, the connection
// flags, the current channel, and the only way out for events.
//
//   state       listener  peer  bUSBConnected  currentChannel
//   closed      -         -     NO             none
//   listening   held      -     NO             none
//   connected   held      held  YES            none
//   streaming   held      held  YES            USB
//
// A newer connection replaces the peer (the old one is cancelled) and gets the
// device information too; the later end of a replaced channel changes nothing
// for the peer that replaced it.

#include "app/VLViewController.h"

#include "USB/WLProtocol.h"
#include "app/VLSettings.h"
#include "app/VLUtil.h"
#include "app/VLWaitViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringRules.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

#include <netinet/in.h>

namespace {

constexpr std::int64_t kListenRetryNanoseconds = 250 * dispatch::kNanosecondsPerMillisecond;

} // namespace

void VLViewController::setupWirlink()
{
    if (!_wlServerChannel.expired())
        return;
    WLChannelPtr channel = WLChannel::channelWithDelegate(sharedSelf());
    bool listening = false;
    // The callback runs before listenOnPort returns.
    channel->listenOnPort(VLListeningPort(), INADDR_LOOPBACK, [&](foundation::ErrorPtr error) {
        if (!error) {
            _wlServerChannel = channel;
            listening = true;
        }
    });
    // The port may still be held for a moment, by the listener that the last
    // background or lock closed: try again shortly while in the foreground,
    // so that the desktop never finds the device deaf until the next activation.
    if (!listening && !_listenRetryPending) {
        _listenRetryPending = true;
        std::weak_ptr<VLViewController> weak = sharedSelf();
        dispatch::after(kListenRetryNanoseconds, dispatch::mainQueue(), [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->_listenRetryPending = false;
            if (ui::Application::sharedApplication().applicationState() != ui::ApplicationState::Background)
                self->setupWirlink();
        });
    }
}

void VLViewController::closeChannels()
{
    if (auto server = _wlServerChannel.lock()) {
        server->close();
        _wlServerChannel.reset();
    }
    if (auto peer = _wlPeerChannel.lock()) {
        peer->close();
        _wlPeerChannel.reset();
    }
}

void VLViewController::sendEvent(const plist::Value& event, std::int32_t ofType, std::int32_t toChannel)
{
    if (toChannel == VLChannelCurrent)
        toChannel = currentChannel();
    if (toChannel != VLChannelUSB)
        return;
    auto peer = _wlPeerChannel.lock();
    if (!peer)
        return;
    // A failed write is not reported: the channel's end says what happened.
    peer->sendFrameOfType(static_cast<std::uint32_t>(ofType), 0, createReferencingDispatchData(event),
                          [](foundation::ErrorPtr) {});
}

plist::Value VLViewController::peerDeviceInfo()
{
    auto bundle = foundation::Bundle::mainBundle();
    auto& device = ui::Device::currentDevice();
    plist::Value info = plist::Value::dictionary({
        {"eventName", "PeerDeviceInfo"},
        {"hardwareString", VLUtil::hardwareString()},
        {"name", device.name()},
        {"systemName", device.systemName()},
        {"systemVersion", device.systemVersion()},
        {"sizeIndex", VLSettings::integerValue("sizeIndex")},
        {"screenScale", ui::Screen::mainScreen().scale()},
        {"enableAirMode", false},
    });
    // A key the bundle lacks is left out rather than sent empty.
    for (auto [key, infoKey] : {std::pair{"softwareString", "CFBundleDisplayName"},
                                std::pair{"softwareVersion", "CFBundleShortVersionString"}})
        if (const plist::Value* value = bundle ? bundle->objectForInfoDictionaryKey(infoKey) : nullptr;
            value && value->isString())
            info.set(key, *value);
    if (auto protocol = VLSettings::protocolVersion())
        info.set("protocolVersion", *protocol);

    ui::Size size = _newFrame.size;
    if (size.width == 0) {
        size = view()->bounds().size;
        const auto orientation = device.orientation();
        const bool landscape = orientation == ui::DeviceOrientation::LandscapeLeft
                               || orientation == ui::DeviceOrientation::LandscapeRight;
        if (landscape && size.width < size.height)
            std::swap(size.width, size.height);
    }
    info.set("viewSize", plist::Value::dictionary({{"Width", size.width}, {"Height", size.height}}));
    return info;
}

void VLViewController::sendDeviceInfo(std::int32_t channel)
{
    sendEvent(peerDeviceInfo(), VLFrameTypeDeviceInfo, channel);
}

bool VLViewController::checkPeerProtocolVersion(const std::string& version) const
{
    if (!_peerProtocolVersion)
        return false;
    return foundation::compareNumeric(version, *_peerProtocolVersion) != foundation::ComparisonResult::OrderedDescending;
}

void VLViewController::setBUSBConnected(bool value)
{
    if (value != _bUSBConnected) {
        _bUSBConnected = value;
        if (value)
            sendDeviceInfo(VLChannelUSB);
        else
            setCurrentChannel(VLChannelNone);
    }
    if (_waitVC)
        _waitVC->setBUSBConnected(value);
}

void VLViewController::setBAirConnected(bool value)
{
    if (value != _bAirConnected) {
        _bAirConnected = value;
        if (value) {
            sendDeviceInfo(VLChannelAir);
            dismissWaitVC();
        } else {
            presentWaitVC(false);
        }
    }
    if (_waitVC)
        _waitVC->setBAirConnected(value);
}

void VLViewController::setCurrentChannel(std::int32_t value)
{
    if (value == _currentChannel)
        return;
    if (value == VLChannelNone)
        presentWaitVC(false);
    _currentChannel = value;
}

bool VLViewController::ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr& channel, std::uint32_t, std::uint32_t,
                                                             std::uint32_t)
{
    return channel && channel == _wlPeerChannel.lock();
}

void VLViewController::ioFrameChannelDidEndWithError(const WLChannelPtr& channel, const foundation::ErrorPtr&)
{
    // A replaced connection that ends late is no news for the peer that replaced it.
    if (auto peer = _wlPeerChannel.lock(); peer && peer != channel)
        return;
    setBUSBConnected(false);
}

void VLViewController::ioFrameChannelDidAcceptConnection(const WLChannelPtr&, const WLChannelPtr& newChannel,
                                                         const std::shared_ptr<WLAddress>& fromAddress)
{
    if (auto previous = _wlPeerChannel.lock())
        previous->cancel();
    _wlPeerChannel = newChannel;
    newChannel->setUserInfo(fromAddress);
    // Every new desktop learns what it talks to, also one that replaces a live connection.
    const bool wasConnected = _bUSBConnected;
    setBUSBConnected(true);
    if (wasConnected)
        sendDeviceInfo(VLChannelUSB);
}
