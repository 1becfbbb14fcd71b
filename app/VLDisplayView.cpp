/*
 * Refits the sublayers' frames, given in the view's own coordinates, at layout.
 */
#include "app/VLDisplayView.h"

void VLDisplayView::layoutSubviews()
{
    const ui::Rect b = bounds();
    for (const auto& sublayer : layer()->sublayers())
        sublayer->setFrame(b);
}
