#pragma once

#include <QLabel>

namespace ostrel {

// The main window's line on what the last action did. However long its text, it never widens the window:
// a text that does not fit is shown cut with "…", and the whole of it is the line's tool tip.
class StatusLine : public QLabel {
 public:
  explicit StatusLine(QWidget* parent);
  void SetText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
