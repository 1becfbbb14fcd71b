/*
 * Scrolls by moving the origin of the bounds and zooms by scaling the delegate's view. Both
 * recognisers call back into panned() and pinched(), which work from values noted when the gesture
 * began. Pinches and setZoomScale() meet in zoomTo(), which resizes the content and then corrects
 * the offset through setContentOffset(), so a zoom can also report a scroll.
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"

#include <algorithm>

namespace ui {

// The scroll view's own recognisers: pan and pinch together; the pan only
// where there is something to scroll, the pinch only where zoom has a range.
class ScrollView::Recognizers final : public GestureRecognizerDelegate {
public:
    explicit Recognizers(ScrollView& s) : s_(s) {}
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override
    {
        if (&g == s_.pan_.get()) {
            Point m = s_.maxOffset();
            // Room on one axis is enough to begin; the other axis has a maximum of 0 and is
            // clamped there.
            return s_.scrollEnabled_ && (m.x > 0 || m.y > 0);
        }
        return s_.maximumZoomScale_ > s_.minimumZoomScale_ && s_.delegate() &&
               s_.delegate()->viewForZoomingInScrollView(s_);
    }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer& a,
                                                                              GestureRecognizer& b) override
    {
        // Both must be this view's own, so the exception does not extend to recognisers of other
        // views.
        auto mine = [this](GestureRecognizer& g) { return &g == s_.pan_.get() || &g == s_.pinch_.get(); };
        return mine(a) && mine(b);
    }

private:
    ScrollView& s_;
};

ScrollView::ScrollView(const Rect& frame)
    : View(frame), recognizers_(std::make_shared<Recognizers>(*this)), pan_(PanGestureRecognizer::create()),
      pinch_(PinchGestureRecognizer::create())
{
    setClipsToBounds(true);
    setMultipleTouchEnabled(true);
    pan_->setDelegate(recognizers_);
    pinch_->setDelegate(recognizers_);
    pan_->addTarget([this](GestureRecognizer&) { panned(); });
    pinch_->addTarget([this](GestureRecognizer&) { pinched(); });
    addGestureRecognizer(pan_);
    addGestureRecognizer(pinch_);
}

// The targets capture this, and the recognisers may outlive the view because the getters share
// them out.
ScrollView::~ScrollView()
{
    pan_->removeAllTargets();
    pinch_->removeAllTargets();
}

Point ScrollView::maxOffset() const
{
    Size b = bounds().size;
    return {std::max(0.0, contentSize_.width - b.width), std::max(0.0, contentSize_.height - b.height)};
}

// Sets the offset as given, without clamping; the gesture code clamps first. An unchanged offset
// returns early and sends no scroll message.
void ScrollView::setContentOffset(Point p, bool)
{
    Rect b = bounds();
    if (b.origin == p)
        return;
    setBounds({p, b.size});
    if (auto* d = delegate())
        d->scrollViewDidScroll(*this);
}

void ScrollView::panned()
{
    using S = GestureRecognizerState;
    if (pan_->state() == S::Began)
        panStartOffset_ = contentOffset();
    if (pan_->state() != S::Began && pan_->state() != S::Changed)
        return;
    if (pinch_->state() == S::Began || pinch_->state() == S::Changed)
        return;  // the pinch moves the content while it runs
    // In window coordinates: this view's own move with the offset.
    Point t = pan_->translationInView(nullptr);
    Point m = maxOffset();
    // Content follows the finger, so the offset moves the opposite way: from a start of 100, a
    // drag 30 points to the left (t.x is -30) gives 130.
    setContentOffset({std::clamp(panStartOffset_.x - t.x, 0.0, m.x), std::clamp(panStartOffset_.y - t.y, 0.0, m.y)});
}

void ScrollView::pinched()
{
    using S = GestureRecognizerState;
    if (pinch_->state() == S::Began)
        pinchStartScale_ = zoomScale_;
    if (pinch_->state() == S::Began || pinch_->state() == S::Changed)
        zoomTo(pinchStartScale_ * pinch_->scale(), pinch_->locationInView(this));
    else if (pinch_->state() == S::Ended)
        if (auto* d = delegate()) {
            auto v = d->viewForZoomingInScrollView(*this);
            d->scrollViewDidEndZooming(*this, v.get(), zoomScale_);
        }
}

void ScrollView::setZoomScale(double scale, bool)
{
    Rect b = bounds();
    zoomTo(scale, {b.midX(), b.midY()});
}

void ScrollView::zoomTo(double scale, Point anchor)
{
    // std::clamp needs an upper limit no lower than the lower one, hence the inner max.
    scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    ViewPtr zoomed = delegate() ? delegate()->viewForZoomingInScrollView(*this) : nullptr;
    // With nothing to zoom, just the number is kept, and neither content size, offset nor delegate
    // is touched.
    if (!zoomed) {
        zoomScale_ = scale;
        return;
    }
    double old = zoomScale_;
    zoomScale_ = scale;
    zoomed->setTransform(Transform::makeScale(scale, scale));
    Size s = zoomed->bounds().size;
    Point a = zoomed->layer()->anchorPoint();
    // The centre is where the anchor point sits, so this puts the scaled frame at the content
    // origin: 200 points wide at scale 2 with anchor 0.5 gives a centre of 200 and a frame from 0
    // to 400.
    zoomed->setCenter({a.x * s.width * scale, a.y * s.height * scale});
    contentSize_ = {s.width * scale, s.height * scale};
    // Keep the content point under the anchor where it is.
    Point offset = contentOffset();
    double k = old > 0 ? scale / old : 1;
    // The anchor includes the offset, so anchor minus offset is its distance from the view's edge.
    // With offset 100, anchor 150 and k 2, the content point moves to 300 and the new offset is
    // 250, which leaves it 50 from the edge as before.
    Point next{(offset.x + (anchor.x - offset.x)) * k - (anchor.x - offset.x),
               (offset.y + (anchor.y - offset.y)) * k - (anchor.y - offset.y)};
    // Read after contentSize_ has changed, so the limits fit the new scale.
    Point m = maxOffset();
    setContentOffset({std::clamp(next.x, 0.0, m.x), std::clamp(next.y, 0.0, m.y)});
    if (auto* d = delegate())
        d->scrollViewDidZoom(*this);
}

} // namespace ui
