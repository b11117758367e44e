#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <string>

#include "ui/status_images.h"

class QTableWidget;

namespace ostrel {

class veCam_Controller;
struct IssueRecord;

// "Troubleshoot My System": the public issues of the last cycle, and the details of the marked one.
class IssuesDialog : public QDialog {
 public:
  IssuesDialog(QWidget* parent, veCam_Controller& controller);

  void FillIssueList();
  void AddIssueRow(const IssueRecord& issue, int slot);
  // Shows the details of the marked row (row 0 when none is marked).
  void ShowDetails();
  // The text ShowDetails shows for a slot of the issue list.
  std::string DetailsText(int slot) const;

  QTableWidget* list() const { return list_; }

  // Escape (the dialog's cancel command) shows the details; "Close" closes.
  void reject() override { ShowDetails(); }

 protected:
  void closeEvent(class QCloseEvent* event) override;
  void showEvent(class QShowEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  // The columns share the list's real width 1 : 7 : 2, and rows grow to show their wrapped description.
  void FitColumns();

  std::string CameraCell(const std::string& serial, const char* format) const;

  veCam_Controller& controller_;
  QTableWidget* list_;
  QList<QIcon> images_ = StatusImages();
  int row_count_ = 0;
};

}  // namespace ostrel
