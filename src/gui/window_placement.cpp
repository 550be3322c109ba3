#include "gui/window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace sonavel::gui {

QPoint centered_origin(QSize window, QRect screen) {
    const int x = screen.width() / 2 - window.width() / 2;
    const int y = screen.height() / 2 - window.height() / 2;
    return {screen.x() + std::max(0, x), screen.y() + std::max(0, y)};
}

void center_window(QWidget* window) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->ensurePolished();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window->move(centered_origin(window->size(), screen->geometry()));
}

}  // namespace sonavel::gui
