#pragma once
// What the composers show while they are up: a line saying where the work went.

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <string>

namespace components::detail {

inline ui::ViewPtr handOverView(const std::string& text)
{
    auto view = ui::View::create(ui::Screen::mainScreen().bounds());
    view->setBackgroundColor(ui::Color::colorWithRed(0.09, 0.10, 0.13, 1));
    auto label = ui::Label::create(view->bounds().insetBy(24, 0));
    label->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    label->setText(text);
    label->setTextColor(ui::Color::colorWithWhite(1, 0.85));
    label->setFont(ui::Font::systemFontOfSize(18));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setNumberOfLines(0);
    view->addSubview(label);
    return view;
}

} // namespace components::detail
