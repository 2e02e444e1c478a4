#pragma once
// The window "MP3 To Wave file": "Select Mp3 file" asks for the source (an MP3, a WAVE
// file or anything else the audio file source reads), then for the WAVE file to write,
// and converts it offline (TMp3ToWave) while the gauge follows the source's position.
// The button stays disabled while a conversion runs; the conversion goes on when the
// window is closed, and ends with the program.
//
// Main thread.

#include <QDialog>
#include <QString>
#include <optional>

#include "tools/TFileConversions.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvara {

class TfConvert : public QDialog {
  Q_OBJECT

public:
  explicit TfConvert(QWidget* parent = nullptr);
  ~TfConvert() override;

  // --- handlers ---
  void btnConvertClick();
  void Button1Click();  // "Close"

  QProgressBar* Gauge1;
  QLabel *labSource, *labDec;
  QPushButton *btnConvert, *Button1;

  TMp3ToWave& Work() { return work_; }

private:
  void BuildControls();
  std::optional<QString> AskFileName();

  TMp3ToWave work_;
  QString lastFile_;
};

}  // namespace kelvara
