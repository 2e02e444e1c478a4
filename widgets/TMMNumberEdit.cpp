/*
 * Provides a QLineEdit for integers in a range. A validator checks each edit against the edit's
 * current MinValue and MaxValue. Its fixup clamps a parsed number when editing ends. Keys and the
 * wheel step the value through Step, which reads Value, clamps and writes back through SetValue.
 */
#include "widgets/TMMNumberEdit.h"

#include <QKeyEvent>
#include <QValidator>
#include <QWheelEvent>
#include <algorithm>

namespace kelvara {

namespace {

int DigitCount(long long v) {
  int n = 1;
  // Counts the digits of the magnitude: 0 gives 1, -120 gives 3.
  for (v = v < 0 ? -v : v; v >= 10; v /= 10) ++n;
  return n;
}

// Accepts what is, or can still become by typing on, a whole number in the range;
// an empty field is allowed (it reads as the minimum).
class TIntegerValidator : public QValidator {
public:
  TIntegerValidator(const TMMNumberEdit* edit, QObject* parent) : QValidator(parent), edit_(edit) {}

  State validate(QString& input, int&) const override {
    const long long lo = edit_->MinValue(), hi = edit_->MaxValue();
    if (input.isEmpty()) return Intermediate;
    const bool negative = input.startsWith('-');
    if (negative && lo >= 0) return Invalid;
    if (input == "-") return Intermediate;
    const QStringView digits = QStringView(input).mid(negative ? 1 : 0);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= '0' && c <= '9'; })) return Invalid;
    // No more digits than the end of the range on that side has.
    const int room = DigitCount(negative ? std::min(lo, -1LL) : std::max(hi, 0LL));
    if (digits.size() > room) return Invalid;
    const long long v = input.toLongLong();
    if (v >= lo && v <= hi) return Acceptable;
    // Beyond the far end with as many digits as it has: typing on cannot help.
    if ((v > hi && v >= 0 && digits.size() >= DigitCount(hi)) || (v < lo && v < 0 && digits.size() >= DigitCount(lo)))
      return Invalid;
    return Intermediate;
  }

  void fixup(QString& input) const override {
    bool ok = false;
    const long long v = input.toLongLong(&ok);
    // Text that does not parse, such as an empty field or "-", is left as it is.
    if (ok) input = QString::number(std::clamp<long long>(v, edit_->MinValue(), edit_->MaxValue()));
  }

private:
  const TMMNumberEdit* edit_;
};

}  // namespace

TMMNumberEdit::TMMNumberEdit(QWidget* parent) : QLineEdit(parent) {
  setValidator(new TIntegerValidator(this, this));
  setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  setText(QStringLiteral("0"));
  // textChanged also fires on setText, so changes by code reach OnChange. SetValue skips setText
  // when the text is unchanged, so no extra event fires.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange(this);
  });
}

int TMMNumberEdit::Value() const {
  bool ok = false;
  const int v = text().trimmed().toInt(&ok, 10);
  return ok ? v : min_;
}

void TMMNumberEdit::SetValue(int v) {
  const QString t = QString::number(std::clamp(v, min_, max_));
  if (t != text()) setText(t);
}

void TMMNumberEdit::SetMinValue(int v) { SetRange(v, std::max(v, max_)); }

void TMMNumberEdit::SetMaxValue(int v) { SetRange(std::min(v, min_), v); }

void TMMNumberEdit::SetRange(int minValue, int maxValue) {
  min_ = minValue;
  max_ = std::max(minValue, maxValue);
}

void TMMNumberEdit::Step(long long increments) {
  // Clamping first makes an out-of-range text step from its nearer end. The sum is formed in long
  // long so that it cannot overflow int before the clamp.
  const long long from = std::clamp(Value(), min_, max_);
  SetValue(static_cast<int>(std::clamp<long long>(from + increments * increment_, min_, max_)));
  // The new text is left selected, so typing replaces it.
  selectAll();
}

void TMMNumberEdit::keyPressEvent(QKeyEvent* e) {
  // A read-only field gets the plain QLineEdit keys, without stepping.
  if (isReadOnly()) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  switch (e->key()) {
    case Qt::Key_Up:
      Step(1);
      break;
    case Qt::Key_Down:
      Step(-1);
      break;
    case Qt::Key_PageUp:
      Step(10);
      break;
    case Qt::Key_PageDown:
      Step(-10);
      break;
    default:
      QLineEdit::keyPressEvent(e);
      return;
  }
  e->accept();
}

void TMMNumberEdit::wheelEvent(QWheelEvent* e) {
  if (!hasFocus() || isReadOnly()) {
    // Ignored so the wheel reaches the parent, for example a scroll area.
    e->ignore();
    return;
  }
  const int notches = wheel_.Add(e->angleDelta().y());
  // Steps only when wheel_ reports a nonzero count; the event is accepted either way so it does
  // not also scroll a parent.
  if (notches != 0) Step(notches);
  e->accept();
}

}  // namespace kelvara
