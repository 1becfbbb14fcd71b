#pragma once
// The view that hosts the display layer inside the zooming scroll view. Every
// layout pass sets each sublayer of its layer to its bounds, so the display
// layer (and an overlay's blur view) follows rotations and size changes.

#include "platform/ui/View.h"

class VLDisplayView : public ui::View {
public:
    using ui::View::View;
    void layoutSubviews() override;
    bool bEnable3DTouch() const { return false; }
};
