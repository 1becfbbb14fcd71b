// The desktop's events: its cursor (position, image, hot spot, shown or
// hidden) and its screen lock. The device draws the cursor itself, an image
// view over the display at the mapped position less the hot spot, at the
// image's own pixel size whatever the zoom.

#include "app/VLViewController.h"

#include <cmath>
#include <cstdlib>

namespace {

// A number as the desktop may send it: a number, or a string holding one;
// anything else, and anything that is not finite, reads as 0. Taken as a
// 32-bit float, as the desktop writes it.
double number(const plist::Value& event, const char* key)
{
    const plist::Value* v = event.find(key);
    double d = 0;
    if (v && (v->isReal() || v->isInteger() || v->isBoolean()))
        d = v->asReal();
    else if (v && v->isString())
        d = std::strtod(v->asString().c_str(), nullptr);
    const float f = static_cast<float>(d);
    return std::isfinite(f) ? f : 0.0;
}

} // namespace

void VLViewController::handleEventFromPeer(const plist::Value* event)
{
    if (!event || !event->isDictionary())
        return;
    const plist::Value* name = event->find("eventName");
    if (!name || !name->isString())
        return;
    const std::string& eventName = name->asString();
    if (eventName == "CursorPosChanged") {
        if (const plist::Value* data = event->find("cursorData"); data && data->isData())
            _prevCursorData = std::make_shared<const std::vector<std::uint8_t>>(data->asData());
        showMouseCursor({number(*event, "x"), number(*event, "y")},
                        {number(*event, "hotSpotX"), number(*event, "hotSpotY")}, _prevCursorData);
    } else if (eventName == "CursorHidden") {
        hideCursor(true);
        _cursorIsInVellDisplay = false;
    } else if (eventName == "CursorShown" || eventName == "ScreenUnlocked") {
        if (!_bWaitUI)
            hideCursor(false);
    } else if (eventName == "ScreenLocked") {
        hideCursor(true);
    }
}

void VLViewController::showMouseCursor(ui::Point position, ui::Point hotSpot, const CursorData& cursor)
{
    if (!_cursorIV)
        return;
    if (static_cast<float>(position.x) == -1.0f) {
        _cursorIV->setHidden(true);
        _cursorIsInVellDisplay = false;
        return;
    }
    if (!_bWaitUI)
        _cursorIV->setHidden(false);
    _cursorIsInVellDisplay = true;
    const ui::Point p = getScreenPoint(position);
    // The same bytes as last time need no second decode.
    if (cursor != _decodedCursorData || !cursor) {
        _cursorIV->setImage(cursor ? ui::Image::imageWithData(cursor->data(), cursor->size(), 1.0) : nullptr);
        _decodedCursorData = cursor;
    }
    const ui::ImagePtr& image = _cursorIV->image();
    _cursorIV->setFrame({{p.x - hotSpot.x, p.y - hotSpot.y}, image ? image->size() : ui::Size{}});
}

void VLViewController::hideCursor(bool hidden)
{
    if (_cursorIV)
        _cursorIV->setHidden(hidden);
}
