#pragma once
// The help window of the player "Direct help for the Wave Player or Refresher": two
// pages of read-only text, how to refresh a file and how to record one. The player
// window shows it with its HELP button.
//
// Main thread.

#include <QDialog>

class QPlainTextEdit;
class QTabWidget;
class QWidget;

namespace kelvara {

class TfHelp : public QDialog {
  Q_OBJECT

public:
  explicit TfHelp(QWidget* parent = nullptr);

  // Shows the window centred on the screen, in front.
  void ShowCentered();

  QTabWidget* PageControl1;
  QWidget *TabSheet1, *TabSheet2;     // "How to Refresh a file", "How to record a file"
  QPlainTextEdit *Memo1, *Memo2;
};

}  // namespace kelvara
