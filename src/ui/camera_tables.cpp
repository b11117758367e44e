#include "ui/camera_tables.h"

#include <QHeaderView>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "ui/status_images.h"

namespace ostrel {

namespace {

constexpr std::size_t kShownChars = 99;
// What a cell takes beside its text and image: the style's margins and the grid line.
constexpr int kCellMargins = 14;

QString Shown(const std::string& value) {
  return QString::fromStdString(value.substr(0, kShownChars));
}

// The parameter status as the image of a property row: none for a status nothing is known of.
int ImageOfStatus(int status) {
  switch (status) {
    case kParamVerified:
      return kImageCheck;
    case kParamWarning:
      return kImageWarning;
    case kParamError:
      return kImageCross;
    default:
      return -1;
  }
}

// A new last row whose first cell names the property, with the image of its status.
int AppendNamedRow(QTableWidget& table, const char* name, const veCam& camera, const IssueList& issues,
                   const QList<QIcon>& images) {
  const int row = table.rowCount();
  table.insertRow(row);
  auto* item = new QTableWidgetItem(name);
  const int image = ImageOfStatus(issues.GetParamStatus(camera, name));
  if (image >= 0) {
    item->setIcon(images[image]);
  }
  table.setItem(row, 0, item);
  return row;
}

}  // namespace

void SetCameraListColumns(QTableWidget& list, int client_width) {
  const int w = client_width / 5;
  // The status column is never narrower than its longest word beside its image.
  int status = w;
  for (const char* word : {"Reading", "Trouble", "Issues"}) {
    status =
        std::max(status, list.fontMetrics().horizontalAdvance(word) + list.iconSize().width() + kCellMargins);
  }
  // Nor are the model and the serial number cut: a column is at least as wide as its longest text.
  const auto widest = [&](int column, int width) {
    for (int row = 0; row < list.rowCount(); ++row) {
      if (const QTableWidgetItem* item = list.item(row, column)) {
        width = std::max(width, list.fontMetrics().horizontalAdvance(item->text()) + kCellMargins);
      }
    }
    return width;
  };
  list.setColumnWidth(0, status);
  list.setColumnWidth(1, widest(1, static_cast<int>(w * 1.8)));
  list.setColumnWidth(2, widest(2, static_cast<int>(w * 1.3)));
  list.setColumnWidth(3, widest(3, w - 3));  // at least: the last column takes the rest of the list's width
}

void FitPropertyColumns(QTableWidget& table) {
  const int w = table.viewport()->width();
  // The names are never cut or wrapped: the first column is at least as wide as its longest name.
  int names = 2 * w / 6;
  for (int row = 0; row < table.rowCount(); ++row) {
    if (const QTableWidgetItem* item = table.item(row, 0)) {
      names = std::max(names, table.fontMetrics().horizontalAdvance(item->text()) + table.iconSize().width() +
                                  kCellMargins);
    }
  }
  table.setColumnWidth(0, names);
  if (table.columnCount() == 3) {
    table.setColumnWidth(1, 2 * (w / 6));
  }
}

void TurnReadingImages(QTableWidget& list, const QList<QIcon>& images,
                       const std::function<veCam*(int row)>& camera_of_row) {
  for (int row = 0; row < list.rowCount(); ++row) {
    veCam* camera = camera_of_row(row);
    if (camera == nullptr || camera->state != kStateReading) {
      continue;
    }
    const int next = camera->icon_state >= 3 && camera->icon_state <= 5 ? camera->icon_state + 1 : 3;
    camera->icon_state = next;
    if (QTableWidgetItem* item = list.item(row, 0)) {
      item->setIcon(images[next]);
    }
  }
}

void AppendCameraRow(QTableWidget& list, const veCam& camera, const QList<QIcon>& images,
                     const IssueList& issues) {
  const std::int32_t state = camera.state;
  const char* status = "OK";
  int image = kImageCheck;
  if (state == kStateReading) {
    status = "Reading";
    image = kImageGlassFirst;
  } else if (state == kStateDiagnosedWithIssues) {
    status = "Issues";
    image = kImageWarning;
  } else if (state == kStateBootLoader || state == kStateFlashProblem) {
    status = "Trouble";
    image = kImageCross;
  }
  const int row = list.rowCount();
  list.insertRow(row);
  auto* first = new QTableWidgetItem(images[image], status);
  first->setData(Qt::UserRole, std::atoi(camera.GetParam(prop::kOrderId).c_str()));
  // The image in words, for the pointer and for screen readers.
  std::string meaning = "OK: nothing to be done";
  if (state == kStateReading) {
    meaning = "Reading: the camera is being read";
  } else if (state == kStateDiagnosedWithIssues) {
    int count = 0;
    const std::string serial = camera.GetSerialNumber();
    for (const IssueRecord& issue : issues.Snapshot()) {
      count += !issue.is_internal && issue.active && issue.sn == serial ? 1 : 0;
    }
    meaning = "Issues: " + std::to_string(count) + " \u2014 see Troubleshoot My System";
  } else if (state == kStateBootLoader || state == kStateFlashProblem) {
    meaning = "Trouble: the camera's firmware must be repaired \u2014 see Troubleshoot My System";
  }
  first->setToolTip(QString::fromStdString(meaning));
  first->setData(Qt::AccessibleTextRole, QString::fromStdString(meaning));
  list.setItem(row, 0, first);
  for (std::size_t column = 0; column < ListColumns.size(); ++column) {
    list.setItem(row, static_cast<int>(column) + 1,
                 new QTableWidgetItem(Shown(camera.GetParam(ListColumns[column]))));
  }
}

int OrderIdOfRow(const QTableWidget& list, int row) {
  const QTableWidgetItem* item = row >= 0 && row < list.rowCount() ? list.item(row, 0) : nullptr;
  return item != nullptr ? item->data(Qt::UserRole).toInt() : -1;
}

void SetPropertyColumns(QTableWidget& table, bool name_value) {
  const int w = table.viewport()->width();
  table.clear();
  if (name_value) {
    table.setColumnCount(2);
    table.setHorizontalHeaderLabels({"Name", "Value"});
    table.setColumnWidth(0, 2 * w / 6);
    table.setColumnWidth(1, 4 * w / 6);
  } else {
    table.setColumnCount(3);
    table.setHorizontalHeaderLabels({"Component", "Current", "Available"});
    table.setColumnWidth(0, 2 * w / 6);
    table.setColumnWidth(1, 2 * (w / 6));
    table.setColumnWidth(2, 2 * (w / 6));
  }
}

void AppendPropertyRows(QTableWidget& table, const char* const* names, std::size_t count, const veCam& camera,
                        const IssueList& issues, const QList<QIcon>& images) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = camera.GetParam(names[i]);
    if (value.empty()) {
      continue;
    }
    const int row = AppendNamedRow(table, names[i], camera, issues, images);
    table.setItem(row, 1, new QTableWidgetItem(Shown(value)));
  }
}

void AppendUpdateRows(QTableWidget& table, const veCam& camera, const IssueList& issues,
                      const QList<QIcon>& images) {
  for (const char* component : UpdateComponents) {
    const std::string value = camera.GetParam(component);
    if (value.empty()) {
      continue;
    }
    const std::string offered = camera.GetParam((std::string(component) + prop::kAvailSuffix).c_str());
    const int row = AppendNamedRow(table, component, camera, issues, images);
    table.setItem(row, 1, new QTableWidgetItem(Shown(value)));
    table.setItem(row, 2, new QTableWidgetItem(Shown(offered)));
  }
}

}  // namespace ostrel
