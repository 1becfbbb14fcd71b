#pragma once
// The responder chain: views, view controllers, the application and its
// delegate. Key commands are looked for from the first responder up the
// chain; touches that no gesture recogniser takes reach the hit view.
// Main thread only.

#include "platform/ui/Touch.h"

#include <memory>
#include <vector>

namespace ui {

class KeyCommand;
using KeyCommandPtr = std::shared_ptr<KeyCommand>;

// A common base for everything the class registry makes.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
};

class Responder : public Object {
public:
    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static Responder* firstResponder();

    // Asked at every key press while this responder is on the chain.
    virtual std::vector<KeyCommandPtr> keyCommands() { return {}; }

    virtual void touchesBegan(const TouchSet&, const Event*) {}
    virtual void touchesMoved(const TouchSet&, const Event*) {}
    virtual void touchesEnded(const TouchSet&, const Event*) {}
    virtual void touchesCancelled(const TouchSet&, const Event*) {}

    ~Responder() override;
};

} // namespace ui
