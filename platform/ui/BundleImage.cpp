/*
 * Splits a resource name into stem and type, tries the "@2x" variant when the main screen is sharp
 * enough, and falls back to the plain resource if that variant is missing or yields no image.
 */
#include "platform/ui/BundleImage.h"

#include "platform/foundation/FileSystem.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

ImagePtr load(const foundation::Bundle& bundle, const std::string& stem, const std::string& type, double scale)
{
    auto path = bundle.pathForResource(stem, type);
    if (!path) return nullptr;
    auto bytes = foundation::readFile(*path);
    return bytes && !bytes->empty() ? Image::imageWithData(bytes->data(), bytes->size(), scale) : nullptr;
}

} // namespace

ImagePtr imageNamed(const std::string& name, foundation::BundlePtr bundle)
{
    if (!bundle) bundle = foundation::Bundle::mainBundle();
    if (!bundle || name.empty()) return nullptr;
    // The last dot splits the name: "a.b.png" gives stem "a.b" and type "png".
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string type = dot == std::string::npos ? "png" : name.substr(dot + 1);
    if (Screen::mainScreen().scale() >= 2)
        if (auto sharp = load(*bundle, stem + "@2x", type, 2.0)) return sharp;
    return load(*bundle, stem, type, 1.0);
}

} // namespace ui
