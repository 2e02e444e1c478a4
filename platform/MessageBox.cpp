/*
 * Keeps one message-box handler and one exception handler behind a single mutex. ShowMessageBox
 * and HandleException copy the handler under the lock and call the copy with the lock released, so
 * a handler may show a box or install another handler without deadlocking. With no handler
 * installed, messages go to stderr and exceptions become error message boxes.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace kelvara::platform {
namespace {
// These objects are allocated once and never destroyed, so they stay usable however late during
// process exit they are called.
std::mutex& HandlerLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
TMessageBoxHandler& BoxHandler() {
  static TMessageBoxHandler* h = new TMessageBoxHandler;
  return *h;
}
TExceptionHandler& ExcHandler() {
  static TExceptionHandler* h = new TExceptionHandler;
  return *h;
}
}  // namespace

TModalResult ShowMessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                            TMsgDlgButtons buttons) {
  // This copy is what gets called: holding the lock during the call would block every other
  // caller, and would deadlock if the handler called SetMessageBoxHandler.
  TMessageBoxHandler h;
  {
    std::lock_guard<std::mutex> g(HandlerLock());
    h = BoxHandler();
  }
  if (h) return h(text, caption, type, buttons);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  // The built-in handler cannot ask the user, so it gives the affirmative answer.
  return buttons == mbYesNo ? mrYes : mrOk;
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard<std::mutex> g(HandlerLock());
  // The previous handler is moved out before the new one is stored; it is empty if the built-in
  // handler was in use.
  auto old = std::move(BoxHandler());
  BoxHandler() = std::move(handler);
  return old;
}

void HandleException(std::exception_ptr e) {
  TExceptionHandler h;
  {
    std::lock_guard<std::mutex> g(HandlerLock());
    h = ExcHandler();
  }
  if (h) {
    h(e);
    return;
  }
  try {
    // Rethrowing is the only way to reach the exception's text.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    ShowMessageBox(ex.what(), "Kelvara", mtError, mbOK);
  } catch (...) {
    ShowMessageBox("Unknown error", "Kelvara", mtError, mbOK);
  }
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
  std::lock_guard<std::mutex> g(HandlerLock());
  auto old = std::move(ExcHandler());
  ExcHandler() = std::move(handler);
  return old;
}

}  // namespace kelvara::platform
