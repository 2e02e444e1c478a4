#pragma once
// The bitmap button: a hi-fi transport key with a drawn glyph (play, pause, stop,
// eject, record, forward, backward, loop, or none).
//
// Down is the latched state the window keeps (the play button stays in while
// playing); it is drawn pressed in. Clicking never changes Down by itself. While the
// mouse holds the button inside it, it is drawn pressed too. OnClick fires when the
// left button is released over the button it was pressed on, and on Space or Return
// when the button has the focus; a disabled button does nothing and shows a faded
// glyph.
//
// Main thread only.

#include "widgets/TMMControl.h"

namespace kelvara {

enum TMMButtonGlyph { bgBlank, bgPlay, bgPause, bgStop, bgEject, bgRecord, bgForward, bgBackward, bgLoop };

class TMMBitmapButton : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor faceColor READ FaceColor WRITE SetFaceColor)
  Q_PROPERTY(QColor glyphColor READ GlyphColor WRITE SetGlyphColor)
  Q_PROPERTY(QColor edgeColor READ EdgeColor WRITE SetEdgeColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)
  Q_PROPERTY(bool down READ Down WRITE SetDown)

public:
  struct State {
    TMMButtonGlyph glyph = bgBlank;
    bool pressed = false;  // Down, or held by the mouse
    bool enabled = true;
    bool focused = false;
  };
  struct Look {
    QColor face{86, 90, 98};
    QColor glyph{226, 232, 238};
    QColor edge{176, 181, 190};
    QColor focus{0, 224, 255};
  };

  explicit TMMBitmapButton(QWidget* parent = nullptr);
  explicit TMMBitmapButton(TMMButtonGlyph glyph, QWidget* parent = nullptr);

  TMMButtonGlyph Glyph() const { return glyph_; }
  void SetGlyph(TMMButtonGlyph v);
  bool Down() const { return down_; }
  void SetDown(bool v);

  KELVARA_COLOR_PROPERTY(FaceColor, SetFaceColor, look_.face)
  KELVARA_COLOR_PROPERTY(GlyphColor, SetGlyphColor, look_.glyph)
  KELVARA_COLOR_PROPERTY(EdgeColor, SetEdgeColor, look_.edge)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // The square the glyph is drawn in, in logical pixels (released position).
  static QRectF GlyphBox(QSize size);

  QSize sizeHint() const override { return QSize(36, 26); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  void SetHeld(bool v);

  TMMButtonGlyph glyph_ = bgBlank;
  bool down_ = false;
  bool tracking_ = false;  // the left button went down on us
  bool held_ = false;      // ... and the pointer is inside
  Look look_;
};

}  // namespace kelvara
