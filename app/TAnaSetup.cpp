/*
 * Builds the analyzer setup window and connects its controls to the main window's analyzer and
 * level meters. The constructor first creates the controls with their design values and lays them
 * out, then installs the change handlers. Because of that order, construction itself pushes
 * nothing to the main window. Values and SetValues convert between the controls and
 * TAnaSetupValues; SetValues makes sure each handler runs even when a value is unchanged. A
 * programmatic show centres the window over the main window and starts a two-second timer. When it
 * fires, the timer turns the LED spins' background black once.
 */
#include "app/TAnaSetup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/TForm1.h"
#include "widgets/MMColors.h"
#include "widgets/TMMColorButton.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLEDSpin.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMLevelScale.h"
#include "widgets/TMMSpectrum.h"
#include "widgets/TMMSwitch.h"

namespace kelvara {

namespace {

// The analyzer kind of each switch position; -1 where the position changes nothing.
constexpr int kSwitchKinds[6] = {skDots, -1, skVLines, skBars, skPeaks, -1};
// Parallel to kSwitchKinds: the LED text for each switch position, empty at 1 and 5, where nothing
// changes.
constexpr const char* kSwitchTexts[6] = {"DOTS", "", "V LINES", "BARS", "PEAKS", ""};

// The colour buttons name their colour beside the swatch.
void ShowColourName(TMMColorButton* b) { b->setText(TMMColorButton::ColorName(b->Color())); }

// buddy may be null, as for the bold heading LabelColors, which labels no single control.
QLabel* Caption(QWidget* parent, const char* name, const char* text, QWidget* buddy) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  // With a buddy a doubled "&&" shows as one "&", as in the other captions of the program.
  l->setBuddy(buddy);
  return l;
}

}  // namespace

QString TAnaSetup::SwitchText(int position) {
  // Out-of-range positions give the same empty text as positions 1 and 5.
  if (position < 0 || position >= 6) return {};
  return QString::fromLatin1(kSwitchTexts[position]);
}

TAnaSetup::TAnaSetup(TForm1& main, QWidget* parent) : QDialog(parent), main_(main) {
  setObjectName(QStringLiteral("AnaSetup"));
  setWindowTitle(QStringLiteral("Spectrum Analyzer Setup ..."));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // BuildControls must run before FormCreate. Design values set while no handler is installed stay
  // in the controls and are not written to the main window.
  BuildControls();
  FormCreate();
}

// The fixed size is taken from sizeHint after digits is set, so each spin is exactly as wide as
// its digit count needs.
TMMLEDSpin* TAnaSetup::MakeSpin(const char* name, int minValue, int maxValue, int value, int digits) {
  auto* s = new TMMLEDSpin(this);
  s->setObjectName(QString::fromLatin1(name));
  s->SetDigits(digits);
  s->SetRange(minValue, maxValue);
  s->SetIncrement(1);
  s->SetValue(value);
  s->setFixedSize(s->sizeHint());
  return s;
}

void TAnaSetup::BuildControls() {
  // --- the controls with their design values ---
  MMLEDSpinDecay = MakeSpin("MMLEDSpinDecay", 0, 16, 6, 2);
  DrowFreqScale = new QCheckBox(QStringLiteral("Display Frequency Scale"), this);
  DrowFreqScale->setObjectName(QStringLiteral("DrowFreqScale"));
  DrowFreqScale->setChecked(true);
  WrawAmpScal = new QCheckBox(QStringLiteral("Display Amplitude Scale"), this);
  WrawAmpScal->setObjectName(QStringLiteral("WrawAmpScal"));
  WrawAmpScal->setChecked(true);
  MMSwitch1 = new TMMSwitch(this);
  MMSwitch1->setObjectName(QStringLiteral("MMSwitch1"));
  MMSwitch1->SetPositions(6);
  // Position 3 is skBars in kSwitchKinds, matching the initial LED text "BARS".
  MMSwitch1->SetPosition(3);
  MMSwitch1->setFixedSize(56, 56);
  LedLab1 = new TMMLEDLabel(this);
  LedLab1->setObjectName(QStringLiteral("LedLab1"));
  LedLab1->SetNumChars(7);
  LedLab1->SetText(QStringLiteral("BARS"));
  LedLab1->setFixedSize(LedLab1->sizeHint());
  // The level scaler works in negative dB: -99 to -9, default -52.
  MMLEDSpin2 = MakeSpin("MMLEDSpin2", -99, -9, -52, 2);
  ckbSpot = MakeSpin("ckbSpot", 0, 4, 1, 1);
  ckbPeak = MakeSpin("ckbPeak", 0, 16, 1, 2);
  ckbInfo = new QCheckBox(QStringLiteral("Show Peak Info"), this);
  ckbInfo->setObjectName(QStringLiteral("ckbInfo"));
  ckbInfo->setChecked(true);
  spn_ol = MakeSpin("spn_ol", 0, 50, 2, 2);
  sp_10ms = MakeSpin("sp_10ms", 1, 99, 79, 2);
  // The three colour buttons differ only in name and starting colour; each shows its colour's name
  // beside the swatch from the start.
  auto colour = [this](const char* name, TColor value) {
    auto* b = new TMMColorButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->SetColorValue(value);
    b->SetDialogTitle(QStringLiteral("Bar Color"));
    b->setMinimumWidth(170);
    ShowColourName(b);
    return b;
  };
  cb_Top = colour("cb_Top", clMoneyGreen);
  cb_middle = colour("cb_middle", clCream);
  cb_low = colour("cb_low", clRed);
  // The doubled ampersand shows as a single "&" instead of making a shortcut.
  Button1 = new QPushButton(QStringLiteral("Close && Save"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // The two-second delay is started by FormShow, not here.
  Timer1->setInterval(2000);

  LabelDecay = Caption(this, "LabelDecay", "Decay (speed)", MMLEDSpinDecay);
  LabelMode = Caption(this, "LabelMode", "Display Mode", MMSwitch1);
  LabelScaler = Caption(this, "LabelScaler", "Level Scaler (db)", MMLEDSpin2);
  LabelSpacing = Caption(this, "LabelSpacing", "Vertical Spacing", ckbSpot);
  LabelPeaks = Caption(this, "LabelPeaks", "Number of Peaks", ckbPeak);
  LabelClipping = Caption(this, "LabelClipping", "OL Led Clipping", spn_ol);
  LabelPoint = Caption(this, "LabelPoint", "Level && RMS OL Point", sp_10ms);
  LabelColors = Caption(this, "LabelColors", "Color Managment", nullptr);
  QFont heading = LabelColors->font();
  heading.setBold(true);
  LabelColors->setFont(heading);
  LabelTop = Caption(this, "LabelTop", "Bar Color Top", cb_Top);
  LabelMid = Caption(this, "LabelMid", "Bar Color Mid", cb_middle);
  LabelLow = Caption(this, "LabelLow", "Bar Color Low", cb_low);

  // --- layout: the display switches on the left, the LED spins on the right, the
  // colours below, the button at the bottom right ---
  auto* mode = new QGridLayout;
  mode->setHorizontalSpacing(10);
  mode->setVerticalSpacing(4);
  mode->addWidget(LabelMode, 0, 0, 1, 2);
  mode->addWidget(MMSwitch1, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
  mode->addWidget(LedLab1, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
  // The empty stretch column keeps the switch and its LED label packed at the left.
  mode->setColumnStretch(2, 1);

  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  left->addLayout(mode);
  left->addSpacing(6);
  left->addWidget(DrowFreqScale);
  left->addWidget(WrawAmpScal);
  left->addWidget(ckbInfo);
  left->addStretch(1);

  auto* spins = new QGridLayout;
  spins->setHorizontalSpacing(12);
  spins->setVerticalSpacing(6);
  // Rows follow the order of the header table, captions in column 0 and spins right-aligned in
  // column 1.
  const std::pair<QLabel*, TMMLEDSpin*> rows[] = {{LabelDecay, MMLEDSpinDecay}, {LabelScaler, MMLEDSpin2},
                                                  {LabelSpacing, ckbSpot},      {LabelPeaks, ckbPeak},
                                                  {LabelClipping, spn_ol},      {LabelPoint, sp_10ms}};
  int row = 0;
  for (const auto& [label, spin] : rows) {
    spins->addWidget(label, row, 0);
    spins->addWidget(spin, row, 1, Qt::AlignRight);
    ++row;
  }

  auto* colours = new QGridLayout;
  colours->setHorizontalSpacing(12);
  colours->setVerticalSpacing(4);
  colours->addWidget(LabelColors, 0, 0, 1, 2);
  const std::pair<QLabel*, TMMColorButton*> colourRows[] = {{LabelTop, cb_Top}, {LabelMid, cb_middle}, {LabelLow, cb_low}};
  row = 1;
  for (const auto& [label, button] : colourRows) {
    colours->addWidget(label, row, 0);
    colours->addWidget(button, row, 1);
    ++row;
  }
  colours->setColumnStretch(2, 1);

  auto* top = new QHBoxLayout;
  top->setSpacing(24);
  top->addLayout(left);
  top->addLayout(spins);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(14, 12, 14, 12);
  v->setSpacing(12);
  v->addLayout(top);
  v->addLayout(colours);
  v->addLayout(buttons);
  // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
  v->setSizeConstraint(QLayout::SetFixedSize);
}

// Same order as the spin rows in BuildControls; Timer1Timer uses it to reach all six spins.
std::array<TMMLEDSpin*, 6> TAnaSetup::LedSpins() const {
  return {MMLEDSpinDecay, MMLEDSpin2, ckbSpot, ckbPeak, spn_ol, sp_10ms};
}

// The controls' events go to their handlers; a check box's handler runs for every
// change of its state, by the user or by code.
void TAnaSetup::FormCreate() {
  // The custom controls report changes through their OnChange callbacks, and the Qt check boxes
  // through toggled.
  MMLEDSpinDecay->OnChange = [this](TMMControl*) { MMLEDSpinDecayChange(); };
  connect(DrowFreqScale, &QCheckBox::toggled, this, [this] { DrowFreqScaleClick(); });
  connect(WrawAmpScal, &QCheckBox::toggled, this, [this] { WrawAmpScalClick(); });
  MMSwitch1->OnChange = [this](TMMControl*) { MMSwitch1Change(); };
  MMLEDSpin2->OnChange = [this](TMMControl*) { MMLEDSpin2Change(); };
  ckbSpot->OnChange = [this](TMMControl*) { ckbSpotChange(); };
  ckbPeak->OnChange = [this](TMMControl*) { ckbPeakChange(); };
  connect(ckbInfo, &QCheckBox::toggled, this, [this] { ckbInfoClick(); });
  spn_ol->OnChange = [this](TMMControl*) { spn_olChange(); };
  sp_10ms->OnChange = [this](TMMControl*) { sp_10msChange(); };
  // Each colour button refreshes its colour name before the handler pushes the colour to the
  // widgets.
  cb_Top->OnChange = [this](TMMColorButton* b) {
    ShowColourName(b);
    cb_TopChange();
  };
  cb_middle->OnChange = [this](TMMColorButton* b) {
    ShowColourName(b);
    cb_middleChange();
  };
  cb_low->OnChange = [this](TMMColorButton* b) {
    ShowColourName(b);
    cb_lowChange();
  };
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TAnaSetupValues TAnaSetup::Values() const {
  TAnaSetupValues v;
  v.ckbDFS = DrowFreqScale->isChecked();
  v.ckbDAS = WrawAmpScal->isChecked();
  v.ckbSPI = ckbInfo->isChecked();
  v.SliderDM = MMSwitch1->Position();
  v.Ol_Levl = spn_ol->Value();
  v.SpinLS = MMLEDSpin2->Value();
  v.SpinD = MMLEDSpinDecay->Value();
  v.Level = sp_10ms->Value();
  v.SpinSS = ckbSpot->Value();
  v.SpinNP = ckbPeak->Value();
  // Colours are stored as their raw TColor value cast to int32_t; SetValues casts them back.
  v.cb_low = int32_t(cb_low->ColorValue());
  v.cb_mid = int32_t(cb_middle->ColorValue());
  v.cb_top = int32_t(cb_Top->ColorValue());
  return v;
}

void TAnaSetup::SetValues(const TAnaSetupValues& v) {
  // Each setter runs its handler when the value changes; a value the control already
  // held is applied by calling the handler, so the widgets always follow the controls.
  auto check = [](QCheckBox* box, bool on, auto handler) {
    // setChecked emits toggled only when the state changes. Example: a box already checked and a
    // stored true emit nothing, so the handler is called directly.
    if (box->isChecked() != on)
      box->setChecked(on);
    else
      handler();
  };
  auto spin = [](TMMLEDSpin* s, int value, auto handler) {
    // Comparing after SetValue catches every case where the value ends up unchanged. Example:
    // spn_ol holds 2 and the project stores 2, so spn_olChange is called here, exactly once.
    const int before = s->Value();
    s->SetValue(value);
    if (s->Value() == before) handler();
  };
  auto colour = [](TMMColorButton* b, int32_t value, auto handler) {
    const TColor before = b->ColorValue();
    b->SetColorValue(TColor(value));
    if (b->ColorValue() == before) handler();
  };
  check(DrowFreqScale, v.ckbDFS, [this] { DrowFreqScaleClick(); });
  check(WrawAmpScal, v.ckbDAS, [this] { WrawAmpScalClick(); });
  check(ckbInfo, v.ckbSPI, [this] { ckbInfoClick(); });
  // The switch follows the same rule: an unchanged position still runs MMSwitch1Change, so the
  // analyzer's kind and LedLab1 match the stored position.
  const int position = MMSwitch1->Position();
  MMSwitch1->SetPosition(v.SliderDM);
  if (MMSwitch1->Position() == position) MMSwitch1Change();
  spin(spn_ol, v.Ol_Levl, [this] { spn_olChange(); });
  spin(MMLEDSpin2, v.SpinLS, [this] { MMLEDSpin2Change(); });
  spin(MMLEDSpinDecay, v.SpinD, [this] { MMLEDSpinDecayChange(); });
  spin(sp_10ms, v.Level, [this] { sp_10msChange(); });
  spin(ckbSpot, v.SpinSS, [this] { ckbSpotChange(); });
  spin(ckbPeak, v.SpinNP, [this] { ckbPeakChange(); });
  colour(cb_low, v.cb_low, [this] { cb_lowChange(); });
  colour(cb_middle, v.cb_mid, [this] { cb_middleChange(); });
  colour(cb_Top, v.cb_top, [this] { cb_TopChange(); });
}

// ---------------------------------------------------------------------------------
// Handlers: each writes its control's value to the widgets of its row.
// ---------------------------------------------------------------------------------

namespace {

// The four main in/out meters that most handlers update; sp_10msChange reaches eight meters
// instead.
std::array<TMMLevel*, 4> MainMeters(TForm1& f) {
  return {f.MMLevelInL, f.MMLevelInR, f.MMLevelOutL, f.MMLevelOutR};
}

}  // namespace

void TAnaSetup::MMLEDSpinDecayChange() {
  const int v = MMLEDSpinDecay->Value();
  main_.q_spec->SetDecay(v);
  // Decay goes to q_spec and to each of the four main meters with the same value.
  for (TMMLevel* m : MainMeters(main_)) m->SetDecay(v);
}

void TAnaSetup::DrowFreqScaleClick() { main_.Analyzer()->SetDrawFreqScale(DrowFreqScale->isChecked()); }

void TAnaSetup::WrawAmpScalClick() { main_.Analyzer()->SetDrawAmpScale(WrawAmpScal->isChecked()); }

void TAnaSetup::MMSwitch1Change() {
  const int position = MMSwitch1->Position();
  // Positions that map to -1 (1 and 5) return early, leaving both the analyzer's kind and the LED
  // text as they were. Example: position 2 sets skVLines and shows "V LINES".
  if (position < 0 || position >= 6 || kSwitchKinds[position] < 0) return;
  main_.Analyzer()->SetKind(TMMSpectrumKind(kSwitchKinds[position]));
  LedLab1->SetText(SwitchText(position));
}

// The scales are looked up by object name, so a main window without one of them just skips it.
void TAnaSetup::MMLEDSpin2Change() {
  const int v = MMLEDSpin2->Value();
  for (TMMLevel* m : MainMeters(main_)) m->SetSensitivy(v);
  // The level scales beside the meters, where the main window shows them.
  for (const char* name : {"ScaleL", "MMLevelScale1"})
    if (auto* scale = main_.findChild<TMMLevelScale*>(QString::fromLatin1(name))) scale->SetSensitivy(v);
}

void TAnaSetup::ckbSpotChange() {
  const int v = ckbSpot->Value();
  main_.Analyzer()->SetSpotSpace(v);
  for (TMMLevel* m : MainMeters(main_)) m->SetSpotSpace(v);
}

void TAnaSetup::ckbPeakChange() { main_.Analyzer()->SetNumPeaks(ckbPeak->Value()); }

void TAnaSetup::ckbInfoClick() { main_.Analyzer()->SetDisplayPeak(ckbInfo->isChecked()); }

// The value reaches the project files through Values().
void TAnaSetup::spn_olChange() {
  // Kept and stored with the project only; no display uses it.
}

void TAnaSetup::sp_10msChange() {
  const int v = sp_10ms->Value();
  // The eight meters are listed here instead of MainMeters, because Point2 also applies to
  // MMLevel3 to MMLevel6.
  for (TMMLevel* m : {main_.MMLevelInL, main_.MMLevelInR, main_.MMLevel5, main_.MMLevel6, main_.MMLevelOutL,
                      main_.MMLevelOutR, main_.MMLevel3, main_.MMLevel4})
    m->SetPoint2(v);
}

void TAnaSetup::cb_TopChange() {
  const TColor c = cb_Top->ColorValue();
  main_.Analyzer()->SetBar3Color(c);
  for (TMMLevel* m : MainMeters(main_)) m->SetBar3Color(c);
}

void TAnaSetup::cb_middleChange() {
  const TColor c = cb_middle->ColorValue();
  main_.Analyzer()->SetBar2Color(c);
  for (TMMLevel* m : MainMeters(main_)) m->SetBar2Color(c);
}

void TAnaSetup::cb_lowChange() {
  const TColor c = cb_low->ColorValue();
  main_.Analyzer()->SetBar1Color(c);
  for (TMMLevel* m : MainMeters(main_)) m->SetBar1Color(c);
}

// The values stay in the controls; they are saved when the program ends or with
// "Save as default".
void TAnaSetup::Button1Click() { close(); }

void TAnaSetup::FormShow() {
  // Centred on the main window's screen area.
  adjustSize();
  // The reference area is the main window's frame while it is visible, else the available area of
  // this window's screen. When neither exists, the invalid rect means the window is not moved.
  const QRect area = main_.isVisible() ? main_.frameGeometry()
                     : screen()        ? screen()->availableGeometry()
                                       : QRect();
  // rect() is in local coordinates, so its centre is half the window size. With area centre
  // (960,540) and a 400x300 window, the top-left lands at (760,390).
  if (area.isValid()) move(area.center() - rect().center());
  // Restarted on each show, so the black LED background comes two seconds after every opening.
  Timer1->start();
}

void TAnaSetup::Timer1Timer() {
  for (TMMLEDSpin* s : LedSpins()) s->SetLedBackColor(Qt::black);
  // Stopping in the handler makes the timer fire once per show.
  Timer1->stop();
}

void TAnaSetup::showEvent(QShowEvent* e) {
  // Only shows started by code recentre the window and restart the timer; shows from the window
  // system, such as restoring, leave its position alone.
  if (!e->spontaneous()) FormShow();
  QDialog::showEvent(e);
}

}  // namespace kelvara
