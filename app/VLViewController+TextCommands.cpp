// The desktop's text commands: one per type-101 frame, matched against the
// command words in a fixed order (the first match runs); none is answered.
// "waitASec", "screenOff" and "screenOn" must be the whole text, the others
// are prefixes. A text that matches nothing is ignored.

#include "app/VLViewController.h"

#include "app/VLApplication.h"
#include "app/VLSettings.h"
#include "app/VLUtil.h"
#include "platform/components/ProgressHUD.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/StringRules.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// substr cuts at the end of the text, so a text shorter than the word compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view word) { return text.substr(0, word.size()) == word; }

// Everything after the first `n` characters.
std::string after(const std::string& text, std::size_t n) { return n < text.size() ? text.substr(n) : std::string(); }

std::string displayName() { return foundation::Bundle::mainBundle()->infoString("CFBundleDisplayName"); }

} // namespace

// The value runs from the first colon to the first blank, or to the end if there is no blank:
// "FPS:60 x" gives "60". With no colon, or a blank before it, there is no value, which is not the
// same as the empty one "FPS:" gives.
std::optional<std::string> VLViewController::getStringFromMessage(const std::string& message)
{
    const auto colon = message.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto blank = message.find(' ');
    if (blank == std::string::npos)
        return message.substr(colon + 1);
    if (blank < colon)
        return std::nullopt;
    return message.substr(colon + 1, blank - colon - 1);
}

// A missing value reads as 0, so callers cannot tell it from a 0 that was sent.
std::int32_t VLViewController::getIntFromMessage(const std::string& message)
{
    auto value = getStringFromMessage(message);
    return value ? foundation::intValue(*value) : 0;
}

// Reads the number between the first "[" and the first "]": "notice[12]:Hi" gives 12. Missing or
// reversed brackets give 0, which handleNoticeCommand drops once the last stored number is 0 or
// more.
std::int32_t VLViewController::getNoticeId(const std::string& message)
{
    const auto open = message.find('[');
    const auto close = message.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return 0;
    return foundation::intValue(std::string_view(message).substr(open + 1, close - open - 1));
}

// Matching is case-sensitive, so "FPS:" and "fps:" are two commands. The colon belongs to most
// words, which keeps "size:" from catching "sizeIndex:".
void VLViewController::handleTextProtocol(const std::optional<std::string>& text, std::int32_t fromChannel)
{
    if (!text)
        return;
    const std::string& t = *text;
    if (startsWith(t, "startStream")) {
        if (_displayLayer)
            _displayLayer->flushAndRemoveImage();
        setCurrentChannel(fromChannel);
        _bStreaming = true;
        // unwaitUI notes at the call whether _waitVC is set and skips its pause if so, hence it
        // comes before dismissWaitVC.
        unwaitUI();
        dismissWaitVC();
        // The word has 11 characters and one separator follows, so "startStream:2" passes on "2";
        // a bare "startStream" passes on an empty string.
        setConnectionMode(foundation::intValue(after(t, 12)));
        // Makes the next picture that is taken send one codec event; the frame dispatch then
        // clears the flag.
        _bStartStream = true;
    } else if (startsWith(t, "size:")) {
        // For "size:1024x768" the x is at 9: the four characters from 5 are the width, and
        // everything from 10 is the height.
        const auto x = t.find('x');
        if (x == std::string::npos)
            return;
        // A side of zero or less is no size: the video and touch paths then use their defaults.
        _width = std::max(0, foundation::intValue(std::string_view(t).substr(5, x - 5)));
        _height = std::max(0, foundation::intValue(after(t, x + 1)));
        // Drops the format description made for the old size. JPEG pictures then build one from
        // the new sides, while H.264 slices are skipped until parameter sets arrive again.
        shutdownDecompressionSession();
    } else if (startsWith(t, "stopStream")) {
        _bStreaming = false;
        // A plain flush leaves the last picture on the layer, whereas startStream removes it too.
        if (_displayLayer)
            _displayLayer->flush();
        shutdownDecompressionSession();
    } else if (t == "waitASec") {
        // waitUI stores its first argument in _bWaitLong. Calling it during a long wait would
        // clear that flag and cut the pause in unwaitUI from 2 s to 1 s.
        if (!_bWaitLong)
            waitUI(false, true, 120.0, std::nullopt);
    } else if (startsWith(t, "sizeIndex:")) {
        const std::int32_t n = getIntFromMessage(t);
        // -1 leaves the stored index as it was.
        if (n != -1)
            VLSettings::set("sizeIndex", plist::Value(n));
    } else if (startsWith(t, "appWillTerminate")) {
        setCurrentChannel(VLChannelNone);
        unwaitUI();
        presentWaitVC(false);
    } else if (t == "screenOff") {
        presentWaitVC(false);
    } else if (t == "screenOn") {
        dismissWaitVC();
    } else if (startsWith(t, "FPS:")) {
        const std::int32_t n = getIntFromMessage(t);
        // _FPS also sets how long each sample lasts, 1/FPS s.
        _FPS = n;
        showMessageHUD(foundation::format("%d FPS", n), 1.7);
    } else if (startsWith(t, "Version:")) {
        handleVersionCommand(t);
    } else if (startsWith(t, "forceUpdate:") || startsWith(t, "alertUpdate:")) {
        // Only the two words of this branch get here, so the first letter tells them apart.
        const bool forced = t[0] == 'f';
        const std::string rest = after(t, t.find(':') + 1);
        const std::string name = displayName();
        const std::string title = foundation::format(foundation::localizedString("UpdateX"), name);
        const std::string message =
            foundation::format(foundation::localizedString(forced ? "ForceUpdate" : "AlertUpdate"), name, rest);
        // A forced update passes no cancel title to showAlert; the other kind passes "Not Now".
        std::optional<std::string> cancel;
        if (!forced)
            cancel = foundation::localizedString("Not Now");
        showAlert(title, message, cancel, foundation::Bundle::mainBundle()->infoString("URLAppstore"));
    } else if (startsWith(t, "videoSource:")) {
        _videoSource = getIntFromMessage(t);
    } else if (startsWith(t, "error:")) {
        if (getIntFromMessage(t) != 1)
            return;
        if (_HUD)
            _HUD->dismiss();
        // This sets _overlayEndPending, so if the HUD still counts as visible, showMessageHUD just
        // retries and does not end the overlay a second time.
        unwaitUI();
        showMessageHUD(foundation::localizedString("TryAgain"), 1.7);
    } else if (startsWith(t, "preventSleep:")) {
        // Set whatever the value is; only 0 and 1 go on to change the idle timer, and 1 keeps the
        // device awake.
        _bPreventSleepControlFromDesktop = true;
        const std::int32_t n = getIntFromMessage(t);
        if (n == 0 || n == 1)
            ui::Application::sharedApplication().setIdleTimerDisabled(n == 1);
    } else if (startsWith(t, "fps:")) {
        _FPS = getIntFromMessage(t);
    } else if (startsWith(t, "alert:")) {
        // The whole rest is the text, blanks included; getStringFromMessage would stop at the
        // first blank.
        noticeAlert(after(t, 6), "");
    } else if (startsWith(t, "toast:")) {
        showMessageHUD(after(t, 6), 3.0);
    } else if (startsWith(t, "hud:")) {
        showMessageHUD(after(t, 4), 1.7);
    } else if (startsWith(t, "notice")) {
        handleNoticeCommand(t);
    }
}

// "Version:" app [os:value [hw:value [protocol:value [h264:value]]]], tokens
// separated by single blanks; a token's value follows its first colon (the
// first token is the value itself), a token without a colon has none.
void VLViewController::handleVersionCommand(const std::string& text)
{
    std::vector<std::string> tokens;
    const std::string rest = after(text, 8);
    // Tokens count by position, their names are not checked. An empty rest still gives one empty
    // token, so tokens[0] exists. Two blanks in a row give an empty token and shift the later
    // ones. Anything after the fifth token is ignored.
    for (std::size_t start = 0;;) {
        const auto blank = rest.find(' ', start);
        tokens.push_back(rest.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos || tokens.size() == 5)
            break;
        start = blank + 1;
    }
    // Only the first colon splits, so "hw:a:b" gives "a:b". The caller must check that token i
    // exists.
    auto value = [&](std::size_t i) -> std::optional<std::string> {
        if (i == 0)
            return tokens[0];
        const auto colon = tokens[i].find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        return tokens[i].substr(colon + 1);
    };
    auto asValue = [](const std::optional<std::string>& v) {
        return v ? std::optional<plist::Value>(plist::Value(*v)) : std::nullopt;
    };

    // A token that was not sent stays out of the change; one sent without a colon goes in with no
    // value.
    VLSettings::Change change{{"desktopAppVersion", asValue(value(0))}};
    if (tokens.size() > 1)
        change.emplace_back("desktopOSVersion", asValue(value(1)));
    if (tokens.size() > 2)
        change.emplace_back("desktopHardware", asValue(value(2)));
    // checkPeerProtocolVersion gates the key commands, scrolling and dragging. With fewer than
    // four tokens the version already held stays.
    if (tokens.size() > 3)
        _peerProtocolVersion = value(3);
    // "?" reports that the fifth token was not sent, as opposed to a plain "NO".
    std::string h264 = "?";
    if (tokens.size() > 4)
        h264 = foundation::boolValue(value(4).value_or("")) ? "YES" : "NO";

    // The event below takes its versions from what this call returns, not from the tokens; an
    // entry that is absent or not a string counts as none.
    const std::optional<plist::Value> stored = VLSettings::change(change);
    auto storedString = [&](const char* key) -> std::optional<std::string> {
        const plist::Value* v = stored ? stored->find(key) : nullptr;
        if (v && v->isString())
            return v->asString();
        return std::nullopt;
    };
    VLTracker()->sendEvent("device", storedString("desktopAppVersion").value_or(""),
                           foundation::format("%@-%@ (%@, H264:%@)", VLUtil::hardwareString(),
                                              storedString("desktopHardware"), storedString("desktopOSVersion"), h264),
                           1001);
    // A codec event still waiting for its first picture is cancelled; the next startStream arms it
    // again.
    _bStartStream = false;
}

// notice[N]:text, shown at most once: only a number above the last one stored is new.
void VLViewController::handleNoticeCommand(const std::string& text)
{
    const std::int32_t id = getNoticeId(text);
    const std::int64_t last = VLSettings::integerValue("lastNoticeId");
    if (id <= last)
        return;
    // Without a colon the number is not stored, so a later notice with the same number can still
    // be shown.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return;
    std::string message = text.substr(colon + 1);
    // The desktop sends a line break as two characters, a backslash and an n. Each pair becomes
    // one newline, and ++at steps past it.
    for (std::size_t at = 0; (at = message.find("\\n", at)) != std::string::npos; ++at)
        message.replace(at, 2, "\n");
    if (!message.empty())
        noticeAlert(message, "Notice");
    // Stored even when the text was empty and no alert came up, so that number is used up as well.
    VLSettings::set("lastNoticeId", plist::Value(id));
}
