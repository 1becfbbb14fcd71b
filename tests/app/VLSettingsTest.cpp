#include "app/VLSettings.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string plistXML(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

// A documents folder and a bundle of the test's own, with a seed holding a
// key that nobody names.
class VLSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("vell-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "bundle");
        fs::create_directories(root / "docs");
        writeText(root / "bundle" / "Defaults.plist",
                  plistXML("<dict><key>firstLaunch</key><true/><key>protocolVersion</key><string>1.0.5</string>"
                           "<key>seedOnly</key><string>kept</string></dict>"));
        foundation::Bundle::setMainBundlePath((root / "bundle").string());
        foundation::setDocumentsDirectory((root / "docs").string());
    }
    void TearDown() override
    {
        foundation::Bundle::setMainBundlePath({});
        foundation::setDocumentsDirectory({});
        fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(VLSettingsTest, FirstStartSeedsFromTheBundleAndLaterStartsKeepTheFile)
{
    EXPECT_EQ(VLSettings::path(), (root / "docs" / "Defaults.plist").string());
    EXPECT_FALSE(VLSettings::read());
    EXPECT_FALSE(VLSettings::boolValue("firstLaunch"));

    VLSettings::seedIfMissing();
    EXPECT_TRUE(VLSettings::boolValue("firstLaunch"));
    EXPECT_EQ(VLSettings::stringValue("seedOnly"), "kept");

    VLSettings::set("firstLaunch", false);
    // A new seed in the bundle changes nothing in an existing copy...
    writeText(root / "bundle" / "Defaults.plist",
              plistXML("<dict><key>firstLaunch</key><true/><key>protocolVersion</key><string>2.0</string></dict>"));
    foundation::Bundle::setMainBundlePath((root / "bundle").string());
    VLSettings::seedIfMissing();
    EXPECT_FALSE(VLSettings::boolValue("firstLaunch"));
    // ...except the protocol version, which is read from the seed only.
    EXPECT_EQ(VLSettings::protocolVersion(), "2.0");
    VLSettings::set("protocolVersion", plist::Value("9.9"));
    EXPECT_EQ(VLSettings::protocolVersion(), "2.0");
}

TEST_F(VLSettingsTest, ChangesSetRemoveAndCarryUnknownKeys)
{
    VLSettings::seedIfMissing();
    const auto when = foundation::Date::sinceReferenceDate(1000);
    VLSettings::set("askReviewDate", plist::Value(when));
    VLSettings::set("sizeIndex", plist::Value(0));
    auto stored = VLSettings::change({{"desktopAppVersion", plist::Value("3.1")},
                                      {"desktopOSVersion", std::nullopt},
                                      {"desktopHardware", plist::Value("Mac")}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("desktopHardware")->asString(), "Mac");
    EXPECT_FALSE(stored->find("desktopOSVersion"));
    EXPECT_TRUE(stored->find("sizeIndex"));  // earlier values come along
    VLSettings::set("trustedPeers", plist::Value(plist::Array{}));

    EXPECT_EQ(VLSettings::dateValue("askReviewDate"), when);
    EXPECT_EQ(VLSettings::integerValue("sizeIndex"), 0);
    EXPECT_EQ(VLSettings::stringValue("desktopAppVersion"), "3.1");
    EXPECT_EQ(VLSettings::stringValue("desktopOSVersion"), std::nullopt);
    EXPECT_EQ(VLSettings::stringValue("seedOnly"), "kept");
    auto d = VLSettings::read();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->find("trustedPeers"));
    EXPECT_TRUE(d->find("trustedPeers")->isArray());

    // A key set to no value disappears in the same write as the others.
    VLSettings::change({{"desktopAppVersion", std::nullopt}, {"lastNoticeId", plist::Value(12)}});
    d = VLSettings::read();
    EXPECT_FALSE(d->find("desktopAppVersion"));
    EXPECT_EQ(VLSettings::integerValue("lastNoticeId"), 12);

    // Missing keys read as NO, 0, no date, no string.
    EXPECT_FALSE(VLSettings::boolValue("askReviewDone"));
    EXPECT_EQ(VLSettings::integerValue("nothing"), 0);
    EXPECT_FALSE(VLSettings::dateValue("nothing"));
    EXPECT_FALSE(VLSettings::stringValue("nothing"));

    // Any property-list form reads; a change writes the XML form.
    auto binary = plist::writeBinary(
        plist::Value::dictionary({{"lastNoticeId", plist::Value(5)}, {"seedOnly", plist::Value("binary")}}));
    ASSERT_TRUE(binary);
    ASSERT_TRUE(foundation::writeFileAtomically(VLSettings::path(), *binary));
    EXPECT_EQ(VLSettings::integerValue("lastNoticeId"), 5);
    VLSettings::set("sizeIndex", plist::Value(2));
    EXPECT_EQ(VLSettings::stringValue("seedOnly"), "binary");
    EXPECT_EQ(VLSettings::integerValue("sizeIndex"), 2);
    std::ifstream in(VLSettings::path());
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "<?xml");
}

TEST_F(VLSettingsTest, MissingOrDamagedFileLosesChangesAndIsNotReplaced)
{
    // Missing file: the change is lost, nothing is written.
    EXPECT_FALSE(VLSettings::change({{"sizeIndex", plist::Value(3)}}));
    EXPECT_FALSE(fs::exists(VLSettings::path()));

    // Damaged file (or a plist that is no dictionary): reads yield nothing,
    // changes are lost, and seeding leaves it alone because it is readable.
    for (const std::string& damaged : {std::string("not a property list"), plistXML("<array><true/></array>")}) {
        writeText(VLSettings::path(), damaged);
        VLSettings::seedIfMissing();
        VLSettings::set("sizeIndex", plist::Value(3));
        EXPECT_EQ(VLSettings::integerValue("sizeIndex"), 0);
        EXPECT_FALSE(VLSettings::boolValue("firstLaunch"));
        std::ifstream in(VLSettings::path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    }

    // No seed in the bundle: no file at all.
    fs::remove(VLSettings::path());
    fs::remove(root / "bundle" / "Defaults.plist");
    foundation::Bundle::setMainBundlePath((root / "bundle").string());
    VLSettings::seedIfMissing();
    EXPECT_FALSE(fs::exists(VLSettings::path()));
    EXPECT_FALSE(VLSettings::protocolVersion());
}

TEST_F(VLSettingsTest, WritesReplaceTheFileAtomically)
{
    VLSettings::seedIfMissing();
    // A reader holding the old file keeps seeing the old bytes: the write
    // replaced the file instead of rewriting it in place.
    std::ifstream before(VLSettings::path());
    struct stat st1 {};
    ::stat(VLSettings::path().c_str(), &st1);
    VLSettings::set("sizeIndex", plist::Value(4));
    struct stat st2 {};
    ::stat(VLSettings::path().c_str(), &st2);
    EXPECT_NE(st1.st_ino, st2.st_ino);
    std::string old(std::istreambuf_iterator<char>(before), {});
    EXPECT_EQ(old.find("sizeIndex"), std::string::npos);
    EXPECT_EQ(VLSettings::integerValue("sizeIndex"), 4);
    // Nothing but the file is left in the folder (no temporary files).
    int entries = 0;
    for (auto& e : fs::directory_iterator(root / "docs")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    // A write that fails (here: the file-size limit) leaves the old file as it
    // was, reports nothing, and the change still gives what it meant to store.
    std::ifstream keptIn(VLSettings::path());
    const std::string kept(std::istreambuf_iterator<char>(keptIn), {});
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{16, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto stored = VLSettings::change({{"lastNoticeId", plist::Value(7)}});
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("lastNoticeId")->asInt64(), 7);
    std::ifstream after(VLSettings::path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), kept);
    entries = 0;
    for (auto& e : fs::directory_iterator(root / "docs")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

} // namespace
