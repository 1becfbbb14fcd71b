#include "platform/ui/BundleImage.h"

#include "platform/foundation/FileSystem.h"

namespace ui {

ImagePtr imageNamed(const std::string& name, foundation::BundlePtr bundle)
{
    if (!bundle) bundle = foundation::Bundle::mainBundle();
    if (!bundle || name.empty()) return nullptr;
    const bool typed = name.find('.') != std::string::npos;
    auto path = bundle->pathForResource(name, typed ? "" : "png");
    if (!path) return nullptr;
    auto bytes = foundation::readFile(*path);
    return bytes && !bytes->empty() ? Image::imageWithData(bytes->data(), bytes->size(), 1.0) : nullptr;
}

} // namespace ui
