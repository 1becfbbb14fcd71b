#pragma once
// A read-only text: font, colour, alignment and a line limit (1 by default,
// 0 for any number). Text is centred vertically, as on the platform.

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace ui {

class Label : public View {
public:
    static std::shared_ptr<Label> create(const Rect& frame = {}) { return std::make_shared<Label>(frame); }
    explicit Label(const Rect& frame = {});

    // Empty optional: no text (the platform's nil).
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n);

    Size sizeThatFits(Size size) const override;
    void drawRect(Painter& painter, const Rect& rect) override;

private:
    std::optional<std::string> text_;
    Font font_;
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    int lines_ = 1;
};

} // namespace ui
