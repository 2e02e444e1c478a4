#pragma once
// What every audio control widget shares: the form's `Tag`, the change and click
// events as the windows' handlers take them, and a cache of the painted picture per
// size, device-pixel ratio and look, so a control that did not change repaints by one
// blit.
//
// Controls paint through a pure function of their state, size, pixel ratio and colours
// (each control's static Render), which tests call directly to check pixels. Colours
// are Q_PROPERTYs of the control classes, so a skin's style sheet reaches them with
// `qproperty-…`.
//
// Main thread only.

#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>
#include <functional>

namespace kelvara {

class TMMControl;
// Sender is the control that raised the event.
using TControlEvent = std::function<void(TMMControl* Sender)>;

class TMMControl : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int tag READ Tag WRITE SetTag)

public:
  explicit TMMControl(QWidget* parent = nullptr) : QWidget(parent) {}

  int Tag() const { return tag_; }
  void SetTag(int v) { tag_ = v; }

  TControlEvent OnChange;  // value changed, by the user or by code
  TControlEvent OnClick;   // clicked with the mouse (or Space/Return when focused)

protected:
  // The control's picture at its current size and pixel ratio; called only when the
  // cache is stale.
  virtual QImage RenderNow(QSize size, qreal dpr) const = 0;
  // Marks the cached picture stale and schedules a repaint.
  void Invalidate() {
    cacheValid_ = false;
    update();
  }
  void FireChange() {
    if (OnChange) OnChange(this);
  }
  void FireClick() {
    if (OnClick) OnClick(this);
  }

  void paintEvent(QPaintEvent*) override {
    const qreal dpr = devicePixelRatioF();
    if (!cacheValid_ || cache_.size() != size() * dpr || cache_.devicePixelRatio() != dpr) {
      cache_ = RenderNow(size(), dpr);
      cacheValid_ = true;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), cache_);
  }
  void resizeEvent(QResizeEvent* e) override {
    cacheValid_ = false;
    QWidget::resizeEvent(e);
  }
  void changeEvent(QEvent* e) override {
    // Style sheets set the colour properties and fonts; enabling changes the look.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange ||
        e->type() == QEvent::PaletteChange)
      Invalidate();
    QWidget::changeEvent(e);
  }
  // A control that takes the keyboard shows it in its picture.
  void focusInEvent(QFocusEvent* e) override {
    Invalidate();
    QWidget::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    Invalidate();
    QWidget::focusOutEvent(e);
  }

private:
  int tag_ = 0;
  QImage cache_;
  bool cacheValid_ = false;
};

// A blank picture of the right device size for a Render function to paint on.
inline QImage BlankPicture(QSize size, qreal dpr, const QColor& fill = Qt::transparent) {
  QImage img((QSizeF(size) * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(fill);
  return img;
}

}  // namespace kelvara

// Properties of a colour role: Q_PROPERTY(QColor ledOnColor READ LedOnColor WRITE
// SetLedOnColor) over a QColor member that invalidates the picture when set.
#define KELVARA_COLOR_PROPERTY(getter, setter, member) \
  QColor getter() const { return member; }               \
  void setter(const QColor& c) {                         \
    if (member == c) return;                             \
    member = c;                                          \
    Invalidate();                                        \
  }
