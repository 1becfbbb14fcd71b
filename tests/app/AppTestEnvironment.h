#pragma once
// What every in-process test of the application sets up: its classes
// registered, Qt (offscreen) for images and text, the bundle from the build
// tree, and a temp folder of the test's own for the documents and the
// analytics log. The destructor puts the folders back and removes the temp one.

#include "app/VLApplication.h"
#include "platform/components/Analytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "tests/platform/ui/qt/QtTestApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vell::testing {

class AppTestEnvironment {
public:
    explicit AppTestEnvironment(const std::string& prefix)
    {
        static bool registered = [] {
            VLRegisterClasses();
            return true;
        }();
        (void)registered;
        qtTestApp();
        root = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "docs");
        foundation::Bundle::setMainBundlePath(std::string(std::getenv("VELL_BINARY_DIR")) + "/app/resources");
        foundation::setDocumentsDirectory((root / "docs").string());
        components::Analytics::shared().setDataFolder(root.string());
    }
    ~AppTestEnvironment()
    {
        foundation::Bundle::setMainBundlePath({});
        foundation::setDocumentsDirectory({});
        components::Analytics::shared().setDataFolder({});
        std::filesystem::remove_all(root);
    }
    AppTestEnvironment(const AppTestEnvironment&) = delete;
    AppTestEnvironment& operator=(const AppTestEnvironment&) = delete;

    std::filesystem::path root;
};

} // namespace vell::testing
