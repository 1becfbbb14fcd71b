/*
 * Each guard reads the present override when it is built, lets the scope change it, and writes the
 * saved value back in its destructor. What is saved is the override itself and not the resulting
 * fact, so a missing override is restored as missing. Nested guards unwind correctly because C++
 * destroys locals in reverse order.
 */
#pragma once
// Overrides of the platform's facts for one scope, for tests and benchmarks:
// each guard puts back what was there before it, also when a failed
// assertion leaves the scope early. Main thread only, like what they change.

#include "platform/ui/Clock.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>

namespace ui {

class ScopedScreenOverride {
public:
    // The old overrides are saved in the initialiser list, before the body changes anything. An
    // argument left out keeps the override already in force.
    explicit ScopedScreenOverride(std::optional<Size> size = std::nullopt, std::optional<double> scale = std::nullopt)
        : size_(Screen::mainScreen().sizeOverride()), scale_(Screen::mainScreen().scaleOverride())
    {
        if (size)
            setSize(size);
        if (scale)
            setScale(scale);
    }
    ~ScopedScreenOverride()
    {
        Screen::mainScreen().overrideSize(size_);
        Screen::mainScreen().overrideScale(scale_);
    }
    // A copy would restore the same values a second time, possibly after a later override.
    ScopedScreenOverride(const ScopedScreenOverride&) = delete;
    ScopedScreenOverride& operator=(const ScopedScreenOverride&) = delete;

    // Here std::nullopt removes the override, whereas in the constructor it means no change.
    void setSize(std::optional<Size> size) { Screen::mainScreen().overrideSize(size); }
    void setScale(std::optional<double> scale) { Screen::mainScreen().overrideScale(scale); }

private:
    std::optional<Size> size_;
    std::optional<double> scale_;
};

class ScopedDeviceOverride {
public:
    ScopedDeviceOverride()
        : name_(device().nameOverride()), systemVersion_(device().systemVersionOverride()),
          idiom_(device().idiomOverride())
    {
    }
    // Writes back all three facts, whether or not the scope changed them.
    ~ScopedDeviceOverride()
    {
        device().overrideName(name_);
        device().overrideSystemVersion(systemVersion_);
        device().overrideIdiom(idiom_);
    }
    ScopedDeviceOverride(const ScopedDeviceOverride&) = delete;
    ScopedDeviceOverride& operator=(const ScopedDeviceOverride&) = delete;

    void setName(std::optional<std::string> name) { device().overrideName(std::move(name)); }
    void setSystemVersion(std::optional<std::string> version) { device().overrideSystemVersion(std::move(version)); }
    void setIdiom(std::optional<UserInterfaceIdiom> idiom) { device().overrideIdiom(idiom); }

private:
    static Device& device() { return Device::currentDevice(); }

    std::optional<std::string> name_, systemVersion_;
    std::optional<UserInterfaceIdiom> idiom_;
};

// Installs `clock` for the scope.
class ScopedClock {
public:
    // The pointer returned by setClock() is what the destructor reinstalls. The guard does not own
    // the clock, which must therefore outlive it.
    explicit ScopedClock(Clock& clock) : before_(setClock(&clock)) {}
    ~ScopedClock() { setClock(before_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* before_;
};

} // namespace ui
