/*
 * Shows the colour as a swatch icon on a tool button whose click pops up a menu of the named
 * colours plus "&Other..." for the colour dialog. SetColor is the one path by which the colour
 * changes: it reduces the colour to an opaque TColor, stores it, refreshes the swatch and fires
 * OnChange. UpdateSwatch redraws the icon and tool tip and checks the menu entry whose stored
 * value equals the colour, so the check mark follows the colour whether it came from the menu, the
 * dialog or code. Icons are painted by the static Render.
 */
#include "widgets/TMMColorButton.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>

#include "widgets/Dialogs.h"
#include "widgets/TMMControl.h"

namespace kelvara {

namespace {

// The array's order is the menu's order, and ColorName returns the first entry whose value
// matches.
constexpr std::array<TMMColorButton::TNamedColor, TMMColorButton::kNamedColors> kNamed = {{
    {"Black", clBlack},
    {"Maroon", clMaroon},
    {"Green", clGreen},
    {"Olive", clOlive},
    {"Navy", clNavy},
    {"Purple", clPurple},
    {"Teal", clTeal},
    {"Gray", clGray},
    {"Silver", clSilver},
    {"Red", clRed},
    {"Lime", clLime},
    {"Yellow", clYellow},
    {"Blue", clBlue},
    {"Fuchsia", clFuchsia},
    {"Aqua", clAqua},
    {"White", clWhite},
    {"Money Green", clMoneyGreen},
    {"Sky Blue", clSkyBlue},
    {"Cream", clCream},
    {"Medium Gray", clMedGray},
}};

}  // namespace

const std::array<TMMColorButton::TNamedColor, TMMColorButton::kNamedColors>& TMMColorButton::NamedColors() { return kNamed; }

QString TMMColorButton::ColorName(const QColor& c) {
  // The comparison is on TColor, so alpha is ignored; a colour with no entry falls back to
  // QColor's "#rrggbb" name.
  const TColor v = FromQColor(c);
  for (const TNamedColor& n : kNamed)
    if (n.Value == v) return QString::fromLatin1(n.Name);
  return c.name();
}

TMMColorButton::TMMColorButton(QWidget* parent) : QToolButton(parent) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Swatch uses iconSize() as its size, so this also sets the size of the picture on the button.
  setIconSize(QSize(28, 14));
  setFocusPolicy(Qt::StrongFocus);
  // The black look until a skin's style sheet says otherwise.
  QPalette pal = palette();
  pal.setColor(QPalette::Button, QColor(58, 61, 67));
  pal.setColor(QPalette::ButtonText, QColor(218, 222, 228));
  setPalette(pal);

  menu_ = new QMenu(this);
  group_ = new QActionGroup(menu_);
  // ExclusiveOptional lets every entry be unchecked, which UpdateSwatch needs when the colour is
  // not a named one.
  group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const TNamedColor& n : kNamed) {
    QAction* a = menu_->addAction(Swatch(ToQColor(n.Value), QSize(20, 12)), QString::fromLatin1(n.Name));
    a->setCheckable(true);
    // The TColor kept here is what UpdateSwatch compares to find the entry to check.
    a->setData(static_cast<uint>(n.Value));
    group_->addAction(a);
    const TColor value = n.Value;
    connect(a, &QAction::triggered, this, [this, value] {
      SetColor(ToQColor(value));
      UpdateSwatch();  // choosing the checked entry again must not leave it unchecked
    });
  }
  menu_->addSeparator();
  QAction* other = menu_->addAction(QStringLiteral("&Other..."));
  connect(other, &QAction::triggered, this, &TMMColorButton::ChooseOther);
  // Together with InstantPopup, any click on the button opens the menu.
  setMenu(menu_);
  UpdateSwatch();
}

void TMMColorButton::SetColor(const QColor& c) {
  if (!c.isValid()) return;
  // The round trip through TColor drops alpha, and the comparison after it means a colour that
  // differs from the current one only in alpha does not fire OnChange.
  const QColor rgb = ToQColor(FromQColor(c));
  if (rgb == color_) return;
  color_ = rgb;
  UpdateSwatch();
  if (OnChange) OnChange(this);
}

void TMMColorButton::ChooseOther() {
  if (const auto c = dialogs::Color(this, color_, dialogTitle_)) SetColor(*c);
  else UpdateSwatch();  // the named entry stays checked as it was
}

void TMMColorButton::UpdateSwatch() {
  setIcon(Swatch(color_, iconSize()));
  setToolTip(ColorName(color_));
  const TColor v = FromQColor(color_);
  // Sets every entry, so at most one stays checked: the one equal to the colour, or none.
  for (QAction* a : group_->actions()) a->setChecked(a->data().toUInt() == v);
}

QIcon TMMColorButton::Swatch(const QColor& c, QSize size) const {
  QIcon icon;
  // Painted at ratios 1 and 2 so the icon stays sharp on high-density screens; the same image goes
  // to every mode because Render already greys it for a disabled button.
  for (qreal dpr : {1.0, 2.0}) {
    const QImage img = Render(State{c, isEnabled()}, size, dpr, look_);
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
      icon.addPixmap(QPixmap::fromImage(img), mode);
  }
  return icon;
}

void TMMColorButton::changeEvent(QEvent* e) {
  // Swatch bakes isEnabled() into the picture, so the icon must be rebuilt when the enabled state
  // flips.
  if (e->type() == QEvent::EnabledChange) UpdateSwatch();
  QToolButton::changeEvent(e);
}

QImage TMMColorButton::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = s.color.isValid() ? s.color : QColor(Qt::black);
  if (!s.enabled) {
    // Each channel moves two thirds of the way to its grey level at alpha 150; for red (255, 0,
    // 0), qGray gives 87 and the fill becomes (143, 58, 58, 150).
    const int grey = qGray(fill.rgb());
    fill = QColor((fill.red() + 2 * grey) / 3, (fill.green() + 2 * grey) / 3, (fill.blue() + 2 * grey) / 3, 150);
  }
  // Inset by half a pixel so that the 1-pixel frame covers whole pixels at ratio 1.
  const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
  // A quarter of the shorter side, at most 2.5; a 28 x 14 swatch gets min(2.5, 3.5) = 2.5.
  const qreal radius = std::min(2.5, std::min(size.width(), size.height()) / 4.0);
  p.setPen(QPen(look.edge, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
  // A faint light edge inside, so that black still reads as a swatch on a dark face.
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius * 0.6, radius * 0.6);
  return img;
}

}  // namespace kelvara
