#pragma once
// The presets window "Load Equalizer Preset": an editable list of the preset names of
// "Equalizer.cob". Typing or choosing a listed name loads its 31 slider positions at
// once; the main window's LED label follows the text letter by letter, in upper case.
// It saves the sliders under the text and deletes the selected name (its values stay
// in "Equalizer.dat"). Closing stores the selected index as the registry value
// "Presets".
//
// Main thread.

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace kelvara {

class TPresetStore;
class TFaderBank;
class TProgramSettings;

class TFrmLoad : public QDialog {
  Q_OBJECT

public:
  // faders: the main window's sliders; OnPresetText receives the text for the main
  // window's LED label (already in upper case).
  TFrmLoad(TPresetStore& presets, TFaderBank& faders, const TProgramSettings& registry, QWidget* parent = nullptr);

  std::function<void(const QString&)> OnPresetText;

  // Start-up: the list into the combo box (read whole from "Equalizer.cob").
  void LoadList();
  // Start-up: selects entry index (out of range: none) and applies it as a change.
  void SelectIndex(int index);

  // --- handlers ---
  void ComboBox1Change();
  void btnSaveClick();
  void btnDelCombClick();
  void BntCloseClick();
  void FormClose();

  QLabel* Label1;                 // the title on the black panel
  QComboBox* ComboBox1;
  QPushButton* btnSave;
  QPushButton* btnDelComb;
  QPushButton* BntClose;

protected:
  void closeEvent(QCloseEvent* e) override;

private:
  void FillCombo();

  TPresetStore& presets_;
  TFaderBank& faders_;
  const TProgramSettings& registry_;
};

}  // namespace kelvara
