#pragma once
// The introduction window "Step by step ": seven hints for a first session and what
// is new in this version. The main window shows it once, 1.5 s after start-up.
//
// Main thread.

#include <QDialog>

class QLabel;
class QPushButton;

namespace kelvara {

class TForm2 : public QDialog {
  Q_OBJECT

public:
  explicit TForm2(QWidget* parent = nullptr);

  // Shows the window centred on the screen.
  void ShowCentered();

  QLabel* Label1;                 // the heading
  QLabel *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;  // hints 1..7
  QLabel* Label9;                 // "New"
  QLabel *Label10, *Label11, *Label12;
  QPushButton* Button1;           // "Close"
};

}  // namespace kelvara
