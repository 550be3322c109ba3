#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace sonavel::gui {

// Where a window of `window` size sits centred on `screen`. A window larger
// than the screen keeps its top-left corner on it, so that its title bar
// can still be reached.
QPoint centered_origin(QSize window, QRect screen);

// Centres a top-level window on its screen, after pending layout work has
// given it its real size.
void center_window(QWidget* window);

}  // namespace sonavel::gui
