#pragma once
// The panel fill: the background of a group of controls, filled solid, with a
// vertical gradient (fillColor at the top to fillColor2 at the bottom) or with a
// brushed-metal pattern of fine horizontal streaks between the two colours, framed
// by a thin edge. An optional Caption is printed small at its top left in
// captionColor.
//
// A click on the panel (pressed and released inside with the left button) fires
// OnClick.
//
// Main thread only.

#include <QFont>
#include <QString>

#include "widgets/TMMControl.h"

namespace kelvara {

enum TMMPanelFill { pfSolid, pfGradient, pfPattern };

class TMMPanel : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor fillColor READ FillColor WRITE SetFillColor)
  Q_PROPERTY(QColor fillColor2 READ FillColor2 WRITE SetFillColor2)
  Q_PROPERTY(QColor edgeColor READ EdgeColor WRITE SetEdgeColor)
  Q_PROPERTY(QColor captionColor READ CaptionColor WRITE SetCaptionColor)
  Q_PROPERTY(QString caption READ Caption WRITE SetCaption)

public:
  struct State {
    TMMPanelFill fill = pfGradient;
    QString caption;
  };
  struct Look {
    QColor fillColor{34, 36, 40};
    QColor fillColor2{6, 6, 8};
    QColor edgeColor{70, 74, 82};
    QColor captionColor{176, 181, 190};
    QFont font;
  };

  explicit TMMPanel(QWidget* parent = nullptr);

  TMMPanelFill Fill() const { return fill_; }
  void SetFill(TMMPanelFill v);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& v);

  KELVARA_COLOR_PROPERTY(FillColor, SetFillColor, look_.fillColor)
  KELVARA_COLOR_PROPERTY(FillColor2, SetFillColor2, look_.fillColor2)
  KELVARA_COLOR_PROPERTY(EdgeColor, SetEdgeColor, look_.edgeColor)
  KELVARA_COLOR_PROPERTY(CaptionColor, SetCaptionColor, look_.captionColor)

  State CurrentState() const { return State{fill_, caption_}; }
  Look CurrentLook() const;

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Where the caption is printed, in logical pixels (empty without one).
  static QRectF CaptionRect(const State& s, QSize size, const Look& look);

  QSize sizeHint() const override { return QSize(160, 80); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, CurrentLook()); }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  TMMPanelFill fill_ = pfGradient;
  QString caption_;
  Look look_;
  bool pressed_ = false;
};

}  // namespace kelvara
