/*
 * Keeps titles, colours and images in separate maps keyed by the control's state bits, and
 * resolves each through one shared fallback search. Drawing and sizing both start from the current
 * state's image and title and measure text through the graphics backend. Setters only store the
 * value and request a redraw.
 */
#include "platform/ui/Button.h"

#include "platform/ui/Painter.h"

#include <algorithm>

namespace ui {

template <class M>
auto Button::lookup(const M& m, std::uint32_t state) -> std::optional<typename M::mapped_type>
{
    // An exact match on the combined bits wins. For highlighted and selected (1 | 4 = 5), the
    // search tries 5, then 1, then 4, then 0.
    if (auto it = m.find(state); it != m.end())
        return it->second;
    // Highlighted-and-selected falls back to its parts, then to normal.
    for (std::uint32_t part : {ControlStateHighlighted, ControlStateSelected, ControlStateDisabled})
        if (state & part)
            if (auto it = m.find(part); it != m.end())
                return it->second;
    if (auto it = m.find(ControlStateNormal); it != m.end())
        return it->second;
    return std::nullopt;
}

void Button::setTitle(std::optional<std::string> title, std::uint32_t state)
{
    titles_[state] = std::move(title);
    setNeedsDisplay();
}

std::optional<std::string> Button::titleForState(std::uint32_t state) const
{
    auto t = lookup(titles_, state);
    // The outer optional says whether an entry was found, the inner one whether it holds a title.
    // An explicit nullopt stored for a state therefore hides the title there instead of falling
    // back to normal.
    return t ? *t : std::nullopt;
}

void Button::setTitleColor(const Color& c, std::uint32_t state)
{
    colors_[state] = c;
    setNeedsDisplay();
}

Color Button::titleColorForState(std::uint32_t state) const
{
    return lookup(colors_, state).value_or(Color{0, 0.478, 1, 1});
}

void Button::setImage(ImagePtr image, std::uint32_t state)
{
    images_[state] = std::move(image);
    setNeedsDisplay();
}

ImagePtr Button::imageForState(std::uint32_t state) const { return lookup(images_, state).value_or(nullptr); }

void Button::setTitleFont(const Font& f)
{
    font_ = f;
    setNeedsDisplay();
}

Size Button::sizeThatFits(Size) const
{
    Size s;
    if (auto img = currentImage())
        s = img->size();
    // Without a graphics backend text cannot be measured, so only the image counts.
    if (auto title = currentTitle(); title && graphicsBackend()) {
        Size t = graphicsBackend()->measureText(*title, font_, 0, 1);
        s.width += t.width;
        s.height = std::max(s.height, t.height);
    }
    return s;
}

void Button::drawRect(Painter& painter, const Rect& rect)
{
    painter.save();
    if (isHighlighted())
        painter.multiplyOpacity(0.4);  // the platform fades a pressed button
    auto img = currentImage();
    auto title = currentTitle();
    Size t = title && graphicsBackend() ? graphicsBackend()->measureText(*title, font_, 0, 1) : Size{};
    double iw = img ? img->size().width : 0, ih = img ? img->size().height : 0;
    // Image and title are centred as one group. In a rect 100 wide from x 0, a 20-wide image and a
    // 60-wide title start at 10, and the title at 30.
    double x = rect.midX() - (iw + t.width) / 2;
    if (img)
        painter.drawImage(*img, {x, rect.midY() - ih / 2, iw, ih});
    if (title && !title->empty())
        painter.drawText(*title, {x + iw, rect.minY(), std::max(t.width, rect.width() - iw), rect.height()}, font_,
                         titleColorForState(state()), img ? TextAlignment::Left : TextAlignment::Center, 1);
    painter.restore();
}

} // namespace ui
