// kxdconverter: turns a .kxd recording into CSV, interactively or from the
// command line (-Source:<file> -Export).

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "Batch.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "KXReaderBinding.h"
#include "TerminalProgress.h"
#include "MainWnd.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(kxconv::kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kxdconverter %s\n", KXD_VERSION);
            return 0;
        }
    }
    // Several files: each converted by a copy of this program without a
    // window, this one only schedules them and reports.
    if (kxconv::IsBatch(args)) {
        try {
            const kxconv::TBatch batch = kxconv::PlanBatch(args, int(std::max(1u, std::thread::hardware_concurrency())));
            if (const std::optional<std::string> folder = kxconv::FindSwitchValue(args, "DestDir")) {
                std::error_code error;
                std::filesystem::create_directories(*folder, error);
                if (error) {
                    std::fprintf(stderr, "kxdconverter: %s: cannot create the folder: %s\n", folder->c_str(),
                                 error.message().c_str());
                    return 1;
                }
            }
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            kxconv::TTerminalProgress progress;
            return kxconv::RunBatch(batch, kxconv::ChildRunner(kxconv::OwnExecutable(argv[0]), batch), stdout, stderr,
                                    &progress);
        } catch (const KXDataReaderLib::EUsage& e) {
            std::fprintf(stderr, "kxdconverter: %s\n", e.what());
            return 2;
        }
    }
    // An export from the command line needs no display: without one the
    // program runs on the offscreen platform and reports on standard error.
    bool headless = false;
    if (kxconv::FindSwitch(args, "Export")) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
        if (platform == nullptr && !display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform = std::getenv("QT_QPA_PLATFORM");
        headless = platform != nullptr && std::string(platform) == "offscreen";
    }
#if !defined(_WIN32)
    // The window needs a display; without one say how to convert instead of
    // letting the platform abort the program.
    if (!headless && std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs("kxdconverter: there is no display to show the window on; to convert from the command line add "
                   "-Export (kxdconverter run.kxd -Export; --help lists the switches)\n",
                   stderr);
        return 2;
    }
#endif
    // Without a display only the program's own messages belong on standard
    // error, not the platform's notes about running without one.
    if (headless) qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    try {
        TMainWnd window(args, headless);
        // Without a display nobody sees the window: it is not shown, so it
        // is never laid out and painted, and it ends the program when it
        // closes (see TMainWnd::closeEvent).
        if (!headless) window.show();
        const int result = app.exec();
        return window.ExitCode() != 0 ? window.ExitCode() : result;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
