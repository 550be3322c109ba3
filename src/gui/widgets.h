// Small widget kinds of the main window that plain Qt widgets lack.
#pragma once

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
