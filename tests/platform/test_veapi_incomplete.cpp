// A file that looks like a camera library but lacks most entry points.
#include "platform/veapi_abi.h"

extern "C" __attribute__((visibility("default"))) int veGetNumberDevices(uint32_t* count) {
  *count = 3;
  return 0;
}
