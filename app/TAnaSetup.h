#pragma once
// The window "Spectrum Analyzer Setup ...": how the main window's analyzer and level
// meters look. Every control sets display properties of the main window's widgets and
// nothing else; each change handler writes its control's value to the widgets of its
// row, in this order:
//
//   control         widgets                                        property
//   MMLEDSpinDecay  q_spec, MMLevelInL, MMLevelInR, MMLevelOutL,   Decay
//                   MMLevelOutR
//   DrowFreqScale   the analyzer                                   DrawFreqScale
//   WrawAmpScal     the analyzer                                   DrawAmpScale
//   MMSwitch1       the analyzer (and the LED label LedLab1)       Kind: 0 dots, 2 vertical
//                                                                  lines, 3 bars, 4 peaks;
//                                                                  1 and 5 change nothing
//   MMLEDSpin2      the four level meters above, the level scales  Sensitivy (dB range)
//                   ScaleL and MMLevelScale1 where the main window
//                   has them
//   ckbSpot         the analyzer and the four level meters         SpotSpace
//   ckbPeak         the analyzer                                   NumPeaks
//   ckbInfo         the analyzer                                   DisplayPeak (the text of
//                                                                  the highest bar's frequency)
//   spn_ol          none: the value is only kept and stored
//   sp_10ms         the eight meters MMLevelInL, MMLevelInR,       Point2
//                   MMLevel5, MMLevel6, MMLevelOutL, MMLevelOutR,
//                   MMLevel3, MMLevel4
//   cb_Top          the analyzer and the four level meters         Bar3Color
//   cb_middle       the analyzer and the four level meters         Bar2Color
//   cb_low          the analyzer and the four level meters         Bar1Color
//
// The controls start at their design values; the main window sets them from the
// project files (SetValues), and every value so set reaches the widgets through the
// handlers. The display-mode menu of the main window sets the analyzer's kind itself
// and writes its own text into LedLab1 ("V-LINES" where the switch shows "V LINES");
// it does not move the switch, so a stored project keeps the switch position.
//
// A stay-on-top tool window, created once at start; it is centred on the main window
// each time it is shown. Main thread.

#include <QDialog>
#include <QString>
#include <array>

#include "app/TProjectFile.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kelvara {

class TForm1;
class TMMColorButton;
class TMMLEDLabel;
class TMMLEDSpin;
class TMMSwitch;

class TAnaSetup : public QDialog {
  Q_OBJECT

public:
  // The text of LedLab1 for a switch position; empty for the positions that change
  // nothing (1 and 5).
  static QString SwitchText(int position);

  // main: the window whose widgets the controls act on; it outlives this window.
  explicit TAnaSetup(TForm1& main, QWidget* parent = nullptr);

  // The controls' values as the project files store them.
  TAnaSetupValues Values() const;
  // Sets every control; each value reaches the widgets through its control's handler,
  // also where the control already showed it.
  void SetValues(const TAnaSetupValues& v);

  // --- handlers ---
  void FormCreate();
  void FormShow();
  void MMLEDSpinDecayChange();
  void DrowFreqScaleClick();
  void WrawAmpScalClick();
  void MMSwitch1Change();
  void MMLEDSpin2Change();
  void ckbSpotChange();
  void ckbPeakChange();
  void ckbInfoClick();
  void spn_olChange();
  void sp_10msChange();
  void cb_TopChange();
  void cb_middleChange();
  void cb_lowChange();
  void Button1Click();
  void Timer1Timer();

  // --- controls ---
  TMMLEDSpin* MMLEDSpinDecay;
  QCheckBox* DrowFreqScale;
  QCheckBox* WrawAmpScal;
  TMMSwitch* MMSwitch1;
  TMMLEDLabel* LedLab1;
  TMMLEDSpin* MMLEDSpin2;
  TMMLEDSpin* ckbSpot;
  TMMLEDSpin* ckbPeak;
  QCheckBox* ckbInfo;
  TMMLEDSpin* spn_ol;
  TMMLEDSpin* sp_10ms;
  TMMColorButton* cb_Top;
  TMMColorButton* cb_middle;
  TMMColorButton* cb_low;
  QPushButton* Button1;
  QTimer* Timer1;
  // The captions beside the controls, in the order of the table above.
  QLabel *LabelDecay, *LabelMode, *LabelScaler, *LabelSpacing, *LabelPeaks, *LabelClipping, *LabelPoint;
  QLabel *LabelColors, *LabelTop, *LabelMid, *LabelLow;

  // The six LED spins (decay, level scaler, spacing, peaks, clipping, colour point).
  std::array<TMMLEDSpin*, 6> LedSpins() const;

protected:
  void showEvent(QShowEvent* e) override;

private:
  void BuildControls();
  TMMLEDSpin* MakeSpin(const char* name, int minValue, int maxValue, int value, int digits);

  TForm1& main_;
};

}  // namespace kelvara
