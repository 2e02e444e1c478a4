#pragma once
// The colour button: shows its Color as a swatch (and its text, if any, beside it)
// and, when clicked, a menu of named colours — the sixteen standard ones, money
// green, sky blue, cream and medium grey — with the current one checked, and
// "&Other..." for the colour dialog (asked through dialogs::Color). Choosing a colour,
// or setting one by code, fires OnChange once when the colour actually changes.
// The tool tip names the colour.
//
// Its look is the tool button's: a skin styles it with a style sheet. Without one it
// is a dark graphite button with light text.
//
// Main thread only.

#include <QColor>
#include <QToolButton>
#include <array>
#include <functional>

#include "widgets/MMColors.h"

class QActionGroup;
class QMenu;

namespace kelvara {

// Further named colours of the menu, as TColor (0x00BBGGRR).
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

class TMMColorButton;
using TMMColorButtonEvent = std::function<void(TMMColorButton* Sender)>;

class TMMColorButton : public QToolButton {
  Q_OBJECT
  Q_PROPERTY(QColor color READ Color WRITE SetColor)
  Q_PROPERTY(int tag READ Tag WRITE SetTag)

public:
  struct TNamedColor {
    const char* Name;  // as the menu shows it
    TColor Value;
  };
  static constexpr int kNamedColors = 20;

  struct State {
    QColor color;
    bool enabled = true;
  };
  struct Look {
    QColor edge{12, 12, 14};  // the swatch's frame
  };

  explicit TMMColorButton(QWidget* parent = nullptr);

  QColor Color() const { return color_; }
  // Opaque colours only (alpha is dropped); an invalid colour is ignored.
  void SetColor(const QColor& c);
  TColor ColorValue() const { return FromQColor(color_); }
  void SetColorValue(TColor c) { SetColor(ToQColor(c)); }

  int Tag() const { return tag_; }
  void SetTag(int v) { tag_ = v; }

  // The title of the colour dialog ("&Other...").
  QString DialogTitle() const { return dialogTitle_; }
  void SetDialogTitle(const QString& v) { dialogTitle_ = v; }

  TMMColorButtonEvent OnChange;

  static const std::array<TNamedColor, kNamedColors>& NamedColors();
  // The menu name of a colour, or "#rrggbb" when it has none.
  static QString ColorName(const QColor& c);

  // The swatch shown on the button and in the menu.
  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);

  // Shows the colour dialog and takes its answer, as "&Other..." does.
  void ChooseOther();

protected:
  void changeEvent(QEvent* e) override;

private:
  void UpdateSwatch();
  QIcon Swatch(const QColor& c, QSize size) const;

  QColor color_{Qt::black};
  int tag_ = 0;
  QString dialogTitle_;
  QMenu* menu_ = nullptr;
  QActionGroup* group_ = nullptr;
  Look look_;
};

}  // namespace kelvara
