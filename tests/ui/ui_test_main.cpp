// The widget tests run real Qt widgets on the offscreen platform.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <QApplication>

#include "util/c_locale.h"

int main(int argc, char** argv) {
  // A full-HD screen, as plant PCs have: windows must open within it at every scale.
  setenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTREL_FIXTURES_DIR "/ui/full_hd_screen.json", 1);
  // A debugger-output channel of this test process alone.
  setenv("OSTREL_DEBUG_CHANNEL", ("ostrel-test-" + std::to_string(getpid())).c_str(), 1);
  QApplication application(argc, argv);
  ostrel::UseCFormatsForNumbersAndTimes();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
