#include "platform/ui/Notifications.h"

namespace ui {

// Posting goes to the default notification centre once it exists.
void postNotification(const char*, const void*) {}
void postDarwinNotification(const char*) {}

} // namespace ui
