// A text value bound to a control: setting the holder changes what the
// control shows, and reading it gives what the control shows now, whether
// the program or the user set it last.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace sonavel::gui {

class ValueHolder {
  public:
    ValueHolder() = default;
    ValueHolder(std::function<QString()> get, std::function<void(const QString&)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    QString get() const { return get_ ? get_() : QString(); }
    void set(const QString& value) const {
        if (set_) set_(value);
    }

    static ValueHolder of(QLineEdit* entry);
    static ValueHolder of(QLabel* label);
    // A read-only list shows one of its entries, or any other text with no
    // entry chosen (as at build, before the list has its entries).
    static ValueHolder of(QComboBox* list);
    // "1" while ticked, "0" while not.
    static ValueHolder of(QCheckBox* check);
    // The value of the ticked button; a value no button has ticks none.
    static ValueHolder of(std::vector<std::pair<QRadioButton*, QString>> buttons);

  private:
    std::function<QString()> get_;
    std::function<void(const QString&)> set_;
};

}  // namespace sonavel::gui
