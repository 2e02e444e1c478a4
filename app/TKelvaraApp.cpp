/*
 * A Qt application that connects the platform layer to Qt. The constructor installs three hooks: a
 * wake-up hook that queues a drain of the dispatcher's queue, a message-box handler that shows a
 * QMessageBox on the main thread, and an exception handler that reports on the main thread. notify
 * catches exceptions from event handlers and reports them with ReportException. Termination
 * signals use a pipe: the signal handler only writes a byte, and a socket notifier on the main
 * thread closes the windows and quits. The destructor removes the hooks again.
 */
#include "app/TKelvaraApp.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/MMErrors.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace kelvara {

namespace {

// True from the moment a Drain is queued until that Drain starts; it is atomic because the wake-up
// hook may be called from any thread.
std::atomic<bool> drainQueued{false};
// The read and write ends of the signal pipe; -1 until QuitOnTerminationSignals creates it, which
// also marks that setup as done.
int signalPipe[2] = {-1, -1};

// This runs in signal context, so it does nothing but write(), which is async-signal-safe; the
// byte's value is unused, and only its arrival wakes the notifier.
void OnTerminationSignal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Any other type, mtInformation included, gets the information icon.
QMessageBox::Icon IconOf(platform::TMsgDlgType t) {
  switch (t) {
    case platform::mtWarning: return QMessageBox::Warning;
    case platform::mtError: return QMessageBox::Critical;
    case platform::mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::Information;
  }
}

// The system's texts use a carriage return alone as a line break.
QString BoxText(const std::string& text) {
  // Pairs are replaced before lone carriage returns: "a\r\nb" becomes "a\nb", while the other
  // order would give "a\n\nb".
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  s.replace(QChar('\r'), QChar('\n'));
  return s;
}

platform::TModalResult ShowQtBox(const std::string& text, const std::string& caption, platform::TMsgDlgType type,
                                 platform::TMsgDlgButtons buttons) {
  // show captures result by reference, so result holds the answer only after show has run, on the
  // main thread or through RunOnMainThread.
  platform::TModalResult result = platform::mrOk;
  auto show = [&] {
    // The active window, if there is one, is the parent, so the box is shown over it.
    QMessageBox box(IconOf(type), QString::fromStdString(caption), BoxText(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    switch (buttons) {
      case platform::mbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      case platform::mbOKCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      default:
        box.setStandardButtons(QMessageBox::Ok);
    }
    // exec returns the clicked standard button; anything other than Yes, No or Cancel counts as
    // OK.
    switch (box.exec()) {
      case QMessageBox::Yes: result = platform::mrYes; break;
      case QMessageBox::No: result = platform::mrNo; break;
      case QMessageBox::Cancel: result = platform::mrCancel; break;
      default: result = platform::mrOk;
    }
  };
  if (platform::IsMainThread())
    show();
  else
    platform::RunOnMainThread(show);
  return result;
}

}  // namespace

TErrorText DescribeException(std::exception_ptr e) {
  try {
    // The EMMError clause is first, so an EMMError keeps its Detail; a plain
    // std::runtime_error("x") gives {"x", ""}.
    std::rethrow_exception(e);
  } catch (const EMMError& ex) {
    return {ex.what(), ex.Detail()};
  } catch (const std::exception& ex) {
    return {ex.what(), {}};
  } catch (...) {
    return {"Unknown error", {}};
  }
}

TKelvaraApp::TKelvaraApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Kelvara"));
  setApplicationDisplayName(QStringLiteral("Kelvara 2010"));
  platform::SetWakeupHook([this] {
    // One drain in the queue at a time: it runs everything that came before it.
    if (!drainQueued.exchange(true)) QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
  });
  platform::SetMessageBoxHandler(ShowQtBox);
  platform::SetExceptionHandler([](std::exception_ptr e) {
    // A worker's exception is posted to the main thread; capturing the exception_ptr by value
    // keeps the exception alive until it is reported.
    if (platform::IsMainThread())
      ReportException(e);
    else
      platform::PostToMainThread([e] { ReportException(e); });
  });
  // Whatever was queued before the hook existed.
  QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

TKelvaraApp::~TKelvaraApp() {
  // Clearing the hooks keeps the platform layer from calling into the application after it is
  // gone.
  platform::SetWakeupHook(nullptr);
  platform::SetExceptionHandler(nullptr);
  platform::SetMessageBoxHandler(nullptr);
}

void TKelvaraApp::Drain() {
  // The flag is cleared before processing, so a message that arrives during ProcessMessages queues
  // a new drain instead of waiting.
  drainQueued = false;
  try {
    platform::ProcessMessages();
  } catch (...) {
    ReportException(std::current_exception());
  }
}

bool TKelvaraApp::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
    // Returning true marks the event as handled, and the event loop goes on.
    return true;
  }
}

std::string TKelvaraApp::ReportException(std::exception_ptr e) {
  const TErrorText t = DescribeException(e);
  // The detail goes only to the log: Text "Device busy" with Detail "code 4" logs "error: Device
  // busy (code 4)" and shows only "Device busy".
  Log(t.Detail.empty() ? "error: " + t.Text : "error: " + t.Text + " (" + t.Detail + ")");
  platform::ShowMessageBox(t.Text, "Kelvara 2010", platform::mtError, platform::mbOK);
  return t.Text;
}

void TKelvaraApp::Log(const std::string& text) { std::fprintf(stderr, "kelvara: %s\n", text.c_str()); }

void TKelvaraApp::QuitOnTerminationSignals() {
  // A second call does nothing.
  if (signalPipe[0] >= 0) return;
  // O_NONBLOCK keeps the handler's write from blocking and ends the read loop below once the pipe
  // is empty; O_CLOEXEC keeps the pipe out of child processes.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [] {
    char c;
    // Reading every byte turns several quick signals into one quit and leaves nothing to fire the
    // notifier again.
    while (::read(signalPipe[0], &c, 1) > 0) {
    }
    Log("quitting on request");
    // Closing the windows first runs their close handlers, such as saving the preset index, before
    // the loop ends.
    closeAllWindows();
    quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace kelvara
