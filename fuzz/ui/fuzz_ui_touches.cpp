// Arbitrary touch sequences (unknown ids, ends without beginnings, many
// fingers, pauses) into the display screen's recogniser set over a zooming
// scroll view and a button: nothing may crash, and after every sequence the
// recognisers must be ready again.
//
// Input: records of 4 bytes: op, touch id, x, y. op % 6: 0 began, 1 moved,
// 2 ended, 3 cancelled, 4 advance the clock by y milliseconds, 5 cancel all.

#include "platform/ui/Button.h"
#include "platform/ui/Clock.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <cstdlib>

using namespace ui;

namespace {

struct Zoom : ScrollViewDelegate {
    ViewPtr view;
    ViewPtr viewForZoomingInScrollView(ScrollView&) override { return view; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ManualClock clock;
    setClock(&clock);
    auto window = Window::create({0, 0, 512, 512});
    auto root = View::create({0, 0, 512, 512});
    window->addSubview(root);
    auto scroll = ScrollView::create({0, 0, 512, 512});
    auto display = View::create({0, 0, 512, 512});
    auto zoom = std::make_shared<Zoom>();
    zoom->view = display;
    scroll->addSubview(display);
    scroll->setDelegate(zoom);
    scroll->setContentSize({512, 512});
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(3);
    root->addSubview(scroll);
    auto button = Button::create({400, 400, 100, 100});
    root->addSubview(button);

    auto tap = TapGestureRecognizer::create();
    auto tap2 = TapGestureRecognizer::create();
    tap2->setNumberOfTouchesRequired(2);
    auto pan = PanGestureRecognizer::create();
    pan->setMaximumNumberOfTouches(1);
    pan->setDelaysTouchesBegan(true);
    auto press = LongPressGestureRecognizer::create();
    press->setMinimumPressDuration(0.2);
    press->setCancelsTouchesInView(false);
    std::vector<GestureRecognizerPtr> all{tap, tap2, pan, press};
    for (auto& g : all) {
        g->addTarget([](GestureRecognizer& r) { (void)r.locationInView(r.view()); });
        root->addGestureRecognizer(g);
    }
    // A handler that changes the tree while touches are in flight.
    tap->addTarget([&](GestureRecognizer&) { button->removeFromSuperview(); });

    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        int op = data[i] % 6;
        long id = data[i + 1] % 5;
        Point p{data[i + 2] * 2.0, data[i + 3] * 2.0};
        switch (op) {
        case 4: clock.advance(data[i + 3] / 1000.0); break;
        case 5: window->cancelAllTouches(); break;
        default: window->sendTouches({{id, static_cast<TouchPhase>(op == 0 ? 0 : op == 1 ? 1 : op), p}}); break;
        }
    }
    window->cancelAllTouches();
    clock.advance(1.0);
    for (auto& g : all)
        if (g->state() != GestureRecognizerState::Possible)
            std::abort();
    window.reset();
    setClock(nullptr);
    return 0;
}
