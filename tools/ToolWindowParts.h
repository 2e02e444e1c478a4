#pragma once
// The parts the small file-tool windows share: a gauge, labels that show a file's name
// shortened to their width (the whole path as the tip), push buttons, and the layout
// of a grid of fields above a row of buttons on the right.
//
// Main thread.

#include <QString>
#include <functional>
#include <initializer_list>

class QDialog;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kelvara::tools {

// The width a file name label and the gauge take at least.
constexpr int kNameWidth = 300;

QProgressBar* MakeGauge(QWidget* parent, const char* name = "Gauge1");
QLabel* MakeFileLabel(QWidget* parent, const char* name);
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption);
// Runs handler on each click; an error it raises is shown to the user by the
// application's error handler (it must not unwind through Qt's event delivery).
void OnClick(QPushButton* button, std::function<void()> handler);
// The file's name without its folder and then suffix, shortened in its middle when
// too long.
void ShowFileName(QLabel* label, const QString& path, const QString& suffix = QString());
// The fields above, the buttons below on the right.
void LayOut(QDialog* dialog, QGridLayout* fields, std::initializer_list<QPushButton*> buttons);

}  // namespace kelvara::tools
