#pragma once
// The window "Wave to Mp3 file ": "Select Wavfile" asks for a 16-bit PCM WAVE file
// (32000, 44100 or 48000 Hz) and encodes it at the chosen bit rate into an MP3 beside
// it (take1.wav → take1.Mp3, MP3 frames in a RIFF/WAVE container; TWaveToMp3). The
// gauge follows every 500 ms; Cancel ends the encoding early and keeps the shorter
// file, as closing the window does.
//
// The folder of the last file and the bit rate are kept in the registry ("Mp3 Encode",
// "Mp3 Encode BitRate" of "Durnlow\Mp3 Encoder").
//
// Main thread.

#include <QDialog>
#include <QString>

#include "tools/TFileConversions.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kelvara {

class TProgramSettings;

class TfEncode : public QDialog {
  Q_OBJECT

public:
  explicit TfEncode(const TProgramSettings& registry, QWidget* parent = nullptr);
  ~TfEncode() override;

  // --- handlers ---
  void FormShow();
  void btnEncodeClick();
  void btnCancelClick();
  void TimerTimer();
  void Button1Click();  // "Close"

  QProgressBar* Gauge1;
  QComboBox* cbBitRate;
  QLineEdit* edName;
  QLabel *labSource, *labDec;
  QRadioButton *rbPrivat, *rbOriginal;
  QPushButton *btnEncode, *btnCancel, *Button1;
  QTimer* Timer1;

  TWaveToMp3& Work() { return work_; }

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

private:
  void BuildControls();
  void Finished(bool written);

  const TProgramSettings& registry_;
  TWaveToMp3 work_;
  QString initialDir_;
};

}  // namespace kelvara
