/*
 * Keeps the first responder in one global pointer that owns nothing, so the destructor must clear
 * it or it would dangle. Becoming first replaces the former holder without asking or telling it.
 */
#include "platform/ui/Responder.h"

namespace ui {

namespace {
Responder* g_first = nullptr;
}

bool Responder::becomeFirstResponder()
{
    if (g_first == this)
        return true;
    if (!canBecomeFirstResponder())
        return false;
    g_first = this;
    return true;
}

bool Responder::resignFirstResponder()
{
    if (g_first == this)
        g_first = nullptr;
    return true;
}

bool Responder::isFirstResponder() const { return g_first == this; }
Responder* Responder::firstResponder() { return g_first; }

Responder::~Responder()
{
    if (g_first == this)
        g_first = nullptr;
}

} // namespace ui
