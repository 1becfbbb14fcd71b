#pragma once
// Where the toolkit posts its notifications: life cycle and orientation on
// foundation's default centre (with the application or device as object),
// the session lock on its Darwin-style centre.

namespace ui {

void postNotification(const char* name, const void* object);
void postDarwinNotification(const char* name);

} // namespace ui
