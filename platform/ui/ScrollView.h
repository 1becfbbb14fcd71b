#pragma once
// A view that scrolls and zooms its content. The content offset is the
// origin of the bounds. Dragging with one finger scrolls (only while the
// content is larger than the view); pinching zooms the delegate's
// viewForZoomingInScrollView between the minimum and maximum zoom scale by
// setting that view's transform, keeping its frame at the content origin:
// its frame is its bounds times the zoom scale and becomes the content size.

#include "platform/ui/View.h"

namespace ui {

class ScrollView;
class PanGestureRecognizer;
class PinchGestureRecognizer;

class ScrollViewDelegate {
public:
    virtual ViewPtr viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View*, double /*scale*/) {}

    virtual ~ScrollViewDelegate() = default;
};

class ScrollView : public View {
public:
    static std::shared_ptr<ScrollView> create(const Rect& frame = {}) { return std::make_shared<ScrollView>(frame); }
    explicit ScrollView(const Rect& frame = {});
    ~ScrollView() override;

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);

    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(double s) { minimumZoomScale_ = s; }
    double maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(double s) { maximumZoomScale_ = s; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }

    ScrollViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<PinchGestureRecognizer>& pinchGestureRecognizer() const { return pinch_; }

private:
    class Recognizers;
    void panned();
    void pinched();
    void zoomTo(double scale, Point anchorInSelf);
    Point maxOffset() const;

    Size contentSize_;
    double zoomScale_ = 1;
    double minimumZoomScale_ = 1;
    double maximumZoomScale_ = 1;
    bool scrollEnabled_ = true;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<Recognizers> recognizers_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    Point panStartOffset_;
    double pinchStartScale_ = 1;
};

} // namespace ui
