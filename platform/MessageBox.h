#pragma once
// The one way engine code tells the user something. The GUI installs a handler that
// shows a real message box; the built-in one writes to stderr; tests install one that
// records what was shown.

#include <exception>
#include <functional>
#include <string>

namespace kelvara::platform {

enum TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation };
enum TMsgDlgButtons { mbOK, mbYesNo, mbOKCancel };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

using TMessageBoxHandler =
    std::function<TModalResult(const std::string& text, const std::string& caption, TMsgDlgType, TMsgDlgButtons)>;

// Any thread; the handler decides where it shows. Returns the answer (the built-in
// handler answers OK, or Yes for a question).
TModalResult ShowMessageBox(const std::string& text, const std::string& caption = "Kelvara",
                            TMsgDlgType type = mtInformation, TMsgDlgButtons buttons = mbOK);

// Installs a handler; returns the previous one. nullptr restores the built-in one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// The application's exception handler: where an exception that escaped a worker
// thread ends. The built-in one shows it as an error message box.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void HandleException(std::exception_ptr e);
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

}  // namespace kelvara::platform
