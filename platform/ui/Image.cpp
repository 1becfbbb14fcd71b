/*
 * Holds pixel buffers for drawing, converts single pixels to straight alpha and keeps the
 * process-wide graphics backend, to which decoding is passed on.
 */
#include "platform/ui/Image.h"

#include "platform/ui/Painter.h"

#include <atomic>

namespace ui {

Image::Image(int width, int height, double scale, std::vector<std::uint32_t> pixels)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0), scale_(scale > 0 ? scale : 1),
      pixels_(std::move(pixels))
{
    // Pads or truncates, so the buffer matches the dimensions exactly. The cast comes first so the
    // product is not computed in int.
    pixels_.resize(static_cast<std::size_t>(width_) * height_, 0);
}

ImagePtr Image::create(int width, int height, double scale, std::vector<std::uint32_t> pixels)
{
    return std::make_shared<Image>(width, height, scale, std::move(pixels));
}

ImagePtr Image::createBlank(int width, int height, double scale)
{
    return create(width, height, scale, {});
}

ImagePtr Image::imageWithData(const void* bytes, std::size_t length, double scale)
{
    auto* backend = graphicsBackend();
    if (!backend || !bytes || length == 0)
        return nullptr;
    return backend->decodeImage(bytes, length, scale > 0 ? scale : 1);
}

RGBA unpremultiply(std::uint32_t argb)
{
    int a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    if (a == 0)
        return {0, 0, 0, 0};
    // Rounds to nearest: alpha 128 with component 64 gives (16320 + 64) / 128 = 128. The clamp
    // covers components larger than alpha.
    auto un = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
    return {un(r), un(g), un(b), a};
}

namespace {
// Not owned: the installer must keep the backend alive while it is in use.
std::atomic<GraphicsBackend*> g_backend{nullptr};
}

void setGraphicsBackend(GraphicsBackend* backend) { g_backend = backend; }
GraphicsBackend* graphicsBackend() { return g_backend; }

} // namespace ui
