/*
 * Shows the active, public issues in a table and the full text of one of them in a message box.
 * Each row stores its issue's index in the controller's issue list, since hidden issues make row
 * numbers and indexes differ. Show Details reads that index back and looks the issue up in a fresh
 * snapshot, so the index must still mean the same issue then. Texts come from the issue catalogue,
 * camera names from the controller.
 */
#include "ui/issues_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "diagnostics/issue_catalogue.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "ui/camera_tables.h"

namespace ostrel {

IssuesDialog::IssuesDialog(QWidget* parent, veCam_Controller& controller)
    : QDialog(parent), controller_(controller) {
  setWindowTitle("Issues");
  setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  resize(810, 264);
  auto* layout = new QVBoxLayout(this);
  list_ = new QTableWidget(0, 3, this);
  list_->setObjectName("1014");
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setHorizontalHeaderLabels({"Diagnose", "Description", "Camera/SN"});
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  auto* close = new QPushButton("Close", this);
  close->setObjectName("1");
  close->setDefault(true);
  auto* details = new QPushButton("Show Details", this);
  details->setObjectName("2");
  buttons->addStretch();
  buttons->addWidget(close);
  buttons->addWidget(details);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(details, &QPushButton::clicked, this, &IssuesDialog::ShowDetails);

  // Long descriptions wrap, and the window may be made larger to read them on fewer lines.
  list_->setWordWrap(true);
  // Without this, text that does not fit would be shortened with dots instead of being shown on
  // wrapped lines.
  list_->setTextElideMode(Qt::ElideNone);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setSizeGripEnabled(true);
  // Filled before the columns are fitted, because FitColumns measures the camera texts and the
  // wrapped row heights.
  FillIssueList();
  FitColumns();
}

void IssuesDialog::closeEvent(QCloseEvent* event) {
  // A close request from the window system is refused; the Close button ends the dialog through
  // accept() instead.
  event->ignore();
}

void IssuesDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The layout gives the table its real size only when the dialog is shown, so the widths worked
  // out in the constructor are replaced here.
  FitColumns();
}

void IssuesDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitColumns();
}

void IssuesDialog::FitColumns() {
  const int width = list_->viewport()->width();
  // The three widths add up to the viewport's, as there is no sideways scrolling. At 780 pixels
  // the number gets 78; a camera text needing 300 gets 300, being above 156 and below the limit of
  // 390, and the description keeps 402.
  const int w = width / 10;
  // A narrow window keeps the camera's name whole; the description, which wraps, gives the room.
  const int camera = std::min(std::max(2 * w, WidestText(*list_, 2)), width / 2);
  list_->setColumnWidth(0, w);
  list_->setColumnWidth(1, width - w - camera);
  list_->setColumnWidth(2, camera);
  // Has to follow the widths, since the row heights depend on where the descriptions wrap.
  list_->resizeRowsToContents();
}

void IssuesDialog::FillIssueList() {
  list_->setRowCount(0);
  // Counts along with the table's rows and serves as the index of the next one, so both are reset
  // together.
  row_count_ = 0;
  const std::vector<IssueRecord> issues = controller_.issues.Snapshot();
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (issues[i].active && !issues[i].is_internal) {
      // Passes the index in the snapshot, not the row: if issue 1 of 0, 1 and 2 is internal, rows
      // 0 and 1 carry slots 0 and 2.
      AddIssueRow(issues[i], static_cast<int>(i));
    }
  }
}

// The format must take exactly two strings, the model name and then the serial number. An issue
// without a serial number, or whose camera the controller does not find, gives an empty text. The
// name is cut to 99 characters, and so is the finished text, which can cost a long name its serial
// number.
std::string IssuesDialog::CameraCell(const std::string& serial, const char* format) const {
  if (serial.empty()) {
    return {};
  }
  veCam* camera = controller_.FindCameraBySerial(serial);
  if (camera == nullptr) {
    return {};
  }
  return Format(format, camera->GetParam(prop::kModelName).substr(0, 99).c_str(),
                camera->GetSerialNumber().c_str())
      .substr(0, 99);
}

void IssuesDialog::AddIssueRow(const IssueRecord& issue, int slot) {
  list_->insertRow(row_count_);
  // The issue's severity as the report page shows it: the warning or the error image, said in words too.
  const bool error = issue.status == kIssueError;
  auto* number =
      new QTableWidgetItem(images_[error ? kImageCross : kImageWarning], QString::number(issue.id));
  // ShowDetails reads the slot from this first cell, so it must stay in column 0 under this role.
  number->setData(Qt::UserRole, slot);
  number->setToolTip(error ? "Error" : "Warning");
  number->setData(Qt::AccessibleTextRole, QString(error ? "Error " : "Warning ") + QString::number(issue.id));
  list_->setItem(row_count_, 0, number);
  // An id the catalogue does not know leaves the description cell without an item; the row is
  // still added.
  if (const IssueDefinition* definition = FindIssueDefinition(issue.id)) {
    // What was found goes on a line of its own, so that two findings of one kind can be told apart.
    std::string text = std::string(definition->description).substr(0, 499);
    if (!issue.details.empty()) {
      text += "\n" + issue.details.str();
    }
    list_->setItem(row_count_, 1, new QTableWidgetItem(QString::fromStdString(text)));
  }
  list_->setItem(row_count_, 2, new QTableWidgetItem(QString::fromStdString(CameraCell(issue.sn, "%s/%s"))));
  ++row_count_;
}

std::string IssuesDialog::DetailsText(int slot) const {
  const std::vector<IssueRecord> issues = controller_.issues.Snapshot();
  // A slot past the end of the snapshot gives a default record instead of reading outside the
  // list.
  const IssueRecord issue =
      slot < static_cast<int>(issues.size()) ? issues[static_cast<std::size_t>(slot)] : IssueRecord{};
  std::string issue_text;
  std::string solution;
  if (const IssueDefinition* definition = FindIssueDefinition(issue.id)) {
    issue_text = std::string(definition->description).substr(0, 499);
    solution = std::string(definition->solution).substr(0, 499);
    const std::vector<std::string> steps = SolutionSteps(*definition);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      solution += Format("\n\nStep%zu:", k) + steps[k];
    }
    // The limit covers solution and steps together: a solution of 400 characters leaves 99 for the
    // step labels and texts.
    solution = solution.substr(0, 499);
  }
  if (solution.empty()) {
    // An issue without steps (or one the catalogue does not know) still tells the user where to turn.
    solution =
        "No steps are known for this issue. Please save diagnostics and send the report to Velmora Support.";
  }
  const std::string camera = CameraCell(issue.sn, "%s/SN:%s");
  // The whole message is cut once more. An issue text and a solution of 499 characters each make
  // 998, so with the labels added the end of the solution is lost.
  return Format("Diagnose ID: %d\n\nCamera: %s\n\nIssue: %s\n\nSolution: %s\n", issue.id, camera.c_str(),
                issue_text.c_str(), solution.c_str())
      .substr(0, 999);
}

void IssuesDialog::ShowDetails() {
  int row = list_->currentRow();
  // The table reports -1 while no row is current; the first row is then used.
  if (row < 0) {
    row = 0;
  }
  const QTableWidgetItem* item = list_->item(row, 0);
  const int slot = item != nullptr ? item->data(Qt::UserRole).toInt() : 0;
  if (slot >= static_cast<int>(kMaxIssues)) {
    return;
  }
  controller_.ports().prompts->MessageBox("Issue Detail", DetailsText(slot), PromptIcon::kInformation,
                                          PromptButtons::kOk);
}

}  // namespace ostrel
