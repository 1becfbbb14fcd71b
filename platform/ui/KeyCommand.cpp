#include "platform/ui/KeyCommand.h"

namespace ui {

// Private-use code points, as other platforms use for function keys.
const char* const KeyInputUpArrow = "\xEF\x9C\x80";     // U+F700
const char* const KeyInputDownArrow = "\xEF\x9C\x81";   // U+F701
const char* const KeyInputLeftArrow = "\xEF\x9C\x82";   // U+F702
const char* const KeyInputRightArrow = "\xEF\x9C\x83";  // U+F703
const char* const KeyInputEscape = "\x1B";

std::shared_ptr<KeyCommand> KeyCommand::keyCommandWithInput(std::string input, std::uint32_t modifierFlags, Action action)
{
    return std::make_shared<KeyCommand>(std::move(input), modifierFlags, std::move(action));
}

} // namespace ui
