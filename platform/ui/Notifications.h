#pragma once
// Where the toolkit posts its notifications (life cycle, orientation): the
// default notification centre of platform/foundation.

namespace ui {

void postNotification(const char* name, const void* object);
// On the Darwin-style (system-wide) centre.
void postDarwinNotification(const char* name);

} // namespace ui
