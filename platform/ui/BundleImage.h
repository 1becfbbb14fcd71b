#pragma once
// Images from the bundle's resources. On a main screen of scale 2 or more,
// "<name>@2x.<type>" is taken at scale 2 when the bundle has it (so it
// draws at the same size in points, twice as sharp); otherwise the resource
// itself, at scale 1.

#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"

#include <string>

namespace ui {

// The resource `name` (a PNG when the name has no type of its own) of
// `bundle` (the main bundle when null); nullptr when it is missing or does
// not decode.
ImagePtr imageNamed(const std::string& name, foundation::BundlePtr bundle = nullptr);

} // namespace ui
