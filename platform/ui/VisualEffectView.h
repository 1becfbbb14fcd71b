#pragma once
// A view that shows a blur of what lies beneath it in its window.
//
// At every repaint it renders the window's tree as far as (not including)
// itself, over its own frame, blurs that picture with the installed backdrop
// filter and draws it, so the blur follows whatever changes underneath; its
// subviews draw on top as usual. The blur itself is a filter installed by a
// higher layer (the image-blur component); without one the view shows a dark
// translucent fill. Main thread only.

#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace ui {

enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class BlurEffect {
public:
    static std::shared_ptr<BlurEffect> effectWithStyle(BlurEffectStyle style)
    {
        return std::make_shared<BlurEffect>(style);
    }
    explicit BlurEffect(BlurEffectStyle style) : style_(style) {}
    BlurEffectStyle style() const { return style_; }

private:
    BlurEffectStyle style_;
};

class VisualEffectView : public View {
public:
    explicit VisualEffectView(std::shared_ptr<BlurEffect> effect = nullptr, const Rect& frame = {});
    static std::shared_ptr<VisualEffectView> create(std::shared_ptr<BlurEffect> effect, const Rect& frame = {});

    const std::shared_ptr<BlurEffect>& effect() const { return effect_; }
    void setEffect(std::shared_ptr<BlurEffect> effect);

    // Turns the backdrop (pixels of the view's visible part, at scale 1) into
    // what the view shows.
    using BackdropFilter = std::function<ImagePtr(const ImagePtr& backdrop, BlurEffectStyle style)>;
    static void setBackdropFilter(BackdropFilter filter);

    // The picture beneath the view, as the next repaint would blur it; tests
    // and the filter read it. Empty when the view is not in a window.
    ImagePtr backdropImage();

    void drawRect(Painter& painter, const Rect& rect) override;

private:
    std::shared_ptr<BlurEffect> effect_;
};

} // namespace ui
