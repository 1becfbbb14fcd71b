/*
 * Drives one X display over xcb. The constructor connects and finds the root window, findWindow
 * polls for the application's window, and the id it returns is passed to the methods that read or
 * act on that window. Pointer positions and image areas go through geometry, which turns window
 * coordinates into root ones. The acting methods queue requests and end in sync, so the server has
 * handled them on return. Apart from findWindow, the methods that send requests use the connection
 * without checking it, so test ok() first.
 */
#include "tests/app/e2e/support/X11.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vell::e2e {

using namespace std::chrono_literals;

namespace {

// Owns one xcb reply. xcb allocates replies with malloc and leaves them to the caller, hence free
// and not delete. Null means the request or the connection failed, so test it before using ->.
template <class T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

bool Snapshot::savePPM(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    // PPM has no alpha, so only the low three bytes are kept: 0xff112233 is written as 11 22 33.
    for (std::uint32_t p : pixels) {
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
    return true;
}

X11Client::X11Client(const std::string& display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, and that object must still be released.
    // connection_ then stays null, which ok() reports.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
}

X11Client::~X11Client()
{
    if (connection_)
        xcb_disconnect(connection_);
}

std::uint32_t X11Client::atom(const char* name)
{
    // With only_if_exists at 0 the server creates a name it does not know yet, so this works
    // before the application has interned it, and both sides get the same number.
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : 0;
}

std::optional<std::uint32_t> X11Client::findWindow(int pid, std::chrono::milliseconds timeout)
{
    if (!connection_)
        return std::nullopt;
    std::uint32_t pidAtom = atom("_NET_WM_PID");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With no window manager to reparent it, a top-level window is a direct child of the root,
        // so one level of the tree is enough. The list is fetched again on each pass, lowest
        // window in the stack first.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree.p);
            int n = xcb_query_tree_children_length(tree.p);
            for (int i = 0; i < n; ++i) {
                Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(
                    connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
                // A window can vanish after the tree was read, which leaves no reply.
                // Override-redirect windows are the kind used for menus and tooltips.
                if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->override_redirect)
                    continue;
                if (pid != 0) {
                    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
                        connection_, xcb_get_property(connection_, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                        nullptr));
                    // A window without the property gives a value of length 0, so the length is
                    // checked before four bytes are read as the pid.
                    if (!prop || xcb_get_property_value_length(prop.p) < 4 ||
                        *static_cast<std::uint32_t*>(xcb_get_property_value(prop.p)) != std::uint32_t(pid))
                        continue;
                }
                return children[i];
            }
        }
        // Checked after a full pass, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);  // the application maps its window when it is ready
    }
}

std::optional<X11Client::Geometry> X11Client::geometry(std::uint32_t window)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!g)
        return std::nullopt;
    // A window's own x and y are relative to its parent; translating its origin gives the place on
    // the root. If that fails, the parent-relative position is used.
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    Geometry out;
    out.x = t ? t->dst_x : g->x;
    out.y = t ? t->dst_y : g->y;
    out.width = g->width;
    out.height = g->height;
    return out;
}

Snapshot X11Client::grab(std::uint32_t window)
{
    Snapshot s;
    auto g = geometry(window);
    if (!g)
        return s;
    // From the root window: what is on the screen there, the application's own drawing included.
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(g->x), std::int16_t(g->y),
                      std::uint16_t(g->width), std::uint16_t(g->height), ~0u),
        nullptr));
    // There is no reply when the rectangle reaches outside the root. The loop below relies on four
    // bytes a pixel, so another depth gives an empty snapshot.
    if (!img || img->depth != 24)
        return s;
    const std::uint8_t* data = xcb_get_image_data(img.p);
    int length = xcb_get_image_data_length(img.p);
    if (length < g->width * g->height * 4)
        return s;
    s.width = g->width;
    s.height = g->height;
    s.pixels.resize(std::size_t(s.width) * s.height);
    // 24-bit depth, 32 bits a pixel, little-endian BGRX.
    for (std::size_t i = 0; i < s.pixels.size(); ++i) {
        const std::uint8_t* p = data + i * 4;
        // Bytes 33 22 11 00 become 0xff112233: the unused fourth byte is replaced by full alpha.
        s.pixels[i] = 0xff000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    return s;
}

void X11Client::moveTo(std::uint32_t window, int x, int y)
{
    auto g = geometry(window);
    if (!g)
        return;
    // Detail 0 makes the motion absolute, in root coordinates: point (10, 20) in a window at (100,
    // 50) puts the pointer at (110, 70).
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(g->x + x),
                        std::int16_t(g->y + y), 0);
    sync();
}

void X11Client::buttonDown(int button)
{
    // The press lands wherever the pointer is, so move it first. The button stays down until
    // buttonUp, which allows a drag in between.
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, std::uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11Client::buttonUp(int button)
{
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, std::uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11Client::click(std::uint32_t window, int x, int y, int button)
{
    moveTo(window, x, y);
    buttonDown(button);
    buttonUp(button);
}

std::uint8_t X11Client::keycodeFor(std::uint32_t sym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    std::uint8_t first = setup->min_keycode, last = setup->max_keycode;
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, std::uint8_t(last - first + 1)), nullptr));
    if (!map)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
    int per = map->keysyms_per_keycode;
    // Each keycode has a row of `per` keysyms: with first 8 and per 7, keycode 38 starts at index
    // 210. A match in any column counts, so the caller must add Shift for a shifted symbol. The
    // counter is an int because a byte would wrap after 255 and never end the loop.
    for (int code = first; code <= last; ++code)
        for (int i = 0; i < per; ++i)
            if (syms[(code - first) * per + i] == sym)
                return std::uint8_t(code);
    return 0;
}

void X11Client::key(std::uint32_t sym, const std::vector<std::uint32_t>& modifiers)
{
    std::vector<std::uint8_t> held;
    for (std::uint32_t m : modifiers) {
        std::uint8_t code = keycodeFor(m);
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        held.push_back(code);
    }
    std::uint8_t code = keycodeFor(sym);
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Released in reverse, so the modifier pressed first is held longest.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11Client::resize(std::uint32_t window, int width, int height)
{
    std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync();
}

void X11Client::setIconic(std::uint32_t window, bool iconic)
{
    // What a window manager does when it minimises or restores a window: WM_STATE Iconic (3) or Normal (1).
    std::uint32_t wmState = atom("WM_STATE");
    // The second item is the icon window, none here. Only the property changes; the window stays
    // mapped.
    std::uint32_t value[] = {iconic ? 3u : 1u, XCB_NONE};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, value);
    sync();
}

void X11Client::requestClose(std::uint32_t window)
{
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the message goes to the client that created the window, which
    // decides itself whether to close.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    sync();
}

void X11Client::focus(std::uint32_t window)
{
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

void X11Client::unfocus()
{
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, root_, XCB_CURRENT_TIME);
    sync();
}

void X11Client::sync()
{
    // The server handles a client's requests in order, so once this reply arrives the earlier ones
    // are done. It does not show that the application has reacted to them.
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace vell::e2e
