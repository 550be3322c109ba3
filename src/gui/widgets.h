// Small widget kinds of the main window that plain Qt widgets lack.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <functional>

namespace sonavel::gui {

// A label that wraps its text at `wrap_length` pixels, or at its own width
// when that is less, and asks for the height the wrapped text needs.
class WrappingLabel : public QLabel {
  public:
    WrappingLabel(int wrap_length, QWidget* parent);
    int heightForWidth(int width) const override;
};

// A read-only list that asks for the width of `width_chars` characters but
// gives way down to `min_chars` when the window is narrow (long entries in
// some languages would otherwise push the window past the screen).
class SizedComboBox : public QComboBox {
  public:
    SizedComboBox(int width_chars, int min_chars, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The open list is as wide as its widest entry, so that every entry can
    // be read whole.
    void showPopup() override;

  protected:
    // A shown entry wider than the list ends in "…" instead of being cut.
    void paintEvent(QPaintEvent* event) override;

  private:
    int width_for(int chars) const;
    int width_chars_;
    int min_chars_;
};

// A label that does something when clicked with the left button, with the
// pointing hand over it (the about dialog's links).
class LinkLabel : public QLabel {
  public:
    LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> on_click_;
};

}  // namespace sonavel::gui
