#pragma once
// The about window "Programm Info": the product name and year, a picture and a
// "Close" button. At start it is the splash screen; "&About Kelvara" shows it again.
// Clicking the window, its picture or "Close" closes it.
//
// Main thread.

#include <QDialog>

class QLabel;
class QPushButton;

namespace kelvara {

class TAboutBox : public QDialog {
  Q_OBJECT

public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Shows the window centred on the screen and paints it at once, before the event
  // loop runs (the splash screen).
  void ShowAndPaint();

  // How often the window was painted (the splash must be painted before the loop runs).
  int PaintCount() const { return paints_; }

  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QPushButton* OKButton;

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void CenterOnScreen();
  int paints_ = 0;
};

// The picture of the about window: 31 equalizer bars over a spectrum, drawn for the
// given logical size and pixel ratio.
QPixmap AboutPicture(QSize size, qreal dpr);

}  // namespace kelvara
