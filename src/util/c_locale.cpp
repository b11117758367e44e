/*
 * Pins only LC_NUMERIC and LC_TIME; other categories keep their locale.
 */
#include "util/c_locale.h"

#include <clocale>

namespace ostrel {

void UseCFormatsForNumbersAndTimes() {
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
}

}  // namespace ostrel
