/*
 * Loads a shared object from the given folder with dlopen, resolves its three functions by name,
 * and forwards calls to them through a module object that owns the library handle and closes it on
 * destruction.
 */
#include "platform/hardware_info.h"

#include <dlfcn.h>

namespace ostrel {

namespace {

class DlHardwareInfoModule : public HardwareInfoModule {
 public:
  explicit DlHardwareInfoModule(void* library) : library_(library) {
    // dlsym gives null for an absent name and construction still succeeds, so MissingEntryPoint()
    // must return empty before Init, CreateReport or DeInit is called: they use the pointers
    // unchecked.
    init_ = reinterpret_cast<InitFn>(dlsym(library_, "HWi32_Init"));
    create_report_ = reinterpret_cast<CreateReportFn>(dlsym(library_, "HWi32_CreateReport"));
    deinit_ = reinterpret_cast<DeInitFn>(dlsym(library_, "HWi32_DeInit"));
  }
  // DeInit is not called here, and the three pointers are dead once the library is closed.
  ~DlHardwareInfoModule() override { dlclose(library_); }
  // A copy would close the same handle twice.
  DlHardwareInfoModule(const DlHardwareInfoModule&) = delete;
  DlHardwareInfoModule& operator=(const DlHardwareInfoModule&) = delete;

  std::string MissingEntryPoint() const override {
    return init_ == nullptr            ? "HWi32_Init"
           : create_report_ == nullptr ? "HWi32_CreateReport"
           : deinit_ == nullptr        ? "HWi32_DeInit"
                                       : "";
  }
  int Init(int flags) override { return init_(flags); }
  int CreateReport(int kind, const char* path) override { return create_report_(kind, path); }
  int DeInit() override { return deinit_(); }

 private:
  using InitFn = int (*)(int);
  using CreateReportFn = int (*)(int, const char*);
  using DeInitFn = int (*)();

  void* library_;
  InitFn init_ = nullptr;
  CreateReportFn create_report_ = nullptr;
  DeInitFn deinit_ = nullptr;
};

}  // namespace

std::unique_ptr<HardwareInfoModule> DlHardwareInfoLoader::Load(const std::string& tools_folder) {
  // A path with a slash: the file in tools/ of the working folder, never a search of the library path.
  void* library = dlopen((tools_folder + "/" + kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return nullptr;
  }
  return std::make_unique<DlHardwareInfoModule>(library);
}

}  // namespace ostrel
