/*
 * Runs the pixel blur on images from the view tree. The words of an image are copied, blurred in
 * place in the copy and wrapped in a new image, so the input stays unchanged. The installed
 * backdrop filter chains the two functions: the style picks the parameters, which then go to
 * blurredImage.
 */
#include "platform/components/ImageEffects.h"

#include "platform/ui/VisualEffectView.h"

#include <bit>

namespace components {

static_assert(std::endian::native == std::endian::little,
              "ui::Image keeps 0xAARRGGBB words, which are blue-first bytes only on little-endian machines");

ui::ImagePtr blurredImage(const ui::Image& image, const BlurParameters& parameters)
{
    std::vector<std::uint32_t> pixels(image.pixels(), image.pixels() + std::size_t(image.pixelWidth()) * image.pixelHeight());
    BlurParameters p = parameters;
    // The radius arrives in points but blurPixels counts pixels: 20 on an image of scale 2 becomes
    // 40.
    p.radius *= image.scale();
    p.order = ChannelOrder::BGRA;
    blurPixels(reinterpret_cast<std::uint8_t*>(pixels.data()), image.pixelWidth(), image.pixelHeight(),
               std::size_t(image.pixelWidth()) * 4, p);
    return ui::Image::create(image.pixelWidth(), image.pixelHeight(), image.scale(), std::move(pixels));
}

// The channel order keeps its default here, because blurredImage sets it for its own pixels.
BlurParameters parametersForBlurStyle(int style)
{
    switch (style) {
    case 0: return {20, TintColor::white(0.97, 0.82), 1.8};  // extra light
    case 1: return {30, TintColor::white(1.0, 0.3), 1.8};    // light
    default: return {20, TintColor::white(0.11, 0.73), 1.8}; // dark
    }
}

void installVisualEffectBlur()
{
    ui::VisualEffectView::setBackdropFilter([](const ui::ImagePtr& backdrop, ui::BlurEffectStyle style) {
        return backdrop ? blurredImage(*backdrop, parametersForBlurStyle(int(style))) : nullptr;
    });
}

} // namespace components
