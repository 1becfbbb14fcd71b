/*
 * Stores text with its style and asks for a repaint on every setter call. Measuring goes through
 * the graphics backend and drawing through the painter; both treat missing and empty text alike.
 */
#include "platform/ui/Label.h"

#include "platform/ui/Painter.h"

namespace ui {

Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::optional<std::string> text) { text_ = std::move(text); setNeedsDisplay(); }
void Label::setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
void Label::setTextColor(const Color& c) { textColor_ = c; setNeedsDisplay(); }
void Label::setTextAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
void Label::setNumberOfLines(int n) { lines_ = n; setNeedsDisplay(); }

Size Label::sizeThatFits(Size size) const
{
    auto* backend = graphicsBackend();
    if (!backend || !text_ || text_->empty())
        return {};
    // A width of 0 turns wrapping off, so a one-line label ignores the width offered.
    return backend->measureText(*text_, font_, lines_ == 1 ? 0 : size.width, lines_);
}

void Label::drawRect(Painter& painter, const Rect& rect)
{
    if (text_ && !text_->empty())
        painter.drawText(*text_, rect, font_, textColor_, alignment_, lines_);
}

} // namespace ui
