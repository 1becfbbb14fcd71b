/*
 * Checks how the desktop's registry files decide whether a URL scheme has a handler. The fixture
 * points the XDG variables at a temporary folder, and the test adds files step by step, asking
 * again after each one. Files accumulate through the test, so later answers depend on earlier
 * writes. An installed query function finally takes the place of the file lookup.
 */
#include "platform/components/URLHandlers.h"

#include "tests/platform/foundation/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using components::URLHandlers;

namespace {

// XDG folders of the test's own, empty until a case writes into them.
class URLHandlersTest : public ::testing::Test {
protected:
    // Only variables that exist are saved; one that was unset leaves no entry.
    void SetUp() override
    {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            if (const char* old = std::getenv(v))
                saved.emplace_back(v, old);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir / "share").c_str(), 1);
    }
    void TearDown() override
    {
        // Clearing all four before restoring makes variables that were unset at the start unset
        // again.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            ::unsetenv(v);
        for (auto& [k, v] : saved)
            ::setenv(k.c_str(), v.c_str(), 1);
        // The query is shared by the whole process, so leaving it installed would answer for later
        // tests too.
        URLHandlers::setQuery({});
    }
    void write(const std::string& rel, const std::string& text)
    {
        std::filesystem::path p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the next lookup.
        std::ofstream(p) << text;
    }
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> saved;
};

} // namespace

TEST_F(URLHandlersTest, ASchemeIsHandledWhenTheRegistryNamesAProgramForIt)
{
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("mailto"));
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("https"));

    // Removed associations and empty defaults name no program.
    write("config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/mailto=mail.desktop\n"
                                  "[Default Applications]\nx-scheme-handler/https=\n");
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("mailto"));
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("https"));

    // The removal in the config folder does not cancel this default from the system folder. No
    // mail.desktop file exists either: being named is enough.
    write("etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=mail.desktop;\n");
    EXPECT_TRUE(URLHandlers::hasHandlerForScheme("mailto"));
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("https"));

    // An installed browser's desktop file is enough, in a folder below "applications" too.
    write("share/applications/org/browser.desktop",
          "[Desktop Entry]\nName=Browser\nExec=browser %u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
    // The same question was answered with no a moment ago, so an earlier answer must not be kept
    // once files change.
    EXPECT_TRUE(URLHandlers::hasHandlerForScheme("https"));
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("ftp"));
    write("data/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/ftp=files.desktop;\n");
    EXPECT_TRUE(URLHandlers::hasHandlerForScheme("ftp"));
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme(""));

    // An installed query answers instead of the desktop.
    URLHandlers::setQuery([](const std::string& scheme) { return scheme == "gopher"; });
    EXPECT_TRUE(URLHandlers::hasHandlerForScheme("gopher"));
    // The browser file is still there, so the query replaces the file lookup and does not add to
    // it.
    EXPECT_FALSE(URLHandlers::hasHandlerForScheme("https"));
    // This call goes past the query to the files themselves.
    EXPECT_TRUE(URLHandlers::desktopHasHandlerForScheme("https"));
}
