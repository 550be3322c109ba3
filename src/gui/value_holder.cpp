#include "gui/value_holder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace sonavel::gui {

ValueHolder ValueHolder::of(QLineEdit* entry) {
    return {[entry] { return entry->text(); },
            [entry](const QString& value) {
                entry->setText(value);
                entry->setCursorPosition(0);
            }};
}

ValueHolder ValueHolder::of(QLabel* label) {
    return {[label] { return label->text(); },
            [label](const QString& value) { label->setText(value); }};
}

ValueHolder ValueHolder::of(QComboBox* list) {
    return {[list] {
                return list->currentIndex() >= 0 ? list->currentText() : list->placeholderText();
            },
            [list](const QString& value) {
                const int index = list->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
                list->setCurrentIndex(index);
                list->setPlaceholderText(index >= 0 ? QString() : value);
            }};
}

ValueHolder ValueHolder::of(QCheckBox* check) {
    return {[check] { return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); },
            [check](const QString& value) { check->setChecked(value == QLatin1String("1")); }};
}

ValueHolder ValueHolder::of(std::vector<std::pair<QRadioButton*, QString>> buttons) {
    return {[buttons] {
                for (const auto& [button, value] : buttons)
                    if (button->isChecked()) return value;
                return QString();
            },
            [buttons](const QString& wanted) {
                for (const auto& [button, value] : buttons) {
                    // Auto-exclusive buttons refuse to untick the ticked one.
                    button->setAutoExclusive(false);
                    button->setChecked(value == wanted);
                    button->setAutoExclusive(true);
                }
            }};
}

}  // namespace sonavel::gui
