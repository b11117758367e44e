/*
 * Paints short text through QLabel and long text itself, cut to the room left.
 */
#include "ui/status_line.h"

#include <QPainter>
#include <QStyle>

namespace ostrel {

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  // Ignored makes the layout disregard the text's own width; without it a long text would widen
  // the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void StatusLine::SetText(const QString& text) {
  setText(text);
  setToolTip(text);
}

void StatusLine::paintEvent(QPaintEvent* event) {
  const QRect room = contentsRect();
  if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
    QLabel::paintEvent(event);  // whole, and selectable
    return;
  }
  // The cut is for painting only: text() and the tool tip stay whole.
  QPainter painter(this);
  style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                        fontMetrics().elidedText(text(), Qt::ElideRight, room.width()), foregroundRole());
}

}  // namespace ostrel
