// Touches and keys as a user gives them (pointer and keyboard through the X
// server), and what reaches the desktop: normalised points at the worked
// examples, scrolls and drags behind their protocol gate, keys with their
// modifiers behind theirs.

#include "tests/app/e2e/support/E2ETest.h"

#include <cmath>

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;

class InputE2ETest : public E2ETest {
protected:
    void begin(int width, int height, const std::string& protocol, std::optional<std::pair<int, int>> remote)
    {
        start({.x11 = true, .width = width, .height = height});
        desktop = connectDesktop();
        ASSERT_TRUE(desktop);
        if (!protocol.empty())
            desktop->sendText("Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:" + protocol + " h264:1");
        if (remote)
            desktop->sendText("size:" + std::to_string(remote->first) + "x" + std::to_string(remote->second));
        desktop->sendText("startStream");
        framesUntilPong(*desktop);
        // The wait screen has gone once the window is black.
        ASSERT_TRUE(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.99; }));
        x11().focus(window());
    }
    // The point of the next tap event at (x, y).
    std::optional<std::pair<double, double>> tapAt(int x, int y, int button = 1,
                                                   const char* name = "SingleTap")
    {
        x11().click(window(), x, y, button);
        auto e = desktop->waitForEvent(name, kTimeout);
        if (!e)
            return std::nullopt;
        return std::make_pair(number(*e, "x"), number(*e, "y"));
    }
    // The next event other than taps; nullopt when a tap comes first.
    std::vector<plist::Value> eventsUntilTap()
    {
        x11().click(window(), 10, 10);
        std::vector<plist::Value> out;
        for (;;) {
            auto frame = desktop->nextFrame(kTimeout);
            if (!frame) {
                ADD_FAILURE() << "no tap event";
                return out;
            }
            auto e = TestDesktop::decodeEvent(*frame);
            if (!e)
                continue;
            if (text(*e, "eventName") == "SingleTap")
                return out;
            out.push_back(*e);
        }
    }

    std::unique_ptr<TestDesktop> desktop;
};

struct MappingCase {
    const char* name;
    int width, height;  // the window
    std::optional<std::pair<int, int>> remote;
    int x, y;
    double fx, fy;
};
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class TouchMappingE2ETest : public InputE2ETest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(TouchMappingE2ETest, TapIsSentAsAPointOfThePicture)
{
    const MappingCase& c = GetParam();
    begin(c.width, c.height, "1.0.5", c.remote);
    auto p = tapAt(c.x, c.y);
    ASSERT_TRUE(p) << "no SingleTap";
    EXPECT_NEAR(p->first, c.fx, 1e-6);
    EXPECT_NEAR(p->second, c.fy, 1e-6);
}

const MappingCase kMappings[] = {
    // 1920×1080 in 1024×768: shown 1024×576, bands of 96 above and below.
    {"wideTopEdge", 1024, 768, std::pair{1920, 1080}, 512, 96, 0.5, 0.0},
    {"wideInTheBandUnclamped", 1024, 768, std::pair{1920, 1080}, 512, 50, 0.5, -46.0 / 576},
    {"wideBottomLeft", 1024, 768, std::pair{1920, 1080}, 0, 672, 0.0, 1.0},
    // 1280×1024 in 1024×768: shown 960×768, bands of 32 left and right.
    {"tallLeftEdge", 1024, 768, std::pair{1280, 1024}, 32, 0, 0.0, 0.0},
    {"tallInTheBand", 1024, 768, std::pair{1280, 1024}, 0, 0, -32.0 / 960, 0.0},
    // A portrait view: 1024×768 in 768×1024 is shown 768×576 with bands of 224.
    {"portrait", 768, 1024, std::pair{1024, 768}, 384, 224, 0.5, 0.0},
    // Equal aspects: no bands.
    {"equalAspects", 1024, 768, std::pair{1440, 1080}, 256, 192, 0.25, 0.25},
    // No size announced: the view itself.
    {"noRemoteSize", 1024, 768, std::nullopt, 512, 384, 0.5, 0.5},
};

INSTANTIATE_TEST_SUITE_P(WorkedExamples, TouchMappingE2ETest, ::testing::ValuesIn(kMappings),
                         [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST_F(InputE2ETest, SecondaryButtonIsATwoFingerTap)
{
    begin(1024, 768, "1.0.5", std::pair{1920, 1080});
    auto p = tapAt(512, 384, 3, "TwoFingerSingleTap");
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 0.5, 1e-6);
    EXPECT_NEAR(p->second, 0.5, 1e-6);
}

TEST_F(InputE2ETest, TapsBeforeTheStreamAreDropped)
{
    start({.x11 = true});
    desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    x11().click(window(), 512, 384);
    EXPECT_FALSE(desktop->waitForEvent("SingleTap", 1500ms));
}

// Wheel notches are a one-finger pan: "Scrolled" from its start to its end.
class ScrollE2ETest : public InputE2ETest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScrollE2ETest, WheelScrollsFromDesktopProtocol103)
{
    begin(1024, 768, GetParam(), std::pair{1920, 1080});
    x11().moveTo(window(), 512, 384);
    for (int i = 0; i < 3; ++i) {
        x11().buttonDown(5);
        x11().buttonUp(5);
    }
    std::vector<plist::Value> scrolls;
    for (;;) {
        auto e = desktop->waitForEvent("Scrolled", kTimeout);
        ASSERT_TRUE(e) << "scroll ended without endOfScroll";
        scrolls.push_back(*e);
        if (e->find("endOfScroll") && e->find("endOfScroll")->asBool())
            break;
    }
    ASSERT_GE(scrolls.size(), 2u);
    EXPECT_TRUE(scrolls.front().find("startOfScroll")->asBool());
    EXPECT_FALSE(scrolls.front().find("endOfScroll")->asBool());
    EXPECT_FALSE(scrolls.back().find("startOfScroll")->asBool());
    for (const auto& s : scrolls) {
        for (const char* key : {"x", "y", "vx", "vy"}) {
            ASSERT_TRUE(s.find(key) && s.find(key)->isReal()) << key;
            EXPECT_TRUE(std::isfinite(s.find(key)->asReal())) << key;
        }
        EXPECT_TRUE(s.find("startOfScroll")->isBoolean());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ScrollE2ETest, ::testing::Values("1.0.3", "1.0.10"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '.');
                             return "v" + name;
                         });

// Below 1.0.3 neither a wheel scroll nor a long-press drag reaches the
// desktop; the tap after them does.
TEST_F(InputE2ETest, ScrollAndDragAreNotSentBelowProtocol103)
{
    begin(1024, 768, "1.0.2", std::pair{1920, 1080});
    x11().moveTo(window(), 512, 384);
    for (int i = 0; i < 3; ++i) {
        x11().buttonDown(5);
        x11().buttonUp(5);
    }
    // The user's pauses: the wheel's finger lifts after a pause, and a long press is a held button.
    std::this_thread::sleep_for(600ms);
    x11().buttonDown(1);
    std::this_thread::sleep_for(600ms);
    x11().moveTo(window(), 600, 400);
    x11().buttonUp(1);
    for (const auto& e : eventsUntilTap()) {
        EXPECT_NE(text(e, "eventName"), "Scrolled");
        EXPECT_NE(text(e, "eventName"), "Dragged");
    }
}

TEST_F(InputE2ETest, LongPressDragsFromStartToEnd)
{
    begin(1024, 768, "1.0.10", std::pair{1920, 1080});
    x11().moveTo(window(), 512, 96);
    x11().buttonDown(1);
    auto first = desktop->waitForEvent("Dragged", kTimeout);
    ASSERT_TRUE(first) << "no drag after a long press";
    EXPECT_TRUE(first->find("startOfDrag")->asBool());
    EXPECT_FALSE(first->find("endOfDrag")->asBool());
    EXPECT_NEAR(number(*first, "x"), 0.5, 1e-6);
    EXPECT_NEAR(number(*first, "y"), 0.0, 1e-6);
    x11().moveTo(window(), 768, 384);
    x11().buttonUp(1);
    plist::Value last;
    for (;;) {
        auto e = desktop->waitForEvent("Dragged", kTimeout);
        ASSERT_TRUE(e) << "the drag did not end";
        last = *e;
        if (e->find("endOfDrag")->asBool())
            break;
        EXPECT_FALSE(e->find("startOfDrag")->asBool());
    }
    EXPECT_NEAR(number(last, "x"), 0.75, 1e-6);
    EXPECT_NEAR(number(last, "y"), 0.5, 1e-6);
}

struct KeyCase {
    const char* name;
    std::uint32_t keysym;
    std::vector<std::uint32_t> modifiers;
    const char* modifierMarks;
    const char* input;
};

// All keys of one table in one application, each checked in order.
TEST_F(InputE2ETest, KeysReachTheDesktopWithTheirModifiers)
{
    using namespace keysym;
    const KeyCase keys[] = {
        {"a", 'a', {}, "", "A"},
        {"shift a", 'a', {Shift}, "SHIFT", "A"},
        {"control option command q", 'q', {Control, Alt, Super}, "CTRL\u2325\u2318", "Q"},
        {"control a", 'a', {Control}, "CTRL", "A"},
        {"option a", 'a', {Alt}, "\u2325", "A"},
        {"command a", 'a', {Super}, "\u2318", "A"},
        {"return", Return, {}, "", "ENTER"},
        {"backspace", BackSpace, {}, "", "DEL"},
        {"tab", Tab, {}, "", "TAB"},
        {"escape", Escape, {}, "", "ESC"},
        {"up", Up, {}, "", "\u2191"},
        {"down", Down, {}, "", "\u2193"},
        {"left", Left, {}, "", "\u2190"},
        {"right", Right, {}, "", "\u2192"},
        {"space", Space, {}, "", " "},
        {"shift 1", '1', {Shift}, "SHIFT", "1"},
        {"minus", '-', {}, "", "-"},
    };
    begin(1024, 768, "1.0.5", std::pair{1920, 1080});
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        x11().key(k.keysym, k.modifiers);
        auto e = desktop->waitForEvent("KeyboardEvent", kTimeout);
        ASSERT_TRUE(e) << "no KeyboardEvent";
        EXPECT_EQ(text(*e, "modifiers"), k.modifierMarks);
        EXPECT_EQ(text(*e, "inputString"), k.input);
    }
    // Caps lock on: the letter comes with its mark.
    x11().key(keysym::CapsLock);
    x11().key('a');
    x11().key(keysym::CapsLock);
    auto caps = desktop->waitForEvent("KeyboardEvent", kTimeout);
    ASSERT_TRUE(caps);
    EXPECT_EQ(text(*caps, "modifiers"), "\u21ea");
    EXPECT_EQ(text(*caps, "inputString"), "A");

    // Shift with command is no command: nothing for it, and the next key comes through.
    x11().key('a', {keysym::Shift, keysym::Super});
    x11().key('b');
    auto next = desktop->waitForEvent("KeyboardEvent", kTimeout);
    ASSERT_TRUE(next);
    EXPECT_EQ(text(*next, "inputString"), "B");
}

struct GateCase {
    const char* name;
    const char* protocol;  // "" for no "Version:" at all
    bool keys;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class KeyGateE2ETest : public InputE2ETest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(KeyGateE2ETest, KeysNeedDesktopProtocol105)
{
    const GateCase& c = GetParam();
    begin(1024, 768, c.protocol, std::pair{1920, 1080});
    x11().key('a');
    auto events = eventsUntilTap();
    bool sawKey = false;
    for (const auto& e : events)
        sawKey |= text(e, "eventName") == "KeyboardEvent";
    EXPECT_EQ(sawKey, c.keys);
}

const GateCase kGates[] = {
    {"none", "", false},
    {"v104", "1.0.4", false},
    {"v105", "1.0.5", true},
    {"v1012", "1.0.12", true},
};

INSTANTIATE_TEST_SUITE_P(Versions, KeyGateE2ETest, ::testing::ValuesIn(kGates),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vell::e2e
