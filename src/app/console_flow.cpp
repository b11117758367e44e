#include "app/console_flow.h"

#include "app/app_session.h"

namespace ostrel {

void ConsoleProgress::SetStatusText(const std::string& text) {
  // A status may end in line breaks of its own (a logged error); one line each here.
  const std::string line = text.substr(0, text.find_last_not_of("\r\n") + 1);
  // A text of line breaks only is empty here, because npos + 1 wraps to 0; it is stored but not
  // printed.
  if (line != status_ && !line.empty()) {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  status_ = line;
}

void ConsoleProgress::SetPosition(int percent) {
  // Integer division: 40 to 49 all give 4, so a rise through them prints "[ 40%]" once.
  const int tenth = percent / 10;
  if (tenth != shown_tenth_ && percent >= 0 && percent <= 100 && !status_.empty()) {
    std::fprintf(out_, "[%3d%%] %s\n", tenth * 10, status_.c_str());
  }
  shown_tenth_ = tenth;
}

void ConsoleProgress::SetCaption(const std::string& caption) {
  std::fprintf(out_, "%s\n", caption.c_str());
}

void ConsoleUpdateWindow::ChooseCameraModel(std::string* model, std::string* code) {
  model->clear();
  code->clear();
}

std::vector<std::string> ConsoleUpdateWindow::ListedDevicePaths() {
  std::vector<std::string> paths;
  veCam_Controller& controller = session_.controller();
  const std::int32_t count = controller.device_count();
  for (std::int32_t slot = 0; slot < count && slot < kMaxCameras; ++slot) {
    const veCam& camera = controller.GetCameraByID(slot);
    if (camera.state != kStateFree) {
      paths.push_back(camera.GetDevicePath());
    }
  }
  return paths;
}

}  // namespace ostrel
