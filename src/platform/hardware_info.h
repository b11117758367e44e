#pragma once

#include <memory>
#include <string>

namespace ostrel {

// The hardware-information library: three entry points that initialise it (installing its driver when
// needed), write the XML hardware report to a path, and shut it down. Each returns 0 on success.
class HardwareInfoModule {
 public:
  virtual ~HardwareInfoModule() = default;
  // The name of the first entry point the library lacks, or empty when it has all three.
  virtual std::string MissingEntryPoint() const = 0;
  virtual int Init(int flags) = 0;
  virtual int CreateReport(int kind, const char* path) = 0;
  virtual int DeInit() = 0;
};

class HardwareInfoLoader {
 public:
  virtual ~HardwareInfoLoader() = default;
  // The file the library is loaded from, in tools/ of the working folder.
  virtual std::string FileName() const = 0;
  // Loads the library from `tools_folder`; no module when it cannot be loaded.
  virtual std::unique_ptr<HardwareInfoModule> Load(const std::string& tools_folder) = 0;
};

// Loads our hardware-information library with dlopen and looks its entry points up by name.
class DlHardwareInfoLoader : public HardwareInfoLoader {
 public:
  static constexpr const char* kLibraryFile = "libostrel_hwinfo.so";
  std::string FileName() const override { return kLibraryFile; }
  std::unique_ptr<HardwareInfoModule> Load(const std::string& tools_folder) override;
};

}  // namespace ostrel
