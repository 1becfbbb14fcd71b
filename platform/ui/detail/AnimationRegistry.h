#pragma once
// Which layers have animations, and completions waiting to be reported.

#include <functional>
#include <memory>

namespace ui {
class Layer;
namespace detail {

void registerAnimatedLayer(std::weak_ptr<Layer> layer);
// Completions are reported from tickAnimations(), never inside the call that ended the animation.
void deferCompletion(std::function<void()> fn);

} // namespace detail
} // namespace ui
