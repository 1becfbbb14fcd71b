#pragma once
// The image blur applied to the view tree's images, and the backdrop filter
// that gives visual-effect views their blur. The application installs the
// filter once at start-up (the view tree cannot reach this layer itself).

#include "platform/components/ImageBlur.h"
#include "platform/ui/Image.h"

namespace components {

// A blurred copy of `image` at its own scale; the radius is in points.
ui::ImagePtr blurredImage(const ui::Image& image, const BlurParameters& parameters);

// The blur of each effect style.
BlurParameters parametersForBlurStyle(int style);

// Installs the blur as the visual-effect views' backdrop filter.
void installVisualEffectBlur();

} // namespace components
