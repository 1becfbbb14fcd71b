#pragma once
// A push button: a title and an image per control state (normal as the
// fallback), drawn image first, then title, centred. Sends TouchUpInside for
// a tap that ends inside.

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"

#include <map>
#include <optional>
#include <string>

namespace ui {

class Button : public Control {
public:
    static std::shared_ptr<Button> create(const Rect& frame = {}) { return std::make_shared<Button>(frame); }
    explicit Button(const Rect& frame = {}) : Control(frame) {}

    void setTitle(std::optional<std::string> title, std::uint32_t state = ControlStateNormal);
    std::optional<std::string> titleForState(std::uint32_t state) const;
    std::optional<std::string> currentTitle() const { return titleForState(this->state()); }
    void setTitleColor(const Color& c, std::uint32_t state = ControlStateNormal);
    Color titleColorForState(std::uint32_t state) const;
    void setImage(ImagePtr image, std::uint32_t state = ControlStateNormal);
    ImagePtr imageForState(std::uint32_t state) const;
    ImagePtr currentImage() const { return imageForState(state()); }
    const Font& titleFont() const { return font_; }
    void setTitleFont(const Font& f);

    Size sizeThatFits(Size size) const override;
    void drawRect(Painter& painter, const Rect& rect) override;

private:
    template <class M>
    static auto lookup(const M& m, std::uint32_t state) -> std::optional<typename M::mapped_type>;

    std::map<std::uint32_t, std::optional<std::string>> titles_;
    std::map<std::uint32_t, Color> colors_;
    std::map<std::uint32_t, ImagePtr> images_;
    Font font_ = Font::systemFontOfSize(15);
};

} // namespace ui
