#pragma once
// A Qt key press as the platform's key-command input and modifier flags.

#include <QKeyEvent>

#include <cstdint>
#include <string>

namespace ui::qt {

struct KeyInput {
    std::string input;  // empty: no key command can match (a lone modifier, say)
    std::uint32_t modifierFlags = 0;
};

KeyInput keyInputFromEvent(const QKeyEvent& event);

} // namespace ui::qt
