#pragma once

#include <memory>
#include <string>

namespace ostrel {

// The hardware-information library: three entry points that initialise it (installing its driver when
// needed), write the XML hardware report to a path, and shut it down. Each returns 0 on success.
class HardwareInfoModule {
 public:
  virtual ~HardwareInfoModule() = default;
  virtual bool HasEntryPoints() const = 0;
  virtual int Init(int flags) = 0;
  virtual int CreateReport(int kind, const char* path) = 0;
  virtual int DeInit() = 0;
};

class HardwareInfoLoader {
 public:
  virtual ~HardwareInfoLoader() = default;
  // Loads the library from the folder; no module when it cannot be loaded.
  virtual std::unique_ptr<HardwareInfoModule> Load(const std::string& folder) = 0;
};

}  // namespace ostrel
