#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>

class QTableWidget;

namespace ostrel {

class IssueList;
class veCam;

// The rows of the window's two tables: the camera list and the properties panel. Each value shows at most
// 99 characters; a property's whole value is its cell's tooltip and goes into the copy of its row. A
// property row's image tells its parameter status.

// Where a property's value cell keeps the whole value.
inline constexpr int kWholeValueRole = Qt::UserRole + 1;

// The width a column needs to show its widest text, its header's too, whole: the text and the cell's
// margins.
int WidestText(const QTableWidget& table, int column);

// The list's column widths for a client area `client_width` pixels wide.
void SetCameraListColumns(QTableWidget& list, int client_width);
// Appends the camera's row to the list: its status image and text, model, serial number and interface; the
// row remembers the camera's order id.
void AppendCameraRow(QTableWidget& list, const veCam& camera, const QList<QIcon>& images,
                     const IssueList& issues);
// The order id a camera row remembers; -1 for a row that is not there.
int OrderIdOfRow(const QTableWidget& list, int row);

// Turns the magnifying glass of each camera that is being read one image on.
void TurnReadingImages(QTableWidget& list, const QList<QIcon>& images,
                       const std::function<veCam*(int row)>& camera_of_row);

// "Name"/"Value" (General and Features) or "Component"/"Current"/"Available" (Updates), emptying the panel.
void SetPropertyColumns(QTableWidget& table, bool name_value);
// The property columns' widths again, for the table's present width (the window was resized).
void FitPropertyColumns(QTableWidget& table);
// One row per named property that has a value, in the order given.
void AppendPropertyRows(QTableWidget& table, const char* const* names, std::size_t count, const veCam& camera,
                        const IssueList& issues, const QList<QIcon>& images);
// One row per firmware component the camera has: current and offered version.
void AppendUpdateRows(QTableWidget& table, const veCam& camera, const IssueList& issues,
                      const QList<QIcon>& images);
// The selected rows as text for the clipboard: a line per row, its cells apart by tabs, values whole.
QString CopiedRows(const QTableWidget& table);

}  // namespace ostrel
