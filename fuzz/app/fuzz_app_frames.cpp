// Arbitrary frames from a desktop into the display screen: its frame dispatch
// and, behind it, its text commands, desktop events and picture pipeline.
// Nothing may crash or read past a payload (each payload is a heap copy of
// exactly its length); queued main-queue work runs after every input.
//
// Input: records.
//   k < 0x80: a frame. type = kTypes[k % N]; then tag (1 byte), payload
//             length (2 bytes, big-endian, cut to what is left), payload.
//   k >= 0x80: a text command: kWords[k & 0x7f % N] followed by the next
//             byte's count of bytes, handed to the text commands directly.

#include "app/VLAppDelegate.h"
#include "app/VLApplication.h"
#include "app/VLViewController.h"
#include "platform/components/Analytics.h"
#include "platform/dispatch/Data.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::uint32_t kTypes[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 101, 104, 107, 108, 0, 0xffffffffu};
const char* const kWords[] = {
    "startStream",  "size:",      "stopStream",    "waitASec",     "sizeIndex:",  "appWillTerminate", "screenOff",
    "screenOn",     "FPS:",       "Version:",      "forceUpdate:", "alertUpdate:", "videoSource:",    "error:",
    "preventSleep:", "fps:",      "alert:",        "toast:",       "hud:",        "notice",           "notice[",
};

struct Screen {
    std::shared_ptr<VLAppDelegate> delegate;
    std::shared_ptr<VLViewController> vc;
    WLChannelPtr channel;
};

// The settings file is written (and synced) by many commands: in memory when possible.
std::string scratchFolder()
{
    std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
    return base / ("vell-fuzz-app-" + std::to_string(::getpid()));
}

Screen& screen()
{
    static Screen s = [] {
        std::string root = scratchFolder();
        std::filesystem::create_directories(root + "/docs");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        VLRegisterClasses();
        foundation::Bundle::setMainBundlePath(VELL_FUZZ_BUNDLE_DIR);
        foundation::setDocumentsDirectory(root + "/docs");
        components::Analytics::shared().setDataFolder(root);
        ui::Screen::mainScreen().overrideSize(ui::Size{1024, 768});
        VLViewController::setPauseForTesting([](std::uint32_t) {});
        Screen out;
        out.delegate = std::make_shared<VLAppDelegate>();
        auto& app = ui::Application::sharedApplication();
        app.setDelegate(out.delegate);
        app.setURLOpener([](const std::string&) { return true; });
        out.delegate->setWindow(ui::Storyboard::loadMainInterface());
        out.delegate->window()->makeKeyAndVisible();
        out.vc = out.delegate->vlVC();
        if (!out.vc)
            std::abort();
        // Launched, but not listening: frames come from here, not from a socket.
        out.delegate->applicationDidFinishLaunchingWithOptions(app, {});
        out.vc->setupH264Decoder();
        out.channel = WLChannel::create();
        dispatch::runMainUntil([&] { return out.vc->waitVC() != nullptr; }, std::chrono::seconds(10));
        return out;
    }();
    return s;
}

void drainMain()
{
    for (int i = 0; i < 8 && dispatch::drainMainQueue() > 0; ++i) {
    }
}

} // namespace

// The display screen keeps delayed work across runs (the wait HUD's own
// dismissal, message HUDs, the review schedule), so libFuzzer would take every
// run for a leak and scan the heap each time. Leaks are still looked for when
// the process exits.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> args;
    static char noLeakHunt[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, noLeakHunt);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Screen& s = screen();
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t k = data[i++];
        if (k & 0x80) {
            std::string text = kWords[(k & 0x7f) % std::size(kWords)];
            std::size_t n = i < size ? data[i++] : 0;
            n = std::min(n, size - i);
            text.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
            s.vc->handleTextProtocol(text, VLChannelUSB);
            continue;
        }
        std::uint32_t type = kTypes[k % std::size(kTypes)];
        std::uint32_t tag = i < size ? data[i++] : 0;
        std::size_t n = 0;
        if (i + 2 <= size) {
            n = (std::size_t(data[i]) << 8) | data[i + 1];
            i += 2;
        }
        n = std::min(n, size - i);
        std::shared_ptr<WLData> payload;
        if (n > 0) {
            // An allocation of exactly n bytes, so that a read past it is caught.
            auto copy = dispatch::Data::copy(data + i, n);
            const void* bytes = nullptr;
            std::size_t length = 0;
            auto mapped = copy->map(&bytes, &length);
            payload = WLData::create(mapped, static_cast<const std::uint8_t*>(bytes), length);
        }
        i += n;
        s.vc->ioFrameChannelDidReceiveFrameOfType(s.channel, type, tag, payload);
    }
    drainMain();
    // Alerts stay until a button is pressed; close them so that runs do not pile them up.
    for (auto& alert : ui::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(0, false);
    drainMain();
    return 0;
}
