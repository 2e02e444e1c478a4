/*
 * Builds the frameless, stay-on-top about window and its picture. AboutPicture paints a black
 * pixmap with 31 bars of stacked segments under a vertical colour gradient, plus a cyan curve. The
 * constructor places that picture in a fixed-size label above the name, subtitle and year labels
 * and a Close button. ShowAndPaint sizes and centres the window, then paints it synchronously, so
 * the splash is visible before the event loop starts; paintEvent counts paints so that can be
 * checked. Left clicks on the window, and any press on the picture through an event filter, close
 * it.
 */
#include "app/TAboutBox.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "widgets/ScreenPlacement.h"

namespace kelvara {

QPixmap AboutPicture(QSize size, qreal dpr) {
  // The pixmap is allocated in device pixels, and the pixel ratio lets the painter work in logical
  // units: 320x120 at ratio 2 gives a 640x240 pixmap drawn with 320x120 coordinates.
  QPixmap pm((QSizeF(size) * dpr).toSize());
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::black);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const int bands = 31;
  const qreal w = size.width(), h = size.height();
  const qreal slot = w / bands;
  // The gradient runs from the bottom (y = h) to the top, so low segments are green and the
  // tallest bars turn yellow, then red.
  QLinearGradient g(0, h, 0, 0);
  g.setColorAt(0.0, QColor(0, 140, 60));
  g.setColorAt(0.6, QColor(40, 230, 90));
  g.setColorAt(0.85, QColor(250, 220, 40));
  g.setColorAt(1.0, QColor(255, 60, 40));
  for (int k = 0; k < bands; ++k) {
    // A gentle "smile" curve with a ripple: what an equalized spectrum looks like.
    const qreal x = (k + 0.5) / bands;
    // x is the band's centre in 0..1. The parabola is 0 in the middle and near 1 at the edges, and
    // the sine adds a ripple of up to 0.12. For k = 0: x ≈ 0.016, 0.35 + 0.35 × 0.937 + 0 ≈ 0.678,
    // so on a 120 px picture the bar's top is near y = 38.6.
    const qreal level = 0.35 + 0.35 * std::pow(2 * x - 1, 2) + 0.12 * std::sin(k * 1.3);
    // The clamp keeps every bar between 8% and 95% of the height, whatever the ripple adds.
    const qreal top = h * (1 - std::clamp(level, 0.08, 0.95));
    // Segments are 3 px tall on a 4 px pitch, stacked upward from the bottom, with a 1 px gap on
    // each side of the slot.
    for (qreal y = h - 3; y > top; y -= 4) p.fillRect(QRectF(k * slot + 1, y, slot - 2, 3), QBrush(g));
  }
  p.setPen(QPen(QColor(0, 255, 255, 200), 1.5));
  QPainterPath curve;
  for (int i = 0; i <= 200; ++i) {
    const qreal x = i / 200.0;
    // y grows downward, so the curve sits at 0.30h at both edges and sinks to 0.55h in the middle:
    // the same smile as the bars.
    const qreal y = h * (0.55 - 0.25 * std::pow(2 * x - 1, 2));
    i == 0 ? curve.moveTo(x * w, y) : curve.lineTo(x * w, y);
  }
  p.drawPath(curve);
  return pm;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("Programm Info"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setModal(false);

  ProgramIcon = new QLabel(this);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setFixedSize(320, 120);
  // The picture is drawn for the label's fixed 320x120 size at the application's pixel ratio, so
  // it stays sharp on high-density screens.
  ProgramIcon->setPixmap(AboutPicture(ProgramIcon->size(), qApp->devicePixelRatio()));
  // The filter routes presses on the picture to eventFilter, which closes the window.
  ProgramIcon->installEventFilter(this);

  ProductName = new QLabel(QStringLiteral("Kelvara 2010"), this);
  ProductName->setObjectName(QStringLiteral("ProductName"));
  ProductName->setAlignment(Qt::AlignCenter);
  QFont big = ProductName->font();
  big.setPointSizeF(big.pointSizeF() * 2.2);
  big.setBold(true);
  ProductName->setFont(big);

  Version = new QLabel(QStringLiteral("31-band graphic equalizer and spectrum analyzer"), this);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setAlignment(Qt::AlignCenter);

  Copyright = new QLabel(QStringLiteral("2010"), this);
  Copyright->setObjectName(QStringLiteral("Copyright"));
  Copyright->setAlignment(Qt::AlignCenter);

  OKButton = new QPushButton(QStringLiteral("Close"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  // close() is used rather than accept(), since the window is modeless and serves both as splash
  // and as about box.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::close);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(18, 18, 18, 14);
  box->setSpacing(8);
  box->addWidget(ProgramIcon, 0, Qt::AlignHCenter);
  box->addWidget(ProductName);
  box->addWidget(Version);
  box->addWidget(Copyright);
  box->addSpacing(4);
  box->addWidget(OKButton, 0, Qt::AlignHCenter);
}

void TAboutBox::CenterOnScreen() {
  adjustSize();
  MoveToScreenCentre(*this);
}

void TAboutBox::ShowAndPaint() {
  CenterOnScreen();
  show();
  // repaint() paints at once, without waiting for the event loop. The processEvents call handles
  // pending non-input events but leaves clicks and keys queued until the loop runs.
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TAboutBox::paintEvent(QPaintEvent* e) {
  ++paints_;
  QDialog::paintEvent(e);
}

void TAboutBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) close();
  // The press still reaches QDialog after close().
  QDialog::mousePressEvent(e);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ProgramIcon && e->type() == QEvent::MouseButtonPress) {
    close();
    // Returning true consumes the press, so the label never sees it.
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace kelvara
