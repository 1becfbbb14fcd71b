/*
 * Checks how a key press on the window finds a command: the search starts at the first responder,
 * or at the front-most content when there is none, and goes up the chain until input and flags
 * both match. The test screen offers three commands that share one handler, and the handler's
 * record shows which command was run.
 */
#include "platform/ui/KeyCommand.h"

#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {
struct KeyScreen : View {
    bool enabled = true;
    std::vector<std::pair<std::string, std::uint32_t>> fired;
    bool canBecomeFirstResponder() const override { return true; }
    // Built afresh at each call, so flipping enabled changes the very next press without any
    // command being removed.
    std::vector<KeyCommandPtr> keyCommands() override
    {
        if (!enabled)
            return {};
        return {KeyCommand::keyCommandWithInput("a", KeyModifierShift, &KeyScreen::handle),
                KeyCommand::keyCommandWithInput("a", 0, &KeyScreen::handle),
                KeyCommand::keyCommandWithInput(KeyInputUpArrow, KeyModifierControl | KeyModifierAlternate, &KeyScreen::handle)};
    }
    void handle(const KeyCommand& c) { fired.push_back({c.input(), c.modifierFlags()}); }
};
} // namespace

TEST(KeyCommands, MatchInputAndExactFlagsFromTheFirstResponderUp)
{
    auto window = Window::create({0, 0, 100, 100});
    auto screen = std::make_shared<KeyScreen>();
    auto child = View::create();
    window->addSubview(screen);
    screen->addSubview(child);

    // With no first responder, the front-most content's chain is asked.
    EXPECT_TRUE(window->pressKey("a", 0));
    // The empty view is now in front and offers no commands, so the same press finds nothing until
    // the screen becomes first responder.
    window->addSubview(View::create());
    EXPECT_FALSE(window->pressKey("a", 0));
    ASSERT_TRUE(screen->becomeFirstResponder());
    EXPECT_FALSE(child->becomeFirstResponder());

    EXPECT_TRUE(window->pressKey("a", KeyModifierShift));
    EXPECT_TRUE(window->pressKey("a", 0));
    EXPECT_FALSE(window->pressKey("a", KeyModifierShift | KeyModifierCommand));  // not exact
    EXPECT_FALSE(window->pressKey("b", 0));
    EXPECT_TRUE(window->pressKey(KeyInputUpArrow, KeyModifierControl | KeyModifierAlternate));
    // One entry comes from the press before there was a first responder, so index 1 is the shifted
    // "a" and index 3 the arrow. The rejected presses add none.
    ASSERT_EQ(screen->fired.size(), 4u);
    EXPECT_EQ(screen->fired[1], (std::pair<std::string, std::uint32_t>{"a", KeyModifierShift}));
    EXPECT_EQ(screen->fired[3].first, KeyInputUpArrow);

    // The commands are asked for at every press.
    screen->enabled = false;
    EXPECT_FALSE(window->pressKey("a", 0));
    screen->resignFirstResponder();
    EXPECT_EQ(Responder::firstResponder(), nullptr);
}
