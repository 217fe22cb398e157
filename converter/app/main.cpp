// kxdconverter: turns a .kxd recording into CSV, interactively or from the
// command line (-Source:<file> -Export).

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "MainWnd.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(kxconv::kUsage, stdout);
            return 0;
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
    // Without a display only the program's own messages belong on standard
    // error, not the platform's notes about running without one.
    if (headless) qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    try {
        TMainWnd window(args, headless);
        window.show();
        const int result = app.exec();
        return window.ExitCode() != 0 ? window.ExitCode() : result;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
