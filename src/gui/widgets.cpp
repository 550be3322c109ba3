#include "gui/widgets.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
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

SizedComboBox::SizedComboBox(int width_chars, int min_chars, QWidget* parent)
    : QComboBox(parent), width_chars_(width_chars), min_chars_(min_chars) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int SizedComboBox::width_for(int chars) const {
    // Text, the field's padding and border, and the arrow.
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 36;
}

QSize SizedComboBox::sizeHint() const {
    return {width_for(width_chars_), QComboBox::sizeHint().height()};
}

QSize SizedComboBox::minimumSizeHint() const {
    return {width_for(min_chars_), QComboBox::minimumSizeHint().height()};
}

void SizedComboBox::showPopup() {
    const int widest = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 8;
    view()->setMinimumWidth(std::max(width(), widest));
    QComboBox::showPopup();
}

void SizedComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QString elided =
        fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    setToolTip(elided == option.currentText ? QString() : option.currentText);
    option.currentText = elided;
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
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
