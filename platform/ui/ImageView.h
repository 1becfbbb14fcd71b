#pragma once
// Shows an image laid out by the view's content mode. Ignores touches by
// default, as on the platform.

#include "platform/ui/View.h"

namespace ui {

class ImageView : public View {
public:
    static std::shared_ptr<ImageView> create(ImagePtr image = nullptr);
    explicit ImageView(const Rect& frame = {});

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    Size sizeThatFits(Size) const override;
    void drawRect(Painter& painter, const Rect& rect) override;

private:
    ImagePtr image_;
};

// Where an image of `image` points goes in `box` under a content mode.
Rect layoutImage(ContentMode mode, Size image, const Rect& box);

} // namespace ui
