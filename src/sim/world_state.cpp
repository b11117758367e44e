/*
 * Carries the cameras' parameters and flash from one run to the next, in files named by serial
 * number. TakeSavedState changes a Scenario, so it has to run before a SimWorld is built from it,
 * as the world makes its controllers from that configuration; SaveState reads the live world.
 * ParamsText and ParseParams are the two ends of one text format. A missing file leaves the
 * scenario's own values, while an unusable one throws Error.
 */
#include "sim/world_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <locale>
#include <sstream>

#include "sim/virtual_fx3.h"
#include "util/error.h"
#include "util/fixed_text.h"
#include "util/private_files.h"
#include "util/unique_fd.h"

namespace ostrel::sim {

namespace {

// Limits that ReadOwnFile checks before it sizes the buffer, so an oversized file is refused
// without allocating for it.
constexpr std::size_t kMaxParamsFile = 1024 * 1024;
constexpr std::size_t kMaxFlash = 256 * 1024 * 1024;

// A serial number names the camera's files only when it cannot name anything else.
bool UsableAsFileName(const std::string& serial) {
  // The leading-dot test rules out "." and "..", and the plain characters below include no slash,
  // so the name stays inside the folder.
  if (serial.empty() || serial.size() > 64 || serial[0] == '.') {
    return false;
  }
  for (const char c : serial) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) {
      return false;
    }
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Read as unsigned char, since a byte above 0x7f could otherwise be negative and index before
  // kDigits.
  for (const unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

bool FromHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // Both digits must be consumed: "4g" parses as 4 but stops one character early, so it is
    // refused.
    if (error != std::errc() || end != text.data() + i + 2) {
      return false;
    }
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

// The whole file, or false when there is none; throws when it is there but cannot be trusted or read.
bool ReadOwnFile(const std::string& path, std::size_t cap, std::string* bytes) {
  // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps the open from waiting on a
  // FIFO, which the regular-file test below then refuses.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) {
      return false;
    }
    throw Error(
        Format("Simulator: cannot read the saved state %s: %s", path.c_str(), SystemReason(errno).c_str()));
  }
  struct stat status {};
  // Asked of the open descriptor, not the path, so the answer is about the very file that is read.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    throw Error(Format("Simulator: the saved state %s is not a file of this user", path.c_str()));
  }
  if (static_cast<std::size_t>(status.st_size) > cap) {
    throw Error(Format("Simulator: the saved state %s is larger than %zu bytes", path.c_str(), cap));
  }
  bytes->resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = read(fd.get(), bytes->data() + done, bytes->size() - done);
    // Zero means the file became shorter since fstat; without this case the loop would not end.
    if (got <= 0) {
      throw Error(Format("Simulator: cannot read the saved state %s", path.c_str()));
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// One line per parameter: "int NAME STATUS VALUE" or "text NAME STATUS =TEXT", name and text in hex.
std::string ParamsText(const std::vector<SimParam>& params) {
  std::string text;
  for (const SimParam& param : params) {
    // Hex keeps spaces and line breaks in names and texts from splitting a line: an integer "gain"
    // with status 0 and value 5 becomes "int 6761696e 0 5".
    text += Format("%s %s %d ", param.is_int ? "int" : "text", Hex(param.name).c_str(), param.status);
    // The equals sign keeps an empty text from becoming an empty field, which >> could not read
    // back.
    text += param.is_int ? std::to_string(param.value) : "=" + Hex(param.text);
    text += '\n';
  }
  return text;
}

std::vector<SimParam> ParseParams(const std::string& text, const std::string& path) {
  std::vector<SimParam> params;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());  // the status is read as written, whatever the user's locale
    std::string kind, name, value;
    SimParam param;
    bool ok = static_cast<bool>(fields >> kind >> name >> param.status >> value) &&
              FromHex(name, &param.name) && !param.name.empty() && (kind == "int" || kind == "text");
    param.is_int = kind == "int";
    if (ok && param.is_int) {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), param.value);
      ok = error == std::errc() && end == value.data() + value.size();
    } else if (ok) {
      ok = value[0] == '=' && FromHex(value.substr(1), &param.text);
    }
    if (!ok) {
      throw Error(Format("Simulator: the saved state %s is malformed in line %d", path.c_str(), number));
    }
    params.push_back(std::move(param));
  }
  return params;
}

// A failure throws and so ends SaveState there: files already written stay, and the cameras after
// it are not saved.
void Write(const std::string& path, const void* bytes, std::size_t size) {
  const bool written = ReplaceFile(path, [&](std::FILE* file) { std::fwrite(bytes, 1, size, file); });
  if (!written) {
    throw Error(Format("Simulator: cannot save the state %s: %s", path.c_str(), SystemReason(errno).c_str()));
  }
}

}  // namespace

void TakeSavedState(const std::string& folder, Scenario& scenario) {
  struct stat status {};
  // No folder yet means nothing was saved. lstat also sees a dangling link, which goes on to the
  // folder check instead of passing as absent.
  if (lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
    return;
  }
  if (const std::string problem = PrivateFolderProblem(folder); !problem.empty()) {
    throw Error(Format("Simulator: the state folder %s cannot be used: %s", folder.c_str(), problem.c_str()));
  }
  for (SimCamera& camera : scenario.cameras) {
    const std::string serial = camera.Text("device_sn");
    if (!UsableAsFileName(serial)) {
      continue;
    }
    const std::string base = folder + "/" + serial;
    std::string bytes;
    if (ReadOwnFile(base + ".params", kMaxParamsFile, &bytes)) {
      // The saved list replaces the scenario's parameters as a whole, so one that is not in the
      // file is gone.
      camera.params = ParseParams(bytes, base + ".params");
    }
    if (camera.fx3 && ReadOwnFile(base + ".flash", kMaxFlash, &bytes)) {
      if (bytes.size() != camera.fx3->flash_size) {
        throw Error(Format("Simulator: the saved flash %s.flash holds %zu bytes, the camera's %u",
                           base.c_str(), bytes.size(), camera.fx3->flash_size));
      }
      // The saved flash is the whole of it, its boot image's signature included or not.
      camera.fx3->flash_contents = {{0, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
      camera.fx3->boot_signature = false;
    }
  }
}

void SaveState(const std::string& folder, SimWorld& world) {
  if (const std::string problem = PrivateFolderProblem(folder); !problem.empty()) {
    throw Error(Format("Simulator: the state folder %s cannot be used: %s", folder.c_str(), problem.c_str()));
  }
  const MutexLock lock(world.mutex());
  for (const SimCamera& camera : world.cameras()) {
    const std::string serial = camera.Text("device_sn");
    if (!UsableAsFileName(serial)) {
      continue;
    }
    const std::string base = folder + "/" + serial;
    const std::string params = ParamsText(camera.params);
    Write(base + ".params", params.data(), params.size());
    if (camera.fx3_device) {
      std::vector<std::uint8_t> flash;
      {
        // The device's lock is taken inside the world's, and held only for the copy, so that the
        // controller is not blocked during the disk write.
        const MutexLock device(camera.fx3_device->mutex());
        flash = camera.fx3_device->memories().flash.Bytes();
      }
      Write(base + ".flash", flash.data(), flash.size());
    }
  }
}

}  // namespace ostrel::sim
