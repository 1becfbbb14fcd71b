#pragma once
// A hardware-key command: an input (a character, or one of the key-input
// constants below) and exact modifier flags. At each key press the window
// asks the responder chain, from the first responder up, for its
// keyCommands(); the first command whose input and flags both match exactly
// fires its action with the responder that offered it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class Responder;

// Modifier flags (the platform's bit values). On Linux Alt is option and Super is command.
enum KeyModifierFlags : std::uint32_t {
    KeyModifierAlphaShift = 0x10000,
    KeyModifierShift = 0x20000,
    KeyModifierControl = 0x40000,
    KeyModifierAlternate = 0x80000,
    KeyModifierCommand = 0x100000,
};

// Inputs for keys that have no character.
extern const char* const KeyInputUpArrow;
extern const char* const KeyInputDownArrow;
extern const char* const KeyInputLeftArrow;
extern const char* const KeyInputRightArrow;
extern const char* const KeyInputEscape;

class KeyCommand {
public:
    using Action = std::function<void(Responder& responder, const KeyCommand& command)>;

    static std::shared_ptr<KeyCommand> keyCommandWithInput(std::string input, std::uint32_t modifierFlags, Action action);
    // Binds a member function of the responder class that offers the command.
    template <class T>
    static std::shared_ptr<KeyCommand> keyCommandWithInput(std::string input, std::uint32_t modifierFlags,
                                                            void (T::*action)(const KeyCommand&))
    {
        return keyCommandWithInput(std::move(input), modifierFlags, [action](Responder& r, const KeyCommand& c) {
            if (auto* t = dynamic_cast<T*>(&r))
                (t->*action)(c);
        });
    }

    const std::string& input() const { return input_; }
    std::uint32_t modifierFlags() const { return modifierFlags_; }
    const Action& action() const { return action_; }
    bool matches(const std::string& input, std::uint32_t flags) const { return input == input_ && flags == modifierFlags_; }

    KeyCommand(std::string input, std::uint32_t flags, Action action)
        : input_(std::move(input)), modifierFlags_(flags), action_(std::move(action)) {}

private:
    std::string input_;
    std::uint32_t modifierFlags_;
    Action action_;
};

} // namespace ui
