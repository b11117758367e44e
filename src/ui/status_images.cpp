#include "ui/status_images.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icons are resources of this static library: they must be registered before the first use.
static void RegisterIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace ostrel {

namespace {

// Renders one of our SVG icons at the sizes the lists and the window use.
QIcon Render(const QString& resource) {
  QSvgRenderer renderer(resource);
  QIcon icon;
  for (const int size : {12, 16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QList<QIcon> StatusImages() {
  RegisterIconResources();
  return {Render(":/icons/check.svg"),  Render(":/icons/warning.svg"), Render(":/icons/cross.svg"),
          Render(":/icons/glass1.svg"), Render(":/icons/glass2.svg"),  Render(":/icons/glass3.svg"),
          Render(":/icons/glass4.svg")};
}

QIcon ProgramIcon() {
  RegisterIconResources();
  return Render(":/icons/ostrel.svg");
}

}  // namespace ostrel
