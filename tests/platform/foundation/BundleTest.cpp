/*
 * Checks how a bundle folder answers lookups of information values, resource paths and localized
 * strings, and what comes back when an entry or file is missing, damaged or of the wrong type. The
 * tests build real folders in temporary directories, open them with Bundle::create() and compare
 * the answers. The last test instead goes through the process-wide main bundle, whose location it
 * changes with an environment variable and an explicit path, undoing both at the end.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileSystem.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace foundation;
using plist::Value;

namespace {

// A failed assertion here returns from this helper only; the calling test records the failure but
// carries on.
void writeText(const std::string& path, const std::string& s) { ASSERT_TRUE(writeFileAtomically(path, s.data(), s.size())); }

// A bundle folder with an information dictionary and the default string table.
struct BundleDir {
    TempDir dir;
    BundleDir()
    {
        plist::writeFile(dir / "Info.plist", Value::dictionary({{"CFBundleDisplayName", Value("Vell Display")},
                                                                {"CFBundleShortVersionString", Value("2.1")},
                                                                {"Count", Value(3)}}));
        // Number is deliberately an integer, to see how a string lookup treats a value that is not
        // text.
        writeText(dir / "Localizable.strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Ok</key>
	<string>OK</string>
	<key>UpdateX</key>
	<string>Update %@</string>
	<key>Number</key>
	<integer>5</integer>
</dict>
</plist>
)");
        // The content is no property list, which does not matter here: the resource lookups
        // compare paths and do not read the file.
        writeText(dir / "Defaults.plist", "x");
    }
};

} // namespace

TEST(Bundle, InfoDictionaryResourcesAndStrings)
{
    BundleDir b;
    auto bundle = Bundle::create(b.dir.path());
    EXPECT_EQ(bundle->infoString("CFBundleDisplayName"), "Vell Display");
    ASSERT_NE(bundle->objectForInfoDictionaryKey("Count"), nullptr);
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Count")->asInt64(), 3);
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
    EXPECT_EQ(bundle->infoString("Count"), "");  // not text

    EXPECT_EQ(bundle->pathForResource("Defaults", "plist"), b.dir / "Defaults.plist");
    EXPECT_EQ(bundle->pathForResource("Defaults.plist", ""), b.dir / "Defaults.plist");
    EXPECT_FALSE(bundle->pathForResource("Nothing", "plist"));
    // For a folder /tmp/abc this asks for ../abc/Defaults, which leads back to the existing
    // Defaults.plist. The refusal therefore comes from the step to the parent folder, not from a
    // missing file.
    EXPECT_FALSE(bundle->pathForResource("../" + b.dir.path().substr(b.dir.path().rfind('/') + 1) + "/Defaults", "plist"));

    EXPECT_EQ(bundle->localizedStringForKey("Ok"), "OK");
    EXPECT_EQ(bundle->localizedStringForKey("UpdateX"), "Update %@");
    EXPECT_EQ(bundle->localizedStringForKey("Not Now"), "Not Now");            // missing: the key itself
    EXPECT_EQ(bundle->localizedStringForKey("Not Now", "Later"), "Later");     // or the given default
    EXPECT_EQ(bundle->localizedStringForKey("Number"), "Number");              // not text
    EXPECT_EQ(bundle->localizedStringForKey("Ok", "", "Other"), "Ok");         // no such table
}

TEST(Bundle, MissingOrDamagedFilesReadAsEmpty)
{
    TempDir dir;
    // The text stops after a key, with no value and no closing tags, so parsing cannot succeed;
    // the dictionary must still be a dictionary, with size 0.
    writeText(dir / "Info.plist", "<plist version=\"1.0\"><dict><key>a</key>");
    writeText(dir / "Localizable.strings", "\"Ok\" = \"OK\";");  // old text form: not read
    auto bundle = Bundle::create(dir.path());
    EXPECT_TRUE(bundle->infoDictionary().isDictionary());
    EXPECT_EQ(bundle->infoDictionary().size(), 0u);
    EXPECT_EQ(bundle->localizedStringForKey("Ok"), "Ok");
    auto none = Bundle::create(dir / "absent");
    EXPECT_EQ(none->infoDictionary().size(), 0u);
    EXPECT_EQ(none->localizedStringForKey("Cancel"), "Cancel");
}

TEST(Bundle, MainBundleCanBeRedirected)
{
    BundleDir b;
    ::setenv("VELL_BUNDLE_DIR", b.dir.path().c_str(), 1);
    Bundle::setMainBundlePath("");
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), b.dir.path());
    EXPECT_EQ(localizedString("Ok"), "OK");
    EXPECT_EQ(localizedString("Cancel"), "Cancel");

    TempDir other;
    // VELL_BUNDLE_DIR is still set at this point, so the next check shows that an explicit path
    // takes precedence over it.
    Bundle::setMainBundlePath(other.path());
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), other.path());
    // The new folder has no string table, so the lookup gives back the key "Ok" rather than the
    // "OK" found before.
    EXPECT_EQ(localizedString("Ok"), "Ok");
    Bundle::setMainBundlePath("");
    ::unsetenv("VELL_BUNDLE_DIR");
}
