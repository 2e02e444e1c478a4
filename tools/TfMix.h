#pragma once
// The window "Play List": WAVE and MPEG files added to a list, each placed a cross-over
// time before its predecessor ends, and played through the main window's chain, the
// neighbours overlapping in the mix (TPlayList). The list shows each file's name, start
// and length; the current one is selected; the output's position runs below it.
//
// The cross-over item and the open dialog's folder are kept by the main window
// ("crosst" and the data file's "OpenDlg").
//
// Main thread.

#include <QDialog>
#include <QString>
#include <string>

#include "app/TForm1.h"
#include "tools/TPlayList.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace kelvara {

class TfMix : public QDialog, public TPlayListLink {
  Q_OBJECT

public:
  explicit TfMix(TForm1& main, QWidget* parent = nullptr);
  ~TfMix() override;

  // --- TPlayListLink ---
  void ShowPlayList() override;
  void ClosePlayList() override { close(); }
  int CrossOverItem() const override;
  void SetCrossOverItem(int item) override;
  std::string OpenFolder() const override { return openFolder_; }
  void SetOpenFolder(const std::string& folder) override { openFolder_ = folder; }

  // --- handlers ---
  void FormShow();
  void RadioGroup1Click();
  void btnFileClick();
  void btnStartClick();
  void btnStopClick();
  void Button1Click();  // "Clear List"
  void TimerTimer();

  QPushButton *btnFile, *btnStart, *btnStop, *Button1;
  QTreeWidget* PlayListBox;
  QGroupBox* RadioGroup1;
  QButtonGroup* crossOverItems;
  QLabel *lblPosition, *Label3;
  QTimer* Timer;

  TPlayList& Work() { return work_; }

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void BuildControls();
  void ShowCount();

  TForm1& main_;
  TPlayList work_;
  std::string openFolder_;
};

}  // namespace kelvara
