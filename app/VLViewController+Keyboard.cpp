// Hardware keys: a fixed set of keys, each with a fixed set of modifier
// combinations, taken over as key commands while the desktop speaks protocol
// 1.0.5 or later, and sent as "KeyboardEvent" with the key's name and its
// modifiers' marks. A combination outside the set matches nothing and is left
// to the platform.

#include "app/VLViewController.h"

#include "platform/ui/KeyCommand.h"

#include <array>

namespace {

// 55 inputs in order: the number row, the three letter rows, space, backspace,
// tab, return, then the arrows and escape, which have no character.
std::vector<std::string> keyInputs()
{
    std::vector<std::string> inputs;
    for (char c : std::string_view("`1234567890-=qwertyuiop[]asdfghjkl;'zxcvbnm,./ \b\t\r"))
        inputs.emplace_back(1, c);
    for (const char* special : {ui::KeyInputUpArrow, ui::KeyInputDownArrow, ui::KeyInputLeftArrow,
                                ui::KeyInputRightArrow, ui::KeyInputEscape})
        inputs.emplace_back(special);
    return inputs;
}

constexpr std::array<std::uint32_t, 10> kModifierSets = {
    ui::KeyModifierAlphaShift,
    ui::KeyModifierShift,
    ui::KeyModifierControl,
    ui::KeyModifierAlternate,
    ui::KeyModifierCommand,
    ui::KeyModifierControl | ui::KeyModifierAlternate,
    ui::KeyModifierControl | ui::KeyModifierCommand,
    ui::KeyModifierAlternate | ui::KeyModifierCommand,
    ui::KeyModifierControl | ui::KeyModifierAlternate | ui::KeyModifierCommand,
    0,
};

} // namespace

const std::vector<ui::KeyCommandPtr>& VLViewController::keyboardCommands()
{
    if (_keyboardCommands.empty()) {
        for (const std::string& input : keyInputs())
            for (std::uint32_t modifiers : kModifierSets)
                _keyboardCommands.push_back(
                    ui::KeyCommand::keyCommandWithInput(input, modifiers, &VLViewController::handleCommand));
    }
    return _keyboardCommands;
}

std::vector<ui::KeyCommandPtr> VLViewController::keyCommands()
{
    if (!checkPeerProtocolVersion("1.0.5"))
        return {};
    return keyboardCommands();
}

void VLViewController::handleCommand(const ui::KeyCommand& command)
{
    const std::uint32_t flags = command.modifierFlags();
    std::string modifiers;
    if (flags & ui::KeyModifierAlphaShift)
        modifiers += "⇪";
    if (flags & ui::KeyModifierShift)
        modifiers += "SHIFT";
    if (flags & ui::KeyModifierControl)
        modifiers += "CTRL";
    if (flags & ui::KeyModifierAlternate)
        modifiers += "⌥";
    if (flags & ui::KeyModifierCommand)
        modifiers += "⌘";

    const std::string& input = command.input();
    std::string name;
    if (input == "\b")
        name = "DEL";
    else if (input == "\t")
        name = "TAB";
    else if (input == "\r")
        name = "ENTER";
    else if (input == ui::KeyInputUpArrow)
        name = "↑";
    else if (input == ui::KeyInputDownArrow)
        name = "↓";
    else if (input == ui::KeyInputLeftArrow)
        name = "←";
    else if (input == ui::KeyInputRightArrow)
        name = "→";
    else if (input == ui::KeyInputEscape)
        name = "ESC";
    if (!input.empty() && name.empty())
        for (char c : input)
            name += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;

    sendEvent(plist::Value::dictionary({{"eventName", "KeyboardEvent"}, {"modifiers", modifiers}, {"inputString", name}}),
              VLFrameTypeEvent, VLChannelCurrent);
}
