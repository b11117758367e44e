#include "ui/camera_tables.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "inventory/version.h"
#include "ui/status_images.h"
#include "util/ascii_text.h"

namespace ostrel {

namespace {

constexpr std::size_t kShownChars = 99;
// What a cell takes beside its text and image: the style's margins and the grid line.
constexpr int kCellMargins = 14;
// The least room a property's value gets beside the names.
constexpr int kValueRoom = 120;

QString Shown(const std::string& value) {
  return QString::fromStdString(value.substr(0, kShownChars));
}

// The cell of a property's value: its first kShownChars characters, the whole value in its tooltip and for
// the copy of the row.
QTableWidgetItem* ValueItem(const std::string& value) {
  auto* item = new QTableWidgetItem(Shown(value));
  const QString whole = QString::fromStdString(value);
  item->setToolTip(whole);
  item->setData(kWholeValueRole, whole);
  return item;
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

int WidestText(const QTableWidget& table, int column) {
  const QTableWidgetItem* header = table.horizontalHeaderItem(column);
  int width = table.fontMetrics().horizontalAdvance(header != nullptr ? header->text() : QString());
  for (int row = 0; row < table.rowCount(); ++row) {
    if (const QTableWidgetItem* item = table.item(row, column)) {
      width = std::max(width, table.fontMetrics().horizontalAdvance(item->text()));
    }
  }
  return width + kCellMargins;
}

void SetCameraListColumns(QTableWidget& list, int client_width) {
  const int w = client_width / 5;
  // No text is cut: the status column fits its longest word beside its image, the others their longest text.
  int status = 0;
  for (const char* word : {"Reading", "Trouble", "Issues"}) {
    status =
        std::max(status, list.fontMetrics().horizontalAdvance(word) + list.iconSize().width() + kCellMargins);
  }
  const int least[] = {status, WidestText(list, 1), WidestText(list, 2), WidestText(list, 3)};
  int width[] = {std::max(w, least[0]), std::max(static_cast<int>(w * 1.8), least[1]),
                 std::max(static_cast<int>(w * 1.3), least[2]), std::max(w - 3, least[3])};
  // Where the shares and the texts together need more than the list has, the shares give way first, so
  // that nothing needs sideways scrolling; the last column takes whatever is left.
  int excess = width[0] + width[1] + width[2] + width[3] - client_width;
  for (int column = 3; column >= 0 && excess > 0; --column) {
    const int give = std::min(excess, width[column] - least[column]);
    width[column] -= give;
    excess -= give;
  }
  for (int column = 0; column < 4; ++column) {
    list.setColumnWidth(column, width[column]);
  }
  // The list is never narrower than its texts: the window's smallest size keeps them whole.
  list.setMinimumWidth(least[0] + least[1] + least[2] + least[3] + 2 * list.frameWidth() +
                       list.verticalScrollBar()->sizeHint().width());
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
  table.setMinimumWidth(std::max(table.minimumWidth(), names + kValueRoom));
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
  const char* status = StatusWord(state);
  int image = kImageCheck;
  if (state == kStateReading) {
    image = kImageGlassFirst;
  } else if (state == kStateDiagnosedWithIssues) {
    image = kImageWarning;
  } else if (state == kStateBootLoader || state == kStateFlashProblem) {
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
    meaning = "Issues: " + std::to_string(issues.CountPublicIssues(camera.GetSerialNumber())) +
              " \u2014 see Troubleshoot My System";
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
    table.setItem(row, 1, ValueItem(value));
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
    table.setItem(row, 1, ValueItem(value));
    table.setItem(row, 2, ValueItem(InFormOf(offered, value)));
  }
}

QString CopiedRows(const QTableWidget& table) {
  QStringList lines;
  for (int row = 0; row < table.rowCount(); ++row) {
    const QTableWidgetItem* first = table.item(row, 0);
    if (first == nullptr || !first->isSelected()) {
      continue;
    }
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column) {
      const QTableWidgetItem* cell = table.item(row, column);
      const QVariant whole = cell != nullptr ? cell->data(kWholeValueRole) : QVariant();
      cells << (whole.isValid() ? whole.toString() : cell != nullptr ? cell->text() : QString());
    }
    lines << cells.join('\t');
  }
  return lines.join('\n');
}

}  // namespace ostrel
