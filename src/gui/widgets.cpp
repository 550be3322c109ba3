#include "gui/widgets.h"

#include <QMouseEvent>
#include <algorithm>

#include "theme/theme.h"

namespace sonavel::gui {

WrappingLabel::WrappingLabel(int wrap_length, QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setMaximumWidth(wrap_length);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

int WrappingLabel::heightForWidth(int width) const {
    // Layouts offer the whole cell; the text only ever gets the capped width.
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
}

LinkLabel::LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
    : QLabel(text, parent), on_click_(std::move(on_click)) {
    setCursor(Qt::PointingHandCursor);
    theme::set_style_variant(this, theme::LINK_LABEL);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        on_click_();
    QLabel::mouseReleaseEvent(event);
}

}  // namespace sonavel::gui
