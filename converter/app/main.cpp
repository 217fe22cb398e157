// kxdconverter: turns a .kxd recording into CSV, interactively or from the
// command line (-Source:<file> -Export).

#include <QApplication>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "Batch.h"
#include "CommandLine.h"
#include "Conversion.h"
#include "MainWnd.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A batch's conversions run without a window, whatever the display.
    if (kxconv::IsBatch(args)) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (const std::optional<int> status = kxconv::RunProgramCommand(args, argv[0], "kxdconverter", KXD_VERSION))
        return *status;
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
