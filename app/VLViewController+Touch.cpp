// Touches on the shown picture, as events for the desktop. Positions travel as
// normalised points: fractions of the desktop picture as it is shown aspect-fit
// inside the zoomable display view, (0, 0) top left, (1, 1) bottom right,
// unclamped beside the picture. The inverse mapping places the desktop's cursor.
//
//   (px, py)  a point in the root view
//   (ox, oy)  the scroll view's content offset
//   (W, H)    the display view's frame size (its bounds times the zoom)
//   (w, h)    the remote picture size; 0 while none is known

#include "app/VLViewController.h"

#include "app/VLDisplayView.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <algorithm>

namespace {

// A quotient that stays finite: a view with no size gives 0, never inf or NaN.
double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

bool isEnd(ui::GestureRecognizerState state)
{
    return state == ui::GestureRecognizerState::Ended || state == ui::GestureRecognizerState::Cancelled
           || state == ui::GestureRecognizerState::Failed;
}

} // namespace

// What both mappings read, as they are now.
struct VLViewController::Mapping {
    ui::Point offset;  // (ox, oy)
    double W = 0, H = 0, w = 0, h = 0;
    bool plain() const { return w == 0 || h == 0 || W <= 0 || H <= 0; }
};

VLViewController::Mapping VLViewController::mapping()
{
    Mapping m;
    if (auto scroll = scrollView())
        m.offset = scroll->contentOffset();
    if (auto display = displayView()) {
        m.W = display->frame().size.width;
        m.H = display->frame().size.height;
    }
    m.w = _width;
    m.h = _height;
    return m;
}

ui::Point VLViewController::getRelativePoint(ui::Point point)
{
    const Mapping m = mapping();
    const double W = m.W, H = m.H, w = m.w, h = m.h;
    const double x = point.x + m.offset.x, y = point.y + m.offset.y;
    if (m.plain())
        return {ratio(x, W), ratio(y, H)};
    if (H / W > h / w) {
        const double ch = (W / w) * h;  // the picture spans the width, bands above and below
        return {x / W, (y - (H - ch) / 2) / ch};
    }
    const double cw = w * (H / h);  // the picture spans the height, bands left and right
    return {(x - (W - cw) / 2) / cw, y / H};
}

ui::Point VLViewController::getScreenPoint(ui::Point point)
{
    const Mapping m = mapping();
    const double W = m.W, H = m.H, w = m.w, h = m.h;
    double X, Y;
    if (m.plain()) {
        X = point.x * W;
        Y = point.y * H;
    } else if (H / W > h / w) {
        const double k = W / w;
        X = point.x * W;
        Y = k * (point.y * h) + (H - k * h) / 2;
    } else {
        const double k = H / h;
        X = (point.x * w) * k + (W - w * k) / 2;
        Y = point.y * H;
    }
    return {X - m.offset.x, Y - m.offset.y};
}

ui::Point VLViewController::getRelativePointOfTouch(const ui::Touch& touch)
{
    return getRelativePoint(touch.locationInView(view().get()));
}

void VLViewController::singleTapped(ui::TapGestureRecognizer& recognizer)
{
    const ui::Point p = getRelativePoint(recognizer.locationInView(view().get()));
    sendEvent(plist::Value::dictionary({{"eventName", "SingleTap"}, {"x", p.x}, {"y", p.y}}), VLFrameTypeEvent,
              VLChannelCurrent);
}

void VLViewController::twoFingerSingleTapped(ui::TapGestureRecognizer& recognizer)
{
    const ui::Point p = getRelativePoint(recognizer.locationInView(view().get()));
    sendEvent(plist::Value::dictionary({{"eventName", "TwoFingerSingleTap"}, {"x", p.x}, {"y", p.y}}),
              VLFrameTypeEvent, VLChannelCurrent);
}

void VLViewController::oneFingerPannedForScroll(ui::PanGestureRecognizer& recognizer)
{
    if (!checkPeerProtocolVersion("1.0.3"))
        return;
    const ui::View* root = view().get();
    const ui::Point p = getRelativePoint(recognizer.locationInView(root));
    const ui::Point v = recognizer.velocityInView(root);
    const ui::Size frame = root->frame().size;
    const auto state = recognizer.state();
    sendEvent(plist::Value::dictionary({{"eventName", "Scrolled"},
                                        {"x", p.x},
                                        {"y", p.y},
                                        {"vx", ratio(v.x, frame.width)},
                                        {"vy", ratio(v.y, frame.height)},
                                        {"startOfScroll", state == ui::GestureRecognizerState::Began},
                                        {"endOfScroll", isEnd(state)}}),
              VLFrameTypeEvent, VLChannelCurrent);
}

void VLViewController::longPressed(ui::LongPressGestureRecognizer& recognizer)
{
    if (!checkPeerProtocolVersion("1.0.3"))
        return;
    const ui::Point p = getRelativePoint(recognizer.locationInView(view().get()));
    const auto state = recognizer.state();
    sendEvent(plist::Value::dictionary({{"eventName", "Dragged"},
                                        {"x", p.x},
                                        {"y", p.y},
                                        {"startOfDrag", state == ui::GestureRecognizerState::Began},
                                        {"endOfDrag", isEnd(state)}}),
              VLFrameTypeEvent, VLChannelCurrent);
}

void VLViewController::pinchGesture(ui::PinchGestureRecognizer& recognizer)
{
    const auto state = recognizer.state();
    if (state != ui::GestureRecognizerState::Changed && state != ui::GestureRecognizerState::Ended)
        return;
    const ui::ViewPtr& root = view();
    const double present = ratio(root->frame().size.width, root->bounds().size.width);
    const double s = std::clamp(present * recognizer.scale(), 1.0, 3.0);
    root->setTransform(ui::Transform::makeScale(s, s));
    recognizer.setScale(1.0);
}

ui::ViewPtr VLViewController::viewForZoomingInScrollView(ui::ScrollView&) { return displayView(); }
