/*
 * Forwards notifications to foundation's two centres; the default one also receives an object, the
 * Darwin one just the name.
 */
#include "platform/ui/Notifications.h"

#include "platform/foundation/DarwinNotificationCenter.h"
#include "platform/foundation/NotificationCenter.h"

namespace ui {

void postNotification(const char* name, const void* object)
{
    foundation::NotificationCenter::defaultCenter().postNotification(name, object);
}

void postDarwinNotification(const char* name) { foundation::DarwinNotificationCenter::center().postNotification(name); }

} // namespace ui
