#pragma once
// The number edit: a line edit for a whole number between MinValue and MaxValue.
//
// Value() reads the text as an integer; text that is not an integer (also an empty
// field) reads as MinValue. Text typed by the user is not limited while it is being
// typed beyond what can still become a number in range (a validator keeps out
// letters, a minus where the range has none and numbers too long for the range); it
// may be cleared. When the user leaves the field or presses Return, a number outside
// the range is brought to the nearer end of it. SetValue limits its argument to the
// range. OnChange fires once for every change of the text, by the user or by code.
//
// Keyboard: the usual editing keys, plus Up/Down +/-Increment and PageUp/PageDown
// ten increments from the current value (limited to the range); the mouse wheel
// steps only while the field has the keyboard.
//
// Main thread only.

#include <QLineEdit>
#include <algorithm>
#include <functional>

#include "widgets/TMMRangeControl.h"  // TWheelNotches

namespace kelvara {

class TMMNumberEdit;
using TNumberEditEvent = std::function<void(TMMNumberEdit* Sender)>;

class TMMNumberEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int tag READ Tag WRITE SetTag)

public:
  explicit TMMNumberEdit(QWidget* parent = nullptr);

  int Tag() const { return tag_; }
  void SetTag(int v) { tag_ = v; }

  int Value() const;
  void SetValue(int v);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // Moving one end past the other drags the other end along. The text is left as it
  // is; it is brought into the range when the user finishes editing it.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetRange(int minValue, int maxValue);

  int Increment() const { return increment_; }
  void SetIncrement(int v) { increment_ = std::max(1, v); }

  TNumberEditEvent OnChange;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

private:
  void Step(long long increments);

  int tag_ = 0;
  int min_ = 0, max_ = 2147483647;
  int increment_ = 1;
  TWheelNotches wheel_;
};

}  // namespace kelvara
