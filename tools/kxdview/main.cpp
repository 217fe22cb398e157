// kxdview: looks at a recording of any size, exactly, at every zoom.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ViewerWindow.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace {

const char kUsage[] =
    "usage: kxdview [FILE]\n"
    "\n"
    "Shows a .kxd recording's channels over time: the exact minimum and maximum\n"
    "of each pixel column, the samples when zoomed in, events, cursors.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n";

}  // namespace

// Returns 0 for help and version, 2 for wrong usage, no display or a file that does not open, else
// the event loop's result. Arguments are handled before QApplication exists, so help and version
// work without a display.
int main(int argc, char** argv) {
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kxdview %s\n", KXD_VERSION);
            return 0;
        }
        // This also turns away Qt's own options such as -platform, since QApplication has not seen
        // the arguments yet.
        if (argv[i][0] == '-' || file != nullptr) {
            std::fprintf(stderr, "kxdview: %s: unknown option or a second file\n%s", argv[i], kUsage);
            return 2;
        }
        file = argv[i];
    }
#if !defined(_WIN32)
    // Without a display Qt would abort the process while QApplication is constructed. A platform
    // named in QT_QPA_PLATFORM, such as offscreen, needs no display and passes.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs("kxdview: there is no display to show the window on; kxdinfo describes a recording in a terminal, "
                   "kxdconvert exports it\n",
                   stderr);
        return 2;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName("kxdview");
    // Declared after the application, so it is destroyed before it, as Qt requires of widgets.
    kxview::TViewerWindow window;
    if (file != nullptr) {
        try {
            window.OpenFile(QString::fromLocal8Bit(file));
        } catch (const std::exception& e) {
            // One line for a terminal, and a box for a start from the file manager.
            const auto* failure = dynamic_cast<const kxd::CKXFailure*>(&e);
            // Exceptions other than CKXFailure carry no status of their own and are reported as
            // kxError.
            const std::string status = kxd::StatusName(failure != nullptr ? failure->Status() : kxError);
            const std::string shown = kxd::NameForMessages(file);
            std::fprintf(stderr, "kxdview: %s: %s: %s\n", shown.c_str(), status.c_str(), e.what());
            // Nobody could close a box drawn off screen.
            if (QGuiApplication::platformName() != "offscreen" && QGuiApplication::platformName() != "minimal")
                QMessageBox::critical(nullptr, "kxdview", QString("%1:\n%2").arg(QString::fromLocal8Bit(shown.c_str()), QString::fromStdString(e.what())));
            return 2;
        }
    }
    // Shown only once the file is open, so a failed start leaves no empty window behind.
    window.show();
    return app.exec();
}
