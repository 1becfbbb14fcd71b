/*
 * Plays the desktop session's screen saver service on a D-Bus connection of its own. The
 * constructor connects and claims the name, then hands the connection to a thread that alternates
 * between answering calls and sending queued signals. Test code never touches the connection while
 * that thread runs: it queues signals and reads the recorded calls under mutex_, and changed_
 * wakes waiters when a call is recorded.
 */
#include "tests/app/e2e/support/FakeScreenSaver.h"

#include <dbus/dbus.h>

#include <cstring>

namespace vell::e2e {

namespace {
const char* const kName = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";

const char* const kIntrospection =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node><interface name=\"org.freedesktop.ScreenSaver\">"
    "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"u\" direction=\"out\"/></method>"
    "<method name=\"UnInhibit\"><arg type=\"u\" direction=\"in\"/></method>"
    "<method name=\"GetActive\"><arg type=\"b\" direction=\"out\"/></method>"
    "<signal name=\"ActiveChanged\"><arg type=\"b\"/></signal>"
    "</interface></node>";
} // namespace

FakeScreenSaver::FakeScreenSaver(const std::string& busAddress)
{
    // Has to run before the connection is used from several threads: it is opened here but served
    // by thread_.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this object alone, which is what allows the destructor to
    // close it; libdbus forbids closing a shared one.
    connection_ = dbus_connection_open_private(busAddress.c_str(), &error);
    if (!connection_) {
        dbus_error_free(&error);
        return;
    }
    // An address opened by hand is not yet registered with the bus, and the bus accepts no name
    // request before that. On failure connection_ stays set and the destructor releases it.
    if (!dbus_bus_register(connection_, &error)) {
        dbus_error_free(&error);
        return;
    }
    // Without queueing, a name that is already taken is refused at once, and any result but
    // primary ownership leaves ok_ false.
    int r = dbus_bus_request_name(connection_, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return;
    ok_ = true;
    // Started last, once the setup calls on the connection are finished.
    thread_ = std::thread([this] { run(); });
}

FakeScreenSaver::~FakeScreenSaver()
{
    // The thread has to be joined before the connection is closed, because run() uses it until it
    // sees stop_.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (connection_) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

// Only queues the change and returns before the signal is sent; run() picks it up on its next
// pass.
void FakeScreenSaver::setActive(bool active)
{
    std::lock_guard lock(mutex_);
    pendingSignals_.push_back(active);
}

std::vector<std::string> FakeScreenSaver::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeScreenSaver::inhibitCount() const
{
    int n = 0;
    // Counts by name and ignores cookies: Inhibit, Inhibit, UnInhibit gives 1, and more releases
    // than inhibits give a negative number.
    for (const auto& c : calls())
        n += c == "Inhibit" ? 1 : -1;
    return n;
}

bool FakeScreenSaver::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must work on its argument and not call calls() or
    // inhibitCount(), which would lock the same mutex again.
    return changed_.wait_for(lock, timeout, [&] { return pred(calls_); });
}

void FakeScreenSaver::run()
{
    while (!stop_) {
        // Waits at most 20 ms for traffic, which bounds how long a queued signal or a stop request
        // goes unnoticed on an idle bus.
        dbus_connection_read_write(connection_, 20);
        while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            handle(message);
            dbus_message_unref(message);
        }
        std::deque<bool> signals;
        {
            // Swapping the queue out keeps the lock short, so no D-Bus call is made while
            // setActive() or a reader waits.
            std::lock_guard lock(mutex_);
            signals.swap(pendingSignals_);
        }
        for (bool active : signals) {
            DBusMessage* signal = dbus_message_new_signal(kPath, kInterface, "ActiveChanged");
            // libdbus reads a boolean through a pointer to dbus_bool_t, which is wider than a C++
            // bool, so the value is converted first.
            dbus_bool_t value = active;
            dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
            dbus_connection_send(connection_, signal, nullptr);
            dbus_message_unref(signal);
        }
        if (!signals.empty())
            dbus_connection_flush(connection_);
    }
}

void FakeScreenSaver::handle(DBusMessage* message)
{
    // The bus also delivers signals, such as the one for acquiring the name, and these must not be
    // answered.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return;
    const char* member = dbus_message_get_member(message);
    const char* interface = dbus_message_get_interface(message);
    DBusMessage* reply = nullptr;
    if (interface && std::strcmp(interface, "org.freedesktop.DBus.Introspectable") == 0 && member &&
        std::strcmp(member, "Introspect") == 0) {
        reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &kIntrospection, DBUS_TYPE_INVALID);
    } else if (member && std::strcmp(member, "Inhibit") == 0) {
        // Here and below the member name alone decides, because a D-Bus call may leave out its
        // interface.
        reply = dbus_message_new_method_return(message);
        dbus_uint32_t cookie;
        {
            std::lock_guard lock(mutex_);
            // The cookie and the record change under one lock, before the reply goes out: once the
            // caller has its answer, calls() already shows the call. Cookies count up from 1.
            cookie = nextCookie_++;
            calls_.push_back("Inhibit");
        }
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        changed_.notify_all();
    } else if (member && std::strcmp(member, "UnInhibit") == 0) {
        reply = dbus_message_new_method_return(message);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("UnInhibit");
        }
        changed_.notify_all();
    } else if (member && std::strcmp(member, "GetActive") == 0) {
        reply = dbus_message_new_method_return(message);
        // The answer is false whatever setActive() was given; the state reaches the application
        // only through the ActiveChanged signal.
        dbus_bool_t value = false;
        dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    } else {
        // An error reply lets the caller fail at once instead of waiting for its timeout.
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
    dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);
    dbus_connection_flush(connection_);
}

} // namespace vell::e2e
