/*
 * Checks the two notification centers by letting callbacks append to a list or add to a counter,
 * then comparing that with what the posts should have reached. The checks follow the posts
 * directly, so delivery has to be finished when postNotification() returns. Observers and sender
 * objects are told apart by address alone. Tests of removal post once more and expect the record
 * to stay as it was.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/DarwinNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using plist::Value;

TEST(NotificationCenter, DeliversByNameAndObject)
{
    NotificationCenter center;
    // These two are senders by address; their values are not read.
    int hub = 0, other = 0;
    std::vector<std::string> got;
    // The three registrations share one observer and differ in their filter: the first wants &hub
    // as sender, the second takes any sender of "Attached", the third hears both names.
    center.addObserver(&got, "Attached", &hub, [&](const Notification& n) { got.push_back("hub " + n.name); });
    center.addObserver(&got, "Attached", nullptr, [&](const Notification& n) {
        // userInfo is null for a post that carries none, so it is tested before the lookup.
        got.push_back("any " + n.name + (n.userInfo ? " " + n.userInfo->find("DeviceID")->asString() : ""));
    });
    center.addObserver(&got, "", nullptr, [&](const Notification& n) { got.push_back("all " + n.name); });

    // Callbacks run in the order of registration. The post from &other passes over the first one,
    // and "Detached" reaches the third alone.
    center.postNotification("Attached", &hub, Value::dictionary({{"DeviceID", Value("7")}}));
    center.postNotification("Attached", &other);
    center.postNotification("Detached");
    EXPECT_EQ(got, (std::vector<std::string>{"hub Attached", "any Attached 7", "all Attached", "any Attached",
                                             "all Attached", "all Detached"}));

    got.clear();
    // A null object matches any registration here, including the one made for &hub.
    center.removeObserver(&got, "Attached", nullptr);  // both "Attached" registrations
    center.postNotification("Attached", &hub);
    EXPECT_EQ(got, std::vector<std::string>{"all Attached"});
    center.removeObserver(&got);
    // The list is not cleared before this post, so the single old entry below means that nothing
    // was delivered.
    center.postNotification("Attached", &hub);
    EXPECT_EQ(got, std::vector<std::string>{"all Attached"});
}

TEST(NotificationCenter, RemovalInsideDeliveryStopsLaterCalls)
{
    NotificationCenter center;
    int first = 0, second = 0, calls = 0;
    // This callback changes the registrations while a post is being delivered. The steps of 1, 10
    // and 100 tell who ran: 11 would mean the removed observer was still called, 101 that the new
    // one was called too early.
    center.addObserver(&first, "n", nullptr, [&](const Notification&) {
        ++calls;
        center.removeObserver(&second);
        center.addObserver(&first, "n", nullptr, [&](const Notification&) { calls += 100; });
    });
    center.addObserver(&second, "n", nullptr, [&](const Notification&) { calls += 10; });
    center.postNotification("n");
    EXPECT_EQ(calls, 1);  // the second was removed, the new one was not yet there
    // This has to drop both registrations of &first, the original and the one added during
    // delivery; either one left would raise the count.
    center.removeObserver(&first, "n");
    center.postNotification("n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(DarwinNotificationCenter, AddRemoveAndPostByName)
{
    DarwinNotificationCenter center;
    std::vector<std::string> got;
    // A Darwin notification carries nothing but its name, so the callback expects null for the
    // object and the userInfo.
    auto callback = [&](DarwinNotificationCenter& c, const void* observer, const std::string& name, const void* object,
                        const Value* userInfo) {
        EXPECT_EQ(&c, &center);
        EXPECT_EQ(observer, nullptr);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(userInfo, nullptr);
        got.push_back(name);
    };
    center.addObserver(nullptr, callback, "com.apple.springboard.lockcomplete");
    center.addObserver(nullptr, callback, "com.apple.springboard.lockstate");
    // Observer and name together identify a registration, and both equal those of the line before.
    // A second entry would put "lockstate" into the list twice.
    center.addObserver(nullptr, callback, "com.apple.springboard.lockstate");  // replaces, not doubles
    // The posts go out in the reverse order of registration, so the list below shows the order of
    // posting.
    center.postNotification("com.apple.springboard.lockstate");
    center.postNotification("com.apple.springboard.lockcomplete");
    center.postNotification("unobserved");
    EXPECT_EQ(got, (std::vector<std::string>{"com.apple.springboard.lockstate", "com.apple.springboard.lockcomplete"}));

    got.clear();
    center.removeObserver(nullptr, "com.apple.springboard.lockcomplete");
    center.postNotification("com.apple.springboard.lockcomplete");
    center.postNotification("com.apple.springboard.lockstate");
    EXPECT_EQ(got, std::vector<std::string>{"com.apple.springboard.lockstate"});
    center.removeEveryObserver(nullptr);
    // One entry is left from the step before, so a size of 1 means this post was not delivered.
    center.postNotification("com.apple.springboard.lockstate");
    EXPECT_EQ(got.size(), 1u);
}
