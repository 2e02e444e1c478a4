#pragma once
// The window "Bars preference": chooses the skin of the whole program from the
// fourteen skins shipped in "skins/" below the program folder. Choosing one gives its
// full path to the main window's skin engine (a file that cannot be loaded is ignored
// and the current skin stays) and stores the engine's current skin file as the
// registry value "skin", which the main window reads when it is created at the next
// start. "Okay" gives the analyzer a black background with light scale text and closes
// the window.
//
// A stay-on-top tool window, created once at start, centred when shown. Main thread.

#include <QDialog>
#include <QString>
#include <array>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace kelvara {

class TForm1;

class TfSkins : public QDialog {
  Q_OBJECT

public:
  static constexpr int kSkins = 14;
  // The skin file of each item ("Skin1" .. "Skin14"), relative to the program folder,
  // as stored ("skins\mxskin56.skn"); "Skin12" is the same file as "Skin1".
  static const std::array<const char*, kSkins>& SkinFiles();

  // main: the window whose skin engine, registry and analyzer this window uses.
  // programFolder: where "skins/" lies (the program's folder when empty).
  explicit TfSkins(TForm1& main, QString programFolder = {}, QWidget* parent = nullptr);

  // The full path of an item's skin file below the program folder.
  QString SkinPath(int item) const;
  // The selected item of rg_skin (-1 when none).
  int ItemIndex() const;
  void SetItemIndex(int item);

  // --- handlers ---
  void rg_skinClick();
  void Button2Click();

  // --- controls ---
  QStatusBar* StatusBar1;
  QLabel* StatusText;                    // "Program Skins ", on the status bar
  QGroupBox* rg_skin;                    // " Program Skins "
  std::array<QRadioButton*, kSkins> rg_skinItems{};  // "Skin1" .. "Skin14"
  QPushButton* Button2;                  // "Okay"

protected:
  void showEvent(QShowEvent* e) override;

private:
  TForm1& main_;
  QString programFolder_;
  QButtonGroup* group_;
};

}  // namespace kelvara
