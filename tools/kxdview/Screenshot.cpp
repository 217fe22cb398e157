// Opens a recording in kxdview's window, shows a few channels of several
// kinds with two cursors, and saves the window as a PNG: the README's picture.
// usage: kxdview_screenshot <file.kxd> <picture.png>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>
#include <cstdio>

#include "ViewerWindow.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kxdview_screenshot <file.kxd> <picture.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    kxview::TViewerWindow window;
    window.resize(1100, 650);
    window.OpenFile(QString::fromLocal8Bit(argv[1]));
    QListWidget* list = window.ChannelList();
    for (int i : {4, 8, 10})
        if (i < list->count()) list->item(i)->setCheckState(Qt::Checked);
    window.show();
    window.Plot()->SetCursors(12.0, 18.5);
    // The worker computes off the window's thread: wait until it is done.
    QElapsedTimer clock;
    clock.start();
    while ((!window.Settled() || clock.elapsed() < 1000) && clock.elapsed() < 10000) {
        app.processEvents();
        QThread::msleep(5);
    }
    return window.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
