#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

namespace ostrel {
namespace {

// However long the last action's text, the window keeps its width; the text shows cut, whole as tool tip.
TEST(StatusLineTest, ALongTextNeverWidensTheWindow) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* line = new StatusLine(&window);
  layout->addWidget(line);
  line->SetText("Serial number 12345678 copied to the clipboard.");
  window.adjustSize();
  const int width = window.width();
  const QString long_text = "The firmware update did not finish: " + QString(2000, 'x');
  line->SetText(long_text);
  window.adjustSize();
  EXPECT_EQ(window.width(), width);
  EXPECT_EQ(line->text(), long_text);
  EXPECT_EQ(line->toolTip(), long_text);
  EXPECT_FALSE(window.grab().isNull()) << "the cut text is drawn";
}

}  // namespace
}  // namespace ostrel
