#pragma once

#include <cstdio>
#include <memory>

namespace ostrel {

// A stdio file that is closed when its handle goes. Where the close itself must be checked (a written file),
// close it with std::fclose(handle.release()).
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace ostrel
