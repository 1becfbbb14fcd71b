#pragma once
// The display screen: the application's one full-screen view controller, on
// which the desktop's pictures are shown and over which the wait screen is
// presented. It owns the link to the desktop (it is the delegate of every
// channel of the peer link), dispatches received frames, obeys the desktop's
// text commands and events, feeds the display layer, draws the desktop's
// cursor and turns touches and keys into events for the desktop.
//
// Everything runs on the main queue: peer-link delegate calls, gesture and key
// handlers, life-cycle calls and the blocks this class queues. The only work
// off it is the pause before a wait overlay ends, which sleeps a worker of the
// global queue and touches no state. No lock is taken.
//
// Ownership: the display screen holds its channels weakly (a channel keeps
// itself alive while open and holds its delegate strongly); it holds the wait
// screen strongly while it is shown, and the wait screen holds it back.
//
// Methods are spread over files by concern: VLViewController.cpp (set-up,
// appearance, rotation), +Connection, +FrameDispatch, +TextCommands, +Video,
// +Touch, +Keyboard, +Cursor, +WaitOverlay, +Messages, +Alerts, +WaitScreen.

#include "USB/WLChannel.h"
#include "USB/WLChannelDelegate.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/AVSampleBufferDisplayLayer.h"
#include "platform/media/CMFormatDescription.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace components {
class ProgressHUD;
}
namespace ui {
class KeyCommand;
class LongPressGestureRecognizer;
class PanGestureRecognizer;
class PinchGestureRecognizer;
class TapGestureRecognizer;
}
class VLDisplayView;
class VLWaitViewController;

// Frame types of the application.
enum : std::uint32_t {
    VLFrameTypeDeviceInfo = 100,
    VLFrameTypeTextMessage = 101,
    VLFrameTypePing = 102,
    VLFrameTypePong = 103,
    VLFrameTypeEvent = 104,
    VLFrameTypeH264Frame = 107,
    VLFrameTypeJPEGFrame = 108,
};

// Channel numbers; VLChannelCurrent only as an argument.
enum : std::int32_t {
    VLChannelNone = 0,
    VLChannelUSB = 1,
    VLChannelAir = 2,
    VLChannelCurrent = 4,
};

// The listening port, unless VELL_PORT names another one (tests run several
// instances side by side); always on the loopback address.
std::uint16_t VLListeningPort();

class VLViewController final : public ui::ViewController,
                               public WLChannelDelegate,
                               public WLChannelDelegateShouldAcceptFrame,
                               public WLChannelDelegateDidEnd,
                               public WLChannelDelegateDidAcceptConnection,
                               public ui::GestureRecognizerDelegate,
                               public ui::ScrollViewDelegate {
public:
    VLViewController();
    ~VLViewController() override;

    std::shared_ptr<VLViewController> sharedSelf();

    // --- Set-up, appearance, rotation (VLViewController.cpp) ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillTransitionToSize(ui::Size size, const ui::TransitionCoordinator* coordinator) override;
    void willAnimateRotationToInterfaceOrientation(long orientation, double duration) override;
    void viewDidUnload() override;
    bool prefersStatusBarHidden() const override { return true; }
    bool isDeviceLandscape();
    void notifyMainThread(const std::string& name);

    // --- Connection (VLViewController+Connection.cpp) ---
    void setupWirlink();
    bool isListening() const { return !_wlServerChannel.expired(); }
    void closeChannels();
    void sendEvent(const plist::Value& event, std::int32_t ofType, std::int32_t toChannel);
    void sendDeviceInfo(std::int32_t channel);
    bool checkPeerProtocolVersion(const std::string& version) const;
    bool bUSBConnected() const { return _bUSBConnected; }
    void setBUSBConnected(bool value);
    bool bAirConnected() const { return _bAirConnected; }
    void setBAirConnected(bool value);
    std::int32_t currentChannel() const { return _currentChannel; }
    void setCurrentChannel(std::int32_t value);
    std::int32_t connectionMode() const { return _connectionMode; }
    void setConnectionMode(std::int32_t) {}
    // The device information as it would be sent now.
    plist::Value peerDeviceInfo();

    bool ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                               std::uint32_t payloadSize) override;
    void ioFrameChannelDidEndWithError(const WLChannelPtr& channel, const foundation::ErrorPtr& error) override;
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr& channel, const WLChannelPtr& newChannel,
                                           const std::shared_ptr<WLAddress>& fromAddress) override;

    // --- Frame dispatch (VLViewController+FrameDispatch.cpp) ---
    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override;

    // --- Text commands (VLViewController+TextCommands.cpp) ---
    void handleTextProtocol(const std::optional<std::string>& text, std::int32_t fromChannel);
    static std::optional<std::string> getStringFromMessage(const std::string& message);
    static std::int32_t getIntFromMessage(const std::string& message);
    static std::int32_t getNoticeId(const std::string& message);

    // --- Video (VLViewController+Video.cpp) ---
    bool setupH264Decoder();
    void processH264Data(const std::uint8_t* data, std::uint32_t withSize, std::int32_t isIFrame);
    void processJpegData(const std::uint8_t* data, std::uint32_t withSize);
    void render(media::CMSampleBufferRef sampleBuffer);
    void shutdownDecompressionSession();
    const media::AVSampleBufferDisplayLayerPtr& displayLayer() const { return _displayLayer; }
    void setDisplayLayer(media::AVSampleBufferDisplayLayerPtr layer) { _displayLayer = std::move(layer); }
    const media::CMFormatDescriptionRef& formatDesc() const { return _formatDesc; }
    void setFormatDesc(media::CMFormatDescriptionRef desc) { _formatDesc = std::move(desc); }
    std::int32_t spsSize() const { return _spsSize; }
    void setSpsSize(std::int32_t v) { _spsSize = v; }
    std::int32_t ppsSize() const { return _ppsSize; }
    void setPpsSize(std::int32_t v) { _ppsSize = v; }
    bool vtDecompressionSession() const { return _vtDecompressionSession; }
    void setVtDecompressionSession(bool v) { _vtDecompressionSession = v; }
    // The remote picture size ("size:", or the first JPEG's default).
    std::int32_t remoteWidth() const { return _width; }
    std::int32_t remoteHeight() const { return _height; }
    double fps() const { return _FPS; }

    // --- Touch (VLViewController+Touch.cpp) ---
    ui::Point getRelativePoint(ui::Point point);
    ui::Point getScreenPoint(ui::Point point);
    ui::Point getRelativePointOfTouch(const ui::Touch& touch);
    void singleTapped(ui::TapGestureRecognizer& recognizer);
    void twoFingerSingleTapped(ui::TapGestureRecognizer& recognizer);
    void oneFingerPannedForScroll(ui::PanGestureRecognizer& recognizer);
    void longPressed(ui::LongPressGestureRecognizer& recognizer);
    void pinchGesture(ui::PinchGestureRecognizer& recognizer);
    ui::ViewPtr viewForZoomingInScrollView(ui::ScrollView& scrollView) override;

    // --- Keyboard (VLViewController+Keyboard.cpp) ---
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<ui::KeyCommandPtr> keyCommands() override;
    const std::vector<ui::KeyCommandPtr>& keyboardCommands();
    void setKeyboardCommands(std::vector<ui::KeyCommandPtr> commands) { _keyboardCommands = std::move(commands); }
    void handleCommand(const ui::KeyCommand& command);

    // --- Cursor (VLViewController+Cursor.cpp) ---
    void handleEventFromPeer(const plist::Value* event);
    using CursorData = std::shared_ptr<const std::vector<std::uint8_t>>;
    void showMouseCursor(ui::Point position, ui::Point hotSpot, const CursorData& cursor);
    void hideCursor(bool hidden);
    const std::shared_ptr<ui::ImageView>& cursorView() const { return _cursorIV; }

    // --- Wait overlay (VLViewController+WaitOverlay.cpp) ---
    void waitUI(bool waitUI, bool screenOff, double timeout, const std::optional<std::string>& errorMessage);
    void unwaitUI();
    void screenOffUI(double timeout, const std::optional<std::string>& errorMessage);
    void screenOnUI();
    void blurScreen();
    void unblurScreen();
    ui::ImagePtr getBlurredScreenshot();
    void hudWait();
    bool isWaitUI() const { return _bWaitUI; }
    bool isWaitLong() const { return _bWaitLong; }
    // An unwaitUI whose fade has not started yet.
    bool isOverlayEndPending() const { return _overlayEndPending; }
    // What the pause before the end of an overlay sleeps with (on a worker of
    // the global queue); tests put in one that does not sleep.
    using Pause = std::function<void(std::uint32_t microseconds)>;
    static void setPauseForTesting(Pause pause);

    // --- Messages (VLViewController+Messages.cpp) ---
    void setupHUD();
    void showMessageHUD(const std::string& text, double duration);
    void dismissHUD();
    const std::shared_ptr<components::ProgressHUD>& HUD() const { return _HUD; }
    void setHUD(std::shared_ptr<components::ProgressHUD> hud) { _HUD = std::move(hud); }

    // --- Alerts (VLViewController+Alerts.cpp) ---
    void showAlert(const std::string& title, const std::string& message, const std::optional<std::string>& cancel,
                   const std::string& url);
    void noticeAlert(const std::string& text, const std::string& title);
    // Opens a link from the desktop: http and https only.
    static bool openDesktopLink(const std::string& url);

    // --- Wait screen (VLViewController+WaitScreen.cpp) ---
    void presentWaitVC(bool flag);
    void dismissWaitVC();
    bool bUSBAttached();
    void setBUSBAttached(bool value) { _bUSBAttached = value; }
    const std::shared_ptr<VLWaitViewController>& waitVC() const { return _waitVC; }
    void setWaitVC(std::shared_ptr<VLWaitViewController> waitVC) { _waitVC = std::move(waitVC); }

    // --- Streaming flags ---
    bool bStreaming() const { return _bStreaming; }
    void setBStreaming(bool v) { _bStreaming = v; }
    bool bStartStream() const { return _bStartStream; }
    void setBStartStream(bool v) { _bStartStream = v; }

    // Outlets.
    std::shared_ptr<VLDisplayView> displayView() const { return _displayView.lock(); }
    void setDisplayView(std::shared_ptr<VLDisplayView> view) { _displayView = view; }
    std::shared_ptr<ui::ScrollView> scrollView() const { return _scrollView.lock(); }
    void setScrollView(std::shared_ptr<ui::ScrollView> view) { _scrollView = view; }

    // The view size last taken from a rotation (origin 0, 0).
    ui::Rect newFrame() const { return _newFrame; }

private:
    struct Mapping;
    Mapping mapping();
    void sendCodecEvent(const char* codec, std::int64_t value);
    void handleVersionCommand(const std::string& text);
    void handleNoticeCommand(const std::string& text);
    void sendDeviceResize();
    bool layerTakesSamples() const;
    void askForReviewIfDue();

    std::weak_ptr<WLChannel> _wlServerChannel;
    std::weak_ptr<WLChannel> _wlPeerChannel;
    bool _bWaitUI = false;
    bool _bWaitLong = false;
    bool _overlayEndPending = false;  // an unwaitUI whose fade has not started yet
    bool _reviewRequestPending = false;
    bool _listenRetryPending = false;
    bool _waitScreenRequested = false;  // the last request was for the wait screen, not its dismissal  // a review prompt asked for and not yet due
    ui::Rect _newFrame;
    std::int32_t _videoSource = 0;
    std::int32_t _width = 0;
    std::int32_t _height = 0;
    bool _bPreventSleepControlFromDesktop = false;
    std::shared_ptr<ui::ImageView> _cursorIV;
    bool _cursorIsInVellDisplay = false;
    CursorData _prevCursorData;
    CursorData _decodedCursorData;  // the bytes behind the cursor view's image
    std::optional<std::string> _peerProtocolVersion;
    double _FPS = 0;
    bool _vtDecompressionSession = false;
    bool _bUSBAttached = false;
    bool _bUSBConnected = false;
    bool _bAirConnected = false;
    bool _bStreaming = false;
    bool _bStartStream = false;
    std::int32_t _spsSize = 0;
    std::int32_t _ppsSize = 0;
    std::int32_t _connectionMode = 0;
    std::int32_t _currentChannel = VLChannelNone;
    std::weak_ptr<VLDisplayView> _displayView;
    std::weak_ptr<ui::ScrollView> _scrollView;
    std::shared_ptr<VLWaitViewController> _waitVC;
    media::CMFormatDescriptionRef _formatDesc;
    media::AVSampleBufferDisplayLayerPtr _displayLayer;
    std::shared_ptr<components::ProgressHUD> _HUD;
    std::vector<ui::KeyCommandPtr> _keyboardCommands;
};
