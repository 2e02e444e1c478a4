#pragma once
// Repaints a display control at most once per display frame: requests that arrive
// between two repaints, from the main thread or from audio and timer threads, fold
// into one. Meters and analyzers change with every block of audio; drawing them more
// often than the screen can show them only costs CPU.
//
// Request: any thread. Construction and destruction: main thread, with the widget.

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>

namespace kelvara {

class TRepaintThrottle {
public:
  static constexpr int kFrameMs = 40;

  explicit TRepaintThrottle(QWidget* widget) : widget_(widget), timer_(new QTimer(widget)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kFrameMs);
    QObject::connect(timer_, &QTimer::timeout, widget_, [this] {
      pending_ = false;
      widget_->update();
    });
  }

  void Request() {
    if (pending_.exchange(true)) return;  // a repaint is already on its way
    if (QThread::currentThread() == widget_->thread())
      timer_->start();
    else
      QMetaObject::invokeMethod(timer_, [t = timer_] { t->start(); }, Qt::QueuedConnection);
  }

private:
  QWidget* widget_;
  QTimer* timer_;  // owned by the widget
  std::atomic<bool> pending_{false};
};

}  // namespace kelvara
