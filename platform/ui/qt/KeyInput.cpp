#include "platform/ui/qt/KeyInput.h"

#include "platform/ui/KeyCommand.h"

#include <cctype>
#include <cstring>

namespace ui::qt {

namespace {

// What a shifted symbol is on the unshifted key (US layout): commands name the key, not its shifted sign.
char unshifted(char c)
{
    static const char shifted[] = "~!@#$%^&*()_+{}|:\"<>?";
    static const char base[] = "`1234567890-=[]\\;',./";
    const char* p = std::strchr(shifted, c);
    return p && *p ? base[p - shifted] : c;
}

} // namespace

KeyInput keyInputFromEvent(const QKeyEvent& event)
{
    KeyInput k;
    Qt::KeyboardModifiers m = event.modifiers();
    bool shift = m & Qt::ShiftModifier;
    if (shift)
        k.modifierFlags |= KeyModifierShift;
    if (m & Qt::ControlModifier)
        k.modifierFlags |= KeyModifierControl;
    if (m & Qt::AltModifier)
        k.modifierFlags |= KeyModifierAlternate;
    if (m & Qt::MetaModifier)
        k.modifierFlags |= KeyModifierCommand;

    int key = event.key();
    switch (key) {
    case Qt::Key_Up: k.input = KeyInputUpArrow; return k;
    case Qt::Key_Down: k.input = KeyInputDownArrow; return k;
    case Qt::Key_Left: k.input = KeyInputLeftArrow; return k;
    case Qt::Key_Right: k.input = KeyInputRightArrow; return k;
    case Qt::Key_Escape: k.input = KeyInputEscape; return k;
    case Qt::Key_Backspace: k.input = "\b"; return k;
    case Qt::Key_Tab: case Qt::Key_Backtab: k.input = "\t"; return k;
    case Qt::Key_Return: case Qt::Key_Enter: k.input = "\r"; return k;
    default: break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        k.input = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
        // Qt does not report caps lock; the text shows it: a capital without shift, or a small letter with it.
        QString text = event.text();
        if (text.size() == 1 && text[0].isLetter() && !(m & Qt::ControlModifier) &&
            text[0].isUpper() != shift)
            k.modifierFlags |= KeyModifierAlphaShift;
        return k;
    }
    if (key >= 0x20 && key < 0x7f) {
        k.input = std::string(1, shift ? unshifted(static_cast<char>(key)) : static_cast<char>(key));
        return k;
    }
    return k;
}

} // namespace ui::qt
