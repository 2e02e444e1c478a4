#pragma once
// The one seam through which windows ask the user for a file, a folder or a colour,
// and through which they show their own modal dialogs. The program shows Qt's
// dialogs; tests queue the answers beforehand (SetNextFileName, SetNextFolder,
// SetNextColor, SetNextModalAction), so no modal loop ever runs under a test. An
// empty queued answer stands for Cancel.
//
// Main thread only.

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace kelvara::dialogs {

struct TFileDialogOptions {
  QString Title;
  QString InitialDir;
  QString Filter;            // Qt form: "Equalizer Project File (*.prj)"
  QString DefaultSuffix;     // without the dot: "prj"
  bool ConfirmOverwrite = true;  // save dialogs only
};

// The chosen file, or nothing when the user cancelled.
std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogOptions& o);
std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogOptions& o);
// Several existing files at once, in the order the dialog gives them.
std::optional<QStringList> OpenFileNames(QWidget* parent, const TFileDialogOptions& o);
std::optional<QString> Folder(QWidget* parent, const QString& title, const QString& initialDir);
std::optional<QColor> Color(QWidget* parent, const QColor& initial, const QString& title = QString());
// Shows one of the program's own dialogs modally and returns its result
// (QDialog::Accepted or QDialog::Rejected), as QDialog::exec does.
int ShowModalDialog(QDialog& dialog);

// --- test answers ---------------------------------------------------------------
// Each call queues one answer for the next dialog of that kind; std::nullopt answers
// Cancel. With answers queued no real dialog is shown; with none queued while
// answers are required (RequireScriptedAnswers), a dialog raises std::logic_error
// instead of blocking a test.
void SetNextFileName(std::optional<QString> answer);
void SetNextFileNames(std::optional<QStringList> answer);
void SetNextFolder(std::optional<QString> answer);
void SetNextColor(std::optional<QColor> answer);
// The next ShowModalDialog shows the dialog without a modal loop, runs the action on
// it (clicking its controls as a user would) and returns the dialog's result; a dialog
// the action left open is rejected.
using TModalAction = std::function<void(QDialog& dialog)>;
void SetNextModalAction(TModalAction action);
void RequireScriptedAnswers(bool on);
// What the last dialog of any kind was asked with (title and initial folder).
TFileDialogOptions LastAsked();
// Drops every queued answer (between tests).
void ClearScriptedAnswers();

}  // namespace kelvara::dialogs
