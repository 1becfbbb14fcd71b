#pragma once
// Which device the application runs on: the machine identifier, a readable
// model name, whether the wait overlay's blur is supported, and the kind of
// device. Class methods only; nothing is cached, every call asks again.
// Main thread (they read the main screen and the device).

#include <string>

class VLUtil {
public:
    VLUtil() = delete;

    // uname's machine field; on an Intel machine ("...86", "x86_64") the
    // simulator name for the main screen's width: "iPhone Simulator" below 768
    // points, else "iPad Simulator".
    static std::string hardwareString();
    // The readable model name, else the identifier itself.
    static std::string hardwareStringReadable();
    // NO for the old models without the blur, YES otherwise.
    static bool supportBlur();
    static bool isIPad();
    static bool isIPadPro();
    static bool isIPadPro1366();

    // The rules above for given facts.
    static std::string hardwareStringForMachine(const std::string& machine, double screenWidth);
    static std::string readableNameForIdentifier(const std::string& identifier);
    static bool supportBlurForIdentifier(const std::string& identifier);
};
