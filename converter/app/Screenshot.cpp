// Takes the README's picture of the window: loads a recording, selects its
// first channel and saves the window as a PNG. usage: kxdconverter_screenshot <file.kxd> <picture.png>

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "MainWnd.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kxdconverter_screenshot <file.kxd> <picture.png>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString picture = QString::fromLocal8Bit(argv[2]);
    TMainWnd window({argv[1]});
    window.show();
    int result = 1;
    // Once the file is loaded, its first channel selected: the plot shows it.
    QTimer::singleShot(800, [&] {
        if (auto* list = window.findChild<QTreeWidget*>("ListView2"); list != nullptr && list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0));
    });
    QTimer::singleShot(1400, [&] {
        result = window.grab().save(picture) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return result;
}
