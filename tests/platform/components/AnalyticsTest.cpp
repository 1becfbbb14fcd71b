/*
 * Checks the analytics log by writing through the shared Analytics object and reading its file
 * back line by line. The object outlives a single test, so the fixture points it at a fresh folder
 * before each one and deletes that folder afterwards. The tests cover the record format, a folder
 * that cannot be created, and a crash recorded by a child process.
 */
#include "platform/components/Analytics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. The folder is only cleared, not
        // created, so the first test also relies on Analytics making it.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vell-analytics-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        components::Analytics::shared().setDataFolder((folder_ / "data").string());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::vector<std::string> lines() const
    {
        // A log that cannot be opened gives an empty list, not an error.
        std::vector<std::string> out;
        std::ifstream in(components::Analytics::shared().logPath());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The line without its leading "time" field, which changes from run to run.
    static std::string untimed(const std::string& line)
    {
        auto comma = line.find(',');
        EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
        // The prefix takes 9 characters, the timestamp 20 and its closing quote 1, so the first
        // comma is at index 30.
        EXPECT_EQ(comma, 30u) << line;  // {"time":"YYYY-MM-DDTHH:MM:SSZ",
        return "{" + line.substr(comma + 1);
    }

    std::filesystem::path folder_;
};

TEST_F(AnalyticsTest, RecordsScreenViewsAndEventsAsJsonLines)
{
    auto& a = components::Analytics::shared();
    auto tracker = a.trackerWithTrackingId("UA-test-1");
    EXPECT_EQ(a.trackerWithTrackingId("UA-test-1"), tracker);
    EXPECT_NE(a.trackerWithTrackingId("UA-test-2"), tracker);

    tracker->sendEvent("device", "Start", std::string("iPad6,7"), 1000);
    tracker->setScreenName("VLWaitView");
    tracker->sendScreenView();
    // The screen name set earlier sticks to the tracker, absent optionals leave their fields out,
    // and the quote and newline must be escaped to keep one record on one line.
    tracker->sendEvent("ui\"Action", "Terminate\n", std::nullopt, std::nullopt);

    const auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(untimed(l[0]), R"({"trackingId":"UA-test-1","type":"event","category":"device","action":"Start","label":"iPad6,7","value":1000})");
    EXPECT_EQ(untimed(l[1]), R"({"trackingId":"UA-test-1","type":"screenview","screen":"VLWaitView"})");
    EXPECT_EQ(untimed(l[2]), R"({"trackingId":"UA-test-1","type":"event","screen":"VLWaitView","category":"ui\"Action","action":"Terminate\n"})");
}

TEST_F(AnalyticsTest, UnwritableFolderIsIgnored)
{
    auto& a = components::Analytics::shared();
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "file") << "x";
    // A folder below a regular file cannot be created even by root, whom permission bits would not
    // stop.
    a.setDataFolder((folder_ / "file" / "sub").string());
    a.trackerWithTrackingId("UA-x")->sendScreenView();  // must not throw or crash
    EXPECT_TRUE(lines().empty());
}

TEST_F(AnalyticsTest, UncaughtExceptionIsRecordedBeforeTheProgramEnds)
{
    auto& a = components::Analytics::shared();
    // The statement runs in a child process, so the handler and the crash stay out of this one,
    // while the log file remains to be read.
    EXPECT_DEATH(
        {
            a.trackerWithTrackingId("UA-crash");
            a.setTrackUncaughtExceptions(true);
            std::thread([] { throw std::runtime_error("disk on fire"); }).join();
        },
        "");
    const auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find(R"("type":"exception","description":"disk on fire","fatal":true})"), std::string::npos) << l[0];
}

} // namespace
