#pragma once
// The test's own client of the application's X display: finds the
// application's top-level window, reads its pixels, and acts on it the way a
// user or a window manager would: pointer and keys through XTEST, a resize,
// minimising (the ICCCM WM_STATE a window manager sets) and closing
// (WM_DELETE_WINDOW). No window manager runs; these are the messages one
// would send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace vell::e2e {

// 0xAARRGGBB pixels of a window, rows packed.
struct Snapshot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
    // Writes a binary PPM, for looking at a failure.
    bool savePPM(const std::string& path) const;
};

class X11Client {
public:
    explicit X11Client(const std::string& display);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;
    bool ok() const { return connection_ != nullptr; }

    // The first mapped top-level window of the process `pid` (_NET_WM_PID),
    // or any mapped top-level window when pid is 0.
    std::optional<std::uint32_t> findWindow(int pid, std::chrono::milliseconds timeout);
    struct Geometry { int x = 0, y = 0, width = 0, height = 0; };
    std::optional<Geometry> geometry(std::uint32_t window);

    Snapshot grab(std::uint32_t window);

    // Pointer at window coordinates, then a click with button 1 (left) or 3 (right).
    void moveTo(std::uint32_t window, int x, int y);
    void click(std::uint32_t window, int x, int y, int button = 1);
    void buttonDown(int button);
    void buttonUp(int button);
    // Presses and releases the key of `keysym` with the modifier keys (keysyms) held.
    void key(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers = {});

    void resize(std::uint32_t window, int width, int height);
    void setIconic(std::uint32_t window, bool iconic);
    void requestClose(std::uint32_t window);
    void focus(std::uint32_t window);
    // The keyboard focus to the root window: the application's window is no longer active.
    void unfocus();
    void sync();

private:
    std::uint32_t atom(const char* name);
    std::uint8_t keycodeFor(std::uint32_t keysym);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

// Keysyms the tests use.
namespace keysym {
constexpr std::uint32_t Shift = 0xffe1, Control = 0xffe3, Alt = 0xffe9, Super = 0xffeb, CapsLock = 0xffe5;
constexpr std::uint32_t Return = 0xff0d, BackSpace = 0xff08, Tab = 0xff09, Escape = 0xff1b;
constexpr std::uint32_t Up = 0xff52, Down = 0xff54, Left = 0xff51, Right = 0xff53;
constexpr std::uint32_t Space = 0x20;
} // namespace keysym

} // namespace vell::e2e
