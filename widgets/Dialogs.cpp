/*
 * Routes every file, folder, colour and modal-dialog request through one static Script. Each
 * function first records its options as the last asked. It then takes the next queued answer of
 * its kind, and only when none is queued does it open the real Qt dialog. Open and save file
 * requests share one queue. Empty results from Qt's dialogs become std::nullopt, so a caller sees
 * Cancel the same way from both sources.
 */
#include "widgets/Dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <deque>
#include <stdexcept>

namespace kelvara::dialogs {

namespace {

// One queue of test answers per kind, where a queued nullopt means Cancel. required turns an empty
// queue into an error, and last holds the options of the most recent request.
struct Script {
  std::deque<std::optional<QString>> files, folders;
  std::deque<std::optional<QStringList>> fileLists;
  std::deque<std::optional<QColor>> colors;
  std::deque<TModalAction> modals;
  bool required = false;
  TFileDialogOptions last;
};

Script& S() {
  // A function-local static, built on first use and shared by every function here.
  static Script s;
  return s;
}

template <typename T>
bool TakeScripted(std::deque<std::optional<T>>& queue, std::optional<T>& answer, const char* kind) {
  if (!queue.empty()) {
    // The answer is copied out and popped, so each queued answer serves exactly one dialog, in
    // first-in, first-out order.
    answer = queue.front();
    queue.pop_front();
    return true;
  }
  // Throwing here replaces opening a real dialog whose modal loop would block a test.
  if (S().required) throw std::logic_error(std::string("no scripted answer for a ") + kind + " dialog");
  return false;
}

std::optional<QString> NonEmpty(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogOptions& o) {
  S().last = o;
  std::optional<QString> answer;
  if (TakeScripted(S().files, answer, "file")) return answer;
  return NonEmpty(QFileDialog::getOpenFileName(parent, o.Title, o.InitialDir, o.Filter));
}

std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogOptions& o) {
  S().last = o;
  std::optional<QString> answer;
  // Draws from the same files queue as OpenFileName, so a test must queue open and save answers in
  // the order the code asks.
  if (TakeScripted(S().files, answer, "file")) return answer;
  QFileDialog d(parent, o.Title, o.InitialDir, o.Filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setDefaultSuffix(o.DefaultSuffix);
  // With ConfirmOverwrite false, an existing file is accepted without the dialog asking first.
  if (!o.ConfirmOverwrite) d.setOption(QFileDialog::DontConfirmOverwrite);
  // Both a rejected dialog and an accepted one with no selection count as Cancel.
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  return NonEmpty(d.selectedFiles().front());
}

std::optional<QStringList> OpenFileNames(QWidget* parent, const TFileDialogOptions& o) {
  S().last = o;
  std::optional<QStringList> answer;
  if (TakeScripted(S().fileLists, answer, "files")) return answer;
  const QStringList chosen = QFileDialog::getOpenFileNames(parent, o.Title, o.InitialDir, o.Filter);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> Folder(QWidget* parent, const QString& title, const QString& initialDir) {
  // Folder and colour requests record their title (and folder) with every other field empty and
  // ConfirmOverwrite false, so LastAsked reflects them too.
  S().last = TFileDialogOptions{title, initialDir, {}, {}, false};
  std::optional<QString> answer;
  if (TakeScripted(S().folders, answer, "folder")) return answer;
  return NonEmpty(QFileDialog::getExistingDirectory(parent, title, initialDir));
}

std::optional<QColor> Color(QWidget* parent, const QColor& initial, const QString& title) {
  S().last = TFileDialogOptions{title, {}, {}, {}, false};
  std::optional<QColor> answer;
  if (TakeScripted(S().colors, answer, "colour")) return answer;
  const QColor c = QColorDialog::getColor(initial, parent, title);
  // QColorDialog::getColor returns an invalid colour when the user cancels.
  if (!c.isValid()) return std::nullopt;
  return c;
}

int ShowModalDialog(QDialog& dialog) {
  if (!S().modals.empty()) {
    const TModalAction action = std::move(S().modals.front());
    S().modals.pop_front();
    // Presetting Rejected means an action that neither accepts nor rejects, or the final reject
    // below, yields Rejected; only an accept inside the action gives Accepted.
    dialog.setResult(QDialog::Rejected);
    dialog.setModal(true);
    // show() returns at once, unlike exec(), so the action can work the dialog's controls.
    dialog.show();
    if (action) action(dialog);
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
  }
  if (S().required) throw std::logic_error("no scripted action for a modal dialog");
  return dialog.exec();
}

void SetNextFileName(std::optional<QString> answer) { S().files.push_back(std::move(answer)); }
void SetNextFileNames(std::optional<QStringList> answer) { S().fileLists.push_back(std::move(answer)); }
void SetNextFolder(std::optional<QString> answer) { S().folders.push_back(std::move(answer)); }
void SetNextColor(std::optional<QColor> answer) { S().colors.push_back(answer); }
void SetNextModalAction(TModalAction action) { S().modals.push_back(std::move(action)); }
void RequireScriptedAnswers(bool on) { S().required = on; }
TFileDialogOptions LastAsked() { return S().last; }

// The required flag and the last-asked options are left as they are.
void ClearScriptedAnswers() {
  S().files.clear();
  S().fileLists.clear();
  S().folders.clear();
  S().colors.clear();
  S().modals.clear();
}

}  // namespace kelvara::dialogs
