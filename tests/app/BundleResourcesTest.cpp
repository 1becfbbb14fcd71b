// The application's own bundle (resources/): the keys the application reads.
#include "app/BuildSettings.h"
#include "app/VLSettings.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks the resource files in the source tree against the keys and placeholder counts listed
// here. SetUp points the main bundle at the resources folder under VELL_SOURCE_DIR and TearDown
// clears that path, so the fixture's tests find their files through the ordinary Bundle calls. The
// build settings test needs no bundle and stands outside the fixture.
class BundleResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* source = std::getenv("VELL_SOURCE_DIR");
        // A fatal failure here also skips the test body; building a std::string from a null
        // pointer would be undefined behaviour.
        ASSERT_TRUE(source);
        foundation::Bundle::setMainBundlePath(std::string(source) + "/resources");
    }
    void TearDown() override { foundation::Bundle::setMainBundlePath({}); }
};

TEST_F(BundleResourcesTest, InfoDictionaryHasTheKeysTheApplicationReads)
{
    auto bundle = foundation::Bundle::mainBundle();
    for (const char* key : {"CFBundleDisplayName", "CFBundleShortVersionString", "URLAbout", "URLAppstore",
                            "CFBundleName", "CFBundleVersion", "UIMainStoryboardFile"})
        EXPECT_FALSE(bundle->infoString(key).empty()) << key;
}

TEST_F(BundleResourcesTest, SeedSettings)
{
    auto seed = plist::readFile(*foundation::Bundle::mainBundle()->pathForResource("Defaults", "plist"));
    ASSERT_TRUE(seed && seed->isDictionary());
    ASSERT_TRUE(seed->find("firstLaunch"));
    EXPECT_TRUE(seed->find("firstLaunch")->asBool());
    // A missing version and an empty one fail alike, since value_or turns the first into the
    // second.
    EXPECT_FALSE(VLSettings::protocolVersion().value_or("").empty());
}

TEST_F(BundleResourcesTest, EveryStringKeyHasATextWithItsPlaceholders)
{
    struct Key { const char* key; int placeholders; };
    const Key keys[] = {
        {"UpdateX", 1}, {"ForceUpdate", 2}, {"AlertUpdate", 2}, {"LikeAppName?", 1}, {"AskReviewMsg", 1},
        {"Ok", 0}, {"Not Now", 0}, {"Cancel", 0}, {"TryAgain", 0}, {"RateAtAppStore", 0}, {"IHaveProblems", 0},
        {"Remind Me Later", 0}, {"ReviewAtAppStore", 0}, {"Don't Ask Again", 0}, {"TweetMessageVellDisplay", 0},
        {"FacebookMsg", 0}, {"NoTwitterAccountTitle", 0}, {"NoTwitterAccountBody", 0},
        {"NoFacebookAccountTitle", 0}, {"NoFacebookAccountBody", 0}, {"SetupMailTitle", 0}, {"SetupMailBody", 0},
    };
    auto table = plist::readFile(*foundation::Bundle::mainBundle()->pathForResource("Localizable", "strings"));
    ASSERT_TRUE(table && table->isDictionary());
    for (const Key& k : keys) {
        // The table is asked directly because localizedString returns an unknown key as its own
        // text, so a missing "Ok" would still pass with its count of 0.
        EXPECT_TRUE(table->find(k.key)) << "missing from Localizable.strings: " << k.key;
        const std::string text = foundation::localizedString(k.key);
        int count = 0;
        for (std::size_t i = text.find("%@"); i != std::string::npos; i = text.find("%@", i + 2)) ++count;
        EXPECT_EQ(count, k.placeholders) << k.key << ": " << text;
        // Catches what the count can't: a text with no placeholders that holds a stray percent
        // sign, such as "%d", counts 0 but fails here.
        EXPECT_EQ(text.find('%', 0) == std::string::npos, k.placeholders == 0) << k.key;
    }
    EXPECT_EQ(foundation::localizedString("NoSuchKey"), "NoSuchKey");
}

TEST(BuildSettings, HaveUsableDefaults)
{
    EXPECT_NE(std::string(VLBuildSettings::kSupportMailAddress).find('@'), std::string::npos);
    EXPECT_FALSE(std::string(VLBuildSettings::kAnalyticsTrackingId).empty());
    const std::string link = foundation::format(VLBuildSettings::kAppStoreLinkFormat, std::string("id123"));
    EXPECT_NE(link.find("id123"), std::string::npos);
}

} // namespace
