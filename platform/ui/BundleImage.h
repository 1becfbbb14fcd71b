#pragma once
// Images from the bundle's resources, decoded at scale 1.

#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"

#include <string>

namespace ui {

// The resource `name` (a PNG when the name has no type of its own) of
// `bundle` (the main bundle when null); nullptr when it is missing or does
// not decode.
ImagePtr imageNamed(const std::string& name, foundation::BundlePtr bundle = nullptr);

} // namespace ui
