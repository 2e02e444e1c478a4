#pragma once
// The Qt application of the kelvara program, and the ground every window stands on:
//
// - the platform dispatcher's queue (posted messages, synchronize calls of the audio
//   threads) is drained by Qt's event loop: the wake-up hook queues one drain on the
//   main thread, however many messages arrive before it runs;
// - message boxes asked through platform::ShowMessageBox are Qt message boxes, shown
//   on the main thread (a worker's request waits for the answer);
// - the default error report: an exception that escapes an event handler (a menu
//   command, a click, a timer) or a worker thread shows an error box with its text,
//   its detail goes to the log (stderr), and the program goes on.
//
// Main thread: construction, destruction and everything else unless stated.

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace kelvara {

class TKelvaraApp : public QApplication {
  Q_OBJECT

public:
  TKelvaraApp(int& argc, char** argv);
  ~TKelvaraApp() override;

  // Events reach their receivers through here; exceptions stop here (the error report).
  bool notify(QObject* receiver, QEvent* event) override;

  // The error report of an exception that reached no handler: an error box with the
  // text, the detail in the log. Returns the text shown.
  static std::string ReportException(std::exception_ptr e);

  // A log line: "kelvara: <text>" on stderr. Any thread.
  static void Log(const std::string& text);

  // Quit when SIGTERM or SIGINT arrives: the windows are closed as if the user did it
  // (their close handlers run), then the loop ends.
  void QuitOnTerminationSignals();

private:
  void Drain();
  std::function<void()> previousWakeup_;
};

// Text and detail of an exception as the error report shows and logs them.
struct TErrorText {
  std::string Text;
  std::string Detail;
};
TErrorText DescribeException(std::exception_ptr e);

}  // namespace kelvara
