/*
 * Builds and runs the equalizer's main window: its widgets, menus and timers, the wiring of the
 * audio chain's device and connector events to the displays, and the start and close sequences.
 * The constructor creates the controls, the menu and the display settings, then hooks the chain_
 * callbacks. FormShow runs once at the first show: it reads the registry and the default project,
 * loads the enhancer plug-in, starts input-only mode and starts the timers. Slider, layout and
 * preset changes are grouped by BatchBandChanges, so the equalizer gets one design per event-loop
 * turn. The connectors' refresh rounds feed the 32-bar analyzer, the average meters, the peak-hold
 * readouts and the correlation picture; FormClose stops the devices before the plug-in and then
 * writes the settings taken from CloseState.
 */
#include "app/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/TAboutBox.h"
#include "app/TAnaSetup.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TKelvaraApp.h"
#include "app/TfDrvIn.h"
#include "app/TfDrvOut.h"
#include "app/TfSkins.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "widgets/Dialogs.h"
#include "widgets/ScreenPlacement.h"
#include "widgets/TMMBitmapSlider.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLEDSpin.h"
#include "widgets/TMMLamp.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMOscope.h"
#include "widgets/TMMSpectrum.h"

namespace kelvara {

namespace {

// The window title, and the title of every message box this form shows.
constexpr const char* kCaption = "Kelvara 2010";
// Shown when LoadPlugIn fails for the enhancer library, both at start-up (where the start then
// ends) and from the Settings button.
constexpr const char* kEnhancerMissing = "Im very sorry, but this file dsp_enh.dll is not in this directory.";
constexpr const char* kMfxMissing = "Im very sorry, but this file dsp_mfx2.dll is not in this directory.";
// The text uses \r for its line breaks. Setup1Click shows it before it looks for a mixer program.
constexpr const char* kAudioSetupText =
    "Every sound card has the possibility to select the Inputs and the Outputs.\r\rThe Kelvara will always use the "
    "WAVE OUT from your sound card.\rWhen you select for example the Line In in your Input section you must mute in "
    "the Output\rsection the Line In and only the Wave Out has to be un-mute!\r\rOr you like to select the Mic Input, "
    "go the the Input section select mic as recording Input\rand mute the Mic in the Output section, only the wave "
    "out has to be un-mute!";

// The bars of the 31-band display are labelled with these frequencies (Hz).
constexpr std::array<int32_t, 33> kBandLabels = {20,   25,   31,   40,   50,   63,    80,    100,   125,   160,   200,
                                                 250,  315,  400,  500,  630,  800,   1000,  1250,  1600,  2000,  2500,
                                                 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 22050, 24000};

// The label is owned by parent. Its object name lets the label be found by name; the meter
// captions pass an empty name.
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// The setup every level meter on the panel shares. ConfigureDisplays later adds the channel, decay
// and enabled state for each meter.
TMMLevel* MakeMeter(QWidget* parent, const char* name) {
  auto* m = new TMMLevel(parent);
  m->setObjectName(QString::fromLatin1(name));
  m->SetKind(lkVertical);
  m->setFixedWidth(9);
  m->setMinimumHeight(120);
  m->SetBitLength(b16Bit);
  m->SetSensitivy(-52);
  m->SetSpotWidth(2);
  m->SetSpotSpace(1);
  return m;
}

// The state name for the status line. Any state not listed, csStopped included, reads "Stopped".
QString ModeText(TChainState s) {
  switch (s) {
    case csInputOnly: return QStringLiteral("Input only");
    case csDuplex: return QStringLiteral("Equalizer duplex");
    case csPlayer: return QStringLiteral("Player");
    default: return QStringLiteral("Stopped");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------

TForm1::TForm1(const std::string& dataFolder, QWidget* parent)
    : QMainWindow(parent), settings_(dataFolder), feed_(QLocale::system().decimalPoint().toStdString()) {
  // BuildControls must run before the connector setters and ConfigureDisplays below, because they
  // dereference the widget pointers it creates. feed_ was given the system locale's decimal point
  // in the initialiser list.
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kCaption));
  BuildControls();
  BuildMenu();
  ConfigureDisplays();

  // Band changes the layout makes go to the stereo equalizer through this sink.
  layout_.OnSetBand = EqualizerBandSink(chain_.EQStereo);
  // Correlation results reach the picture through this callback. The call below asks for the
  // picture of value 0 before any audio arrives.
  correlation_.OnDraw = [this](int v) { DrawCorrelation(v); };
  DrawCorrelation(0);

  // Device and connector events reach the main thread (thread callback mode, the
  // connectors' refresh rounds).
  chain_.MMWaveIn1.OnStart = [this](TMMDSPComponent*) { MMWaveIn1Start(); };
  chain_.MMWaveIn1.OnStop = [this](TMMDSPComponent*) { MMWaveIn1Stop(); };
  chain_.MMWaveOut1.OnStart = [this](TMMDSPComponent*) { MMWaveOut1Start(); };
  chain_.MMWaveOut1.OnStop = [this](TMMDSPComponent*) { MMWaveOut1Stop(); };
  chain_.MMConnector2.OnTrigger = [this](TMMDSPComponent*) { MMConnector2Trigger(); };
  chain_.MMConnector1.OnTrigger = [this](TMMDSPComponent*) { MMConnector1Trigger(); };
  // Connector2 is the input side: it feeds the input meters and both oscilloscopes. Connector1 is
  // the output side: it feeds the output meters and the hidden analyzer q_spec.
  chain_.MMConnector2.SetLevel1(MMLevelInL);
  chain_.MMConnector2.SetLevel2(MMLevelInR);
  chain_.MMConnector2.SetOscope1(os_l);
  chain_.MMConnector2.SetOscope2(os_r);
  chain_.MMConnector1.SetLevel1(MMLevelOutL);
  chain_.MMConnector1.SetLevel2(MMLevelOutR);
  chain_.MMConnector1.SetSpectrum1(q_spec);
  // The trigger's OnStop marks the end of a file refresh. See TriggerStop.
  chain_.Trigger.OnStop = [this](TMMDSPComponent*) { TriggerStop(); };

  // FormCreate runs last, once every control and callback exists.
  FormCreate();
}

TForm1::~TForm1() {
  // The displays go with the window: the chain must not feed them any more.
  chain_.Trigger.OnStop = nullptr;
  // FormClose runs only from closeEvent. Closing the devices here covers a window that is
  // destroyed without a close event.
  chain_.CloseDevices();
}

// Every child widget lives under the central widget. The analyzer fills the top left, with the
// meters and the over panel to its right; below come the correlation and status row, the equalizer
// panel and the settings row. Only the status timer starts here.
void TForm1::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("pan_main"));
  setCentralWidget(central);

  // --- analyzer, meters and over indicators ---
  specBars = new TMMSpectrum(central);
  specBars->setObjectName(QStringLiteral("specBars"));
  specBars->setMinimumSize(520, 220);
  specBars->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  // The hidden analyzer and the two oscilloscopes are measuring instruments only: they
  // live outside the visible area (a hidden control would not analyse).
  q_spec = new TMMSpectrum(central);
  q_spec->setObjectName(QStringLiteral("q_spec"));
  q_spec->setGeometry(-2000, -2000, 200, 100);
  os_l = new TMMOscope(central);
  os_l->setObjectName(QStringLiteral("os_l"));
  os_l->setGeometry(-2000, -1800, 200, 200);
  os_r = new TMMOscope(central);
  os_r->setObjectName(QStringLiteral("os_r"));
  os_r->setGeometry(-2000, -1500, 200, 200);
  // Each oscilloscope takes one channel, so Trace(0) of os_l and os_r gives the left and right
  // signals that MMConnector1Trigger correlates.
  os_l->SetChannel(chLeft);
  os_r->SetChannel(chRight);

  // The panel is built without a parent and then placed under central. The layouts below position
  // it.
  pan_Level = BuildMeterPanel();
  pan_Level->setParent(central);
  pan_overOL = BuildOverPanel();
  pan_overOL->setParent(central);

  Image4 = new QLabel(central);
  Image4->setObjectName(QStringLiteral("Image4"));
  // The size is fixed because DrawCorrelation renders at Image4->size().
  Image4->setFixedSize(TCorrelationMeter::kDefaultSize);

  lab_status = MakeLabel(central, QStringLiteral("lab_status"), QString());
  // UpdateStatus refreshes this label every 500 ms.
  lab_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  pan_eq = BuildEqualizerPanel();
  pan_eq->setParent(central);

  pan_settings = new QWidget(central);
  pan_settings->setObjectName(QStringLiteral("pan_settings"));
  cbAutoEQ = new QCheckBox(QStringLiteral("AUTO CORRECT "), pan_settings);
  cbAutoEQ->setObjectName(QStringLiteral("cbAutoEQ"));
  // Both switches start checked. FormShow records these states as the defaults before the stored
  // registry values replace them.
  cbAutoEQ->setChecked(true);
  chb_comp = new QCheckBox(QStringLiteral("Activate Compressor/Limiter/Enhancer"), pan_settings);
  chb_comp->setObjectName(QStringLiteral("chb_comp"));
  chb_comp->setChecked(true);
  btn_set = new QPushButton(QStringLiteral("Settings"), pan_settings);
  btn_set->setObjectName(QStringLiteral("btn_set"));
  btn_DSP = new QPushButton(QStringLiteral("Load more DSP-VST PlugIns"), pan_settings);
  btn_DSP->setObjectName(QStringLiteral("btn_DSP"));
  auto* settingsRow = new QHBoxLayout(pan_settings);
  settingsRow->setContentsMargins(8, 4, 8, 4);
  settingsRow->setSpacing(18);
  settingsRow->addWidget(cbAutoEQ);
  settingsRow->addWidget(chb_comp);
  settingsRow->addWidget(btn_set);
  settingsRow->addWidget(btn_DSP);
  // chb_comp listens to clicked, not toggled, so setChecked from code does not run chb_compClick.
  // FormShow therefore calls the handler itself after it changes the check.
  connect(chb_comp, &QCheckBox::clicked, this, [this] { chb_compClick(); });
  connect(btn_set, &QPushButton::clicked, this, [this] { btn_setClick(); });
  connect(btn_DSP, &QPushButton::clicked, this, [this] { btn_DSPClick(); });

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // Stretch factor 1 gives the analyzer all spare width.
  top->addWidget(specBars, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(pan_Level, 1);
  right->addWidget(pan_overOL);
  top->addLayout(right);

  auto* corr = new QHBoxLayout;
  corr->addStretch(1);
  corr->addWidget(Image4);
  corr->addWidget(lab_status, 1);

  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(6);
  v->addLayout(top, 1);
  v->addLayout(corr);
  v->addWidget(pan_eq, 0, Qt::AlignHCenter);
  v->addWidget(pan_settings, 0, Qt::AlignHCenter);

  // --- timers ---
  auto timer = [this](const char* name, int ms) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(ms);
    return t;
  };
  // TimScan runs the auto-correct scan every 750 ms and TimerDetect the peak detection every 150
  // ms. Timer1 holds the over lamps for 1 s, Timer_Gauge updates the refresh gauge every second,
  // and timerDemo delays the introduction by 1.5 s and then stops itself.
  TimScan = timer("TimScan", 750);
  TimerDetect = timer("TimerDetect", 150);
  Timer1 = timer("Timer1", 1000);
  Timer_Gauge = timer("Timer_Gauge", 1000);
  timerDemo = timer("timerDemo", 1500);
  connect(TimScan, &QTimer::timeout, this, [this] { TimScanTimer(); });
  connect(TimerDetect, &QTimer::timeout, this, [this] { TimerDetectTimer(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Timer_Gauge, &QTimer::timeout, this, [this] { Timer_GaugeTimer(); });
  connect(timerDemo, &QTimer::timeout, this, [this] { timerDemoTimer(); });
  statusTimer_ = timer("statusTimer", 500);
  connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatus(); });
  // The status timer runs from construction on, so the status line is updated even before
  // FormShow.
  statusTimer_->start();
}

// The IN and OUT headers sit in row 0, the eight meters in row 1 and their small captions in row
// 2.
QWidget* TForm1::BuildMeterPanel() {
  auto* p = new QWidget;
  p->setObjectName(QStringLiteral("pan_Level"));
  MMLevelInL = MakeMeter(p, "MMLevelInL");
  MMLevelInR = MakeMeter(p, "MMLevelInR");
  MMLevel5 = MakeMeter(p, "MMLevel5");
  MMLevel6 = MakeMeter(p, "MMLevel6");
  MMLevelOutL = MakeMeter(p, "MMLevelOutL");
  MMLevelOutR = MakeMeter(p, "MMLevelOutR");
  MMLevel4 = MakeMeter(p, "MMLevel4");
  MMLevel3 = MakeMeter(p, "MMLevel3");
  auto* g = new QGridLayout(p);
  g->setContentsMargins(4, 2, 4, 2);
  g->setHorizontalSpacing(3);
  g->setVerticalSpacing(2);
  // The order is input L/R, their averages aL/aR (MMLevel5/6, fed by MMConnector2Trigger), then
  // output L/R and their averages (MMLevel4/3, fed by MMConnector1Trigger).
  const std::pair<TMMLevel*, const char*> columns[] = {{MMLevelInL, "L"},  {MMLevelInR, "R"},  {MMLevel5, "aL"},
                                                       {MMLevel6, "aR"},   {MMLevelOutL, "L"}, {MMLevelOutR, "R"},
                                                       {MMLevel4, "aL"},   {MMLevel3, "aR"}};
  auto* in = MakeLabel(p, QStringLiteral("lab_in"), QStringLiteral("IN"));
  auto* out = MakeLabel(p, QStringLiteral("lab_out"), QStringLiteral("OUT"));
  in->setAlignment(Qt::AlignCenter);
  out->setAlignment(Qt::AlignCenter);
  g->addWidget(in, 0, 0, 1, 4);
  g->addWidget(out, 0, 5, 1, 4);
  // Column 4 is skipped as a spacer. After the fourth meter col is 4, so the gap is set and col
  // becomes 5; the meters end up in columns 0–3 and 5–8, under IN (columns 0–3) and OUT (columns
  // 5–8).
  int col = 0;
  for (const auto& [meter, caption] : columns) {
    if (col == 4) g->setColumnMinimumWidth(col++, 10);  // a gap between input and output
    g->addWidget(meter, 1, col, Qt::AlignHCenter);
    auto* l = MakeLabel(p, QString(), QString::fromLatin1(caption));
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    // Captions are drawn at 75 % of the panel's font size.
    f.setPointSizeF(f.pointSizeF() * 0.75);
    l->setFont(f);
    g->addWidget(l, 2, col);
    ++col;
  }
  // Only the meter row takes extra height, so the meters grow and the labels do not.
  g->setRowStretch(1, 1);
  return p;
}

// Two rows, left channel and right channel. Each row holds a lamp, an "Over" label that stays
// hidden until an overflow, a peak-hold readout (Label17/18) and a ppm readout.
QWidget* TForm1::BuildOverPanel() {
  auto* p = new QWidget;
  p->setObjectName(QStringLiteral("pan_overOL"));
  p->setToolTip(QStringLiteral("Click to reset"));
  MMLED1 = new TMMLamp(p);
  MMLED1->setObjectName(QStringLiteral("MMLED1"));
  MMLED2 = new TMMLamp(p);
  MMLED2->setObjectName(QStringLiteral("MMLED2"));
  for (TMMLamp* l : {MMLED1, MMLED2}) l->setFixedSize(14, 14);
  Label1 = MakeLabel(p, QStringLiteral("Label1"), QStringLiteral("Over"));
  Label2 = MakeLabel(p, QStringLiteral("Label2"), QStringLiteral("Over"));
  for (QLabel* l : {Label1, Label2}) {
    l->setStyleSheet(QStringLiteral("color: #ff3030; font-weight: bold;"));
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("Over")) + 2);
    l->setVisible(false);
  }
  Label17 = MakeLabel(p, QStringLiteral("Label17"), QStringLiteral("-inf"));
  Label18 = MakeLabel(p, QStringLiteral("Label18"), QStringLiteral("-inf"));
  // Built with the locale's decimal point, e.g. "-0,00" where the comma is the separator.
  const QString zero = QStringLiteral("-0") + QLocale::system().decimalPoint() + QStringLiteral("00");
  lab_ppm_l = MakeLabel(p, QStringLiteral("lab_ppm_l"), zero);
  lab_ppm_r = MakeLabel(p, QStringLiteral("lab_ppm_r"), zero);
  for (QLabel* l : {Label17, Label18, lab_ppm_l, lab_ppm_r}) {
    l->setToolTip(QStringLiteral("Click to reset"));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum width sized for "-00,00" plus 4 px keeps the columns steady while the readouts
    // change.
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("-00,00")) + 4);
  }
  auto* g = new QGridLayout(p);
  g->setContentsMargins(4, 2, 4, 2);
  g->setHorizontalSpacing(6);
  g->setVerticalSpacing(2);
  g->addWidget(MMLED1, 0, 0);
  g->addWidget(Label1, 0, 1);
  g->addWidget(Label17, 0, 2);
  g->addWidget(lab_ppm_l, 0, 3);
  g->addWidget(MMLED2, 1, 0);
  g->addWidget(Label2, 1, 1);
  g->addWidget(Label18, 1, 2);
  g->addWidget(lab_ppm_r, 1, 3);
  // The filter watches the panel and the four readouts. eventFilter turns a mouse press on any of
  // them into a peak-hold reset.
  p->installEventFilter(this);
  for (QLabel* l : {Label17, Label18, lab_ppm_l, lab_ppm_r}) l->installEventFilter(this);
  return p;
}

// A header row of switches and layout inputs above a grid of 31 band columns. Each column holds a
// frequency label, a slider and a gain label.
QWidget* TForm1::BuildEqualizerPanel() {
  auto* p = new QWidget;
  p->setObjectName(QStringLiteral("pan_eq"));

  MMLEDLABEL1 = new TMMLEDLabel(p);
  MMLEDLABEL1->setObjectName(QStringLiteral("MMLEDLABEL1"));
  MMLEDLABEL1->SetNumChars(6);
  MMLEDLABEL1->SetText(QStringLiteral("EQ ON"));
  // A click toggles the equalizer on and off (MMLEDLABEL1Click).
  MMLEDLABEL1->OnClick = [this](TMMControl*) { MMLEDLABEL1Click(); };
  LEDLAB = new TMMLEDLabel(p);
  LEDLAB->setObjectName(QStringLiteral("LEDLAB"));
  LEDLAB->SetNumChars(16);
  LEDLAB->SetText(QStringLiteral("EQ SETUP FLAT"));
  LEDLAB->setToolTip(QStringLiteral("Presets"));
  // LEDLAB names the current preset; the presets window sets it through OnPresetText. A click
  // opens that window.
  LEDLAB->OnClick = [this](TMMControl*) { LEDLABClick(); };

  btn_eqFlat = new QPushButton(QStringLiteral("EQ flat"), p);
  btn_eqFlat->setObjectName(QStringLiteral("btn_eqFlat"));
  connect(btn_eqFlat, &QPushButton::clicked, this, [this] { btn_eqFlatClick(); });
  cbHighRes = new QCheckBox(QStringLiteral("High resolution"), p);
  cbHighRes->setObjectName(QStringLiteral("cbHighRes"));
  cbHighRes->setToolTip(QStringLiteral("Every band exactly as its slider says, down to the lowest bands "
                                       "(65536-point filter; adds about 0.37 s of delay)"));
  // cbHighRes listens to toggled, so setting the check from code also switches the resolution.
  connect(cbHighRes, &QCheckBox::toggled, this, [this] { cbHighResClick(); });
  Button1 = new QPushButton(QStringLiteral("Zoom Equalizer"), p);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  Label3 = MakeLabel(p, QStringLiteral("Label3"), QStringLiteral("1/3"));
  Label3->setToolTip(QStringLiteral("Octave is dynamic"));
  Label5 = MakeLabel(p, QStringLiteral("Label5"), QStringLiteral("Start Freq."));
  Label6 = MakeLabel(p, QStringLiteral("Label6"), QStringLiteral("End Freq."));
  Label7 = MakeLabel(p, QStringLiteral("Label7"), QStringLiteral("Q Factor"));
  // The start and end frequency inputs accept 0–22000 Hz and default to 20 and 20000 Hz.
  EditfAn = new TMMNumberEdit(p);
  EditfAn->setObjectName(QStringLiteral("EditfAn"));
  EditfAn->SetMinValue(0);
  EditfAn->SetMaxValue(22000);
  EditfAn->SetValue(20);
  EditfAn->setToolTip(QStringLiteral("1 Band Frequency"));
  editfend = new TMMNumberEdit(p);
  editfend->setObjectName(QStringLiteral("editfend"));
  editfend->SetMinValue(0);
  editfend->SetMaxValue(22000);
  editfend->SetValue(20000);
  editfend->setToolTip(QStringLiteral("Last Band Frequency"));
  for (TMMNumberEdit* e : {EditfAn, editfend}) e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
  // The Q input takes whole steps from 3 to 99, shown with two digits, and defaults to 6.
  spQf = new TMMLEDSpin(p);
  spQf->setObjectName(QStringLiteral("spQf"));
  spQf->SetDigits(2);
  spQf->SetMinValue(3);
  spQf->SetMaxValue(99);
  spQf->SetIncrement(1);
  spQf->SetValue(6);
  // The layout inputs stay hidden until Button1 ("Zoom Equalizer") shows them.
  for (QWidget* w : std::initializer_list<QWidget*>{EditfAn, editfend, spQf, Label3, Label5, Label6, Label7})
    w->setVisible(false);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(MMLEDLABEL1);
  head->addWidget(btn_eqFlat);
  head->addWidget(cbHighRes);
  head->addWidget(Button1);
  head->addStretch(1);
  head->addWidget(Label5);
  head->addWidget(EditfAn);
  head->addWidget(Label6);
  head->addWidget(editfend);
  head->addWidget(Label7);
  head->addWidget(spQf);
  head->addWidget(Label3);
  head->addStretch(1);
  head->addWidget(LEDLAB);

  auto* bands = new QGridLayout;
  bands->setHorizontalSpacing(2);
  bands->setVerticalSpacing(1);
  QFont small = p->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  for (int k = 0; k < 31; ++k) {
    // The first label's object name is "lab1"; the rest are "Lab2" to "Lab31".
    Lab[size_t(k)] = MakeLabel(p, k == 0 ? QStringLiteral("lab1") : QStringLiteral("Lab%1").arg(k + 1), QString());
    Lab[size_t(k)]->setFont(small);
    Lab[size_t(k)]->setAlignment(Qt::AlignCenter);
    auto* slider = new TMMBitmapSlider(p);
    slider->setObjectName(QStringLiteral("s%1").arg(k + 1));
    // The tag is the band index 0–30. MMSliderChange uses it to pick the band and its gain label.
    slider->SetTag(k);
    slider->SetOrientation(Qt::Vertical);
    // Each slider runs from -12 to 12; position 0 is flat.
    slider->SetRange(-12, 12);
    slider->SetPosition(0);
    slider->setMinimumHeight(150);
    // The cast relies on sliders being the only controls given this handler.
    slider->OnChange = [this](TMMControl* sender) { MMSliderChange(static_cast<TMMBitmapSlider*>(sender)); };
    s[size_t(k)] = slider;
    Labe[size_t(k)] = MakeLabel(p, QStringLiteral("Labe%1").arg(k + 1), QStringLiteral("0"));
    Labe[size_t(k)]->setFont(small);
    Labe[size_t(k)]->setAlignment(Qt::AlignCenter);
    // Every frequency label is as wide as "20000", so all band columns get the same width.
    const int width = Lab[size_t(k)]->fontMetrics().horizontalAdvance(QStringLiteral("20000")) + 2;
    Lab[size_t(k)]->setMinimumWidth(width);
    bands->addWidget(Lab[size_t(k)], 0, k);
    bands->addWidget(slider, 1, k, Qt::AlignHCenter);
    bands->addWidget(Labe[size_t(k)], 2, k);
  }

  auto* v = new QVBoxLayout(p);
  v->setContentsMargins(8, 6, 8, 6);
  v->setSpacing(6);
  v->addLayout(head);
  v->addLayout(bands);
  return p;
}

// Each action's object name lets MenuItem and SetToolWindow find it later.
void TForm1::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  auto menu = [&](const char* name, const char* caption) {
    QMenu* m = bar->addMenu(QString::fromLatin1(caption));
    m->setObjectName(QString::fromLatin1(name));
    return m;
  };
  auto item = [this](QMenu* m, const char* name, const char* caption, auto handler) {
    QAction* a = m->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    // The member-function pointer is captured by value, so each action calls its own handler.
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return a;
  };
  // The file tools' commands: disabled until their window is handed over
  // (SetToolWindow); a tool the program lacks stays in the menu, disabled.
  auto pending = [this](QMenu* m, const char* name, const char* caption) {
    QAction* a = m->addAction(QString::fromLatin1(caption));
    const QString objectName = QString::fromLatin1(name);
    a->setObjectName(objectName);
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, [this, objectName] { ShowToolWindow(objectName); });
    return a;
  };

  QMenu* data = menu("Data1", "&Data");
  item(data, "RunEqualizerDuplexMode1", "Run Equalizer Duplex Mode", &TForm1::RunEqualizerDuplexMode1Click);
  item(data, "StopEqualizerDuplexMode1", "Stop Equalizer Duplex Mode", &TForm1::StopEqualizerDuplexMode1Click);
  data->addSeparator();
  item(data, "Einstellungen1", "&Load Project File", &TForm1::Einstellungen1Click);
  item(data, "N1", "&Save Project File", &TForm1::N1Click);
  data->addSeparator();
  item(data, "Saveasdefault1", "Save as default", &TForm1::Saveasdefault1Click);
  data->addSeparator();
  item(data, "Exit1", "&Exit", &TForm1::Exit1Click);

  QMenu* factory = menu("FactorySetups1", "F&actory Setups");
  item(factory, "Voise1", "Speech level", &TForm1::Voise1Click);
  item(factory, "Noisereduction1", "Noise field", &TForm1::Noisereduction1Click);
  item(factory, "Subwoofersetup1", "Subwoofer", &TForm1::Subwoofersetup1Click);
  item(factory, "Default1", "Default", &TForm1::Default1Click);

  QMenu* mode = menu("EqualizerMode1", "&Equalizer Mode");
  item(mode, "OnlyInput1", "&Input Mode Only", &TForm1::OnlyInput1Click);
  item(mode, "FullDuplex1", "&Full Duplex Mode", &TForm1::FullDuplex1Click);
  // "&&" shows a literal ampersand in a menu caption.
  item(mode, "WavMp3Player1", "Wav && Mp3 Player", &TForm1::WavMp3Player1Click);

  QMenu* display = menu("DisplayMode1", "Dis&play Mode");
  item(display, "Dots", "Dots", &TForm1::DotsClick);
  item(display, "VerticalLines1", "Vertical Lines", &TForm1::VerticalLines1Click);
  item(display, "Bars1", "Bars", &TForm1::Bars1Click);
  item(display, "Peaks1", "Peaks", &TForm1::Peaks1Click);

  QMenu* settings = menu("Settings1", "&Settings");
  item(settings, "AnalyzerSetup1", "Analyzer Setup", &TForm1::AnalyzerSetup1Click);
  item(settings, "LoadSkins1", "Load Skins", &TForm1::LoadSkins1Click);

  QMenu* sound = menu("Soundcard1", "S&oundcard");
  item(sound, "Setup1", "&Audio Win95/98/NT", &TForm1::Setup1Click);
  item(sound, "Input1", "Input Device", &TForm1::Input1Click);
  item(sound, "OutputDevice1", "Output Device", &TForm1::OutputDevice1Click);

  QMenu* wav = menu("WavMp31", "&Wav && Mp3");
  item(wav, "WaveWave1", "&Wav && Mp3 Player/Refresher", &TForm1::WaveWave1Click);
  pending(wav, "ConvertMp3toWave1", "&Convert Mp3 to Wave");
  pending(wav, "ConvertWavetoMp31", "Convert Wave to &Mp3");
  pending(wav, "NormalizeWaveFile1", "&Normalize Wave File");

  QMenu* batch = menu("BatchRestoration1", "B&atch Restoration");
  pending(batch, "BatchRestoration2", "Batch Restoration");

  // This action sits on the menu bar itself. SetPlayListWindow enables it.
  QAction* mix = bar->addAction(QStringLiteral("Mixer Play List"));
  mix->setObjectName(QStringLiteral("MixList"));
  mix->setEnabled(false);
  connect(mix, &QAction::triggered, this, [this] {
    if (playList_) playList_->ShowPlayList();
  });

  QMenu* info = menu("Info1", "&Info");
  QAction* help = item(info, "Help1", "Help ", &TForm1::Help1Click);
  // F1 opens the help page.
  help->setShortcut(QKeySequence(Qt::Key_F1));
  info->addSeparator();
  item(info, "About11", "&About Kelvara", &TForm1::About11Click);
}

// findChild searches all descendants and returns nullptr for an unknown name.
QAction* TForm1::MenuItem(const QString& name) const { return findChild<QAction*>(name); }

// The Mixer Play List action is enabled only while a play-list window is set.
void TForm1::SetPlayListWindow(TPlayListLink* w) {
  playList_ = w;
  if (QAction* a = MenuItem(QStringLiteral("MixList"))) a->setEnabled(w != nullptr);
}

// A nullptr window unregisters the name and disables its item. A name without a menu item stores
// nothing.
void TForm1::SetToolWindow(const QString& menuItem, QWidget* window) {
  QAction* a = MenuItem(menuItem);
  if (!a) return;
  a->setEnabled(window != nullptr);
  if (!window) {
    toolWindows_.erase(menuItem);
    return;
  }
  toolWindows_[menuItem] = window;
  // The entry is removed only if it still names this window, or its guard is already null. A
  // window registered later under the same name therefore survives the old window's destruction.
  connect(window, &QObject::destroyed, this, [this, menuItem, window] {
    const auto it = toolWindows_.find(menuItem);
    if (it != toolWindows_.end() && (it->second.isNull() || it->second.data() == window)) SetToolWindow(menuItem, nullptr);
  });
}

// Nothing happens when no window is registered under the name or the registered one is gone.
void TForm1::ShowToolWindow(const QString& menuItem) {
  const auto it = toolWindows_.find(menuItem);
  if (it == toolWindows_.end() || it->second.isNull()) return;
  ShowCentredInFront(*it->second);
}

// The visible 32-bar analyzer, the hidden output analyzer and the eight meters get their settings
// here.
void TForm1::ConfigureDisplays() {
  // The visible analyzer: 32 bars written by the analyzer feed, not by a connector.
  specBars->SetFFTLength(64);
  specBars->SetKind(skBars);
  specBars->SetLogAmp(true);
  // The output analyzer behind the bars.
  q_spec->SetFFTLength(2048);
  // With 2048 points at 44100 Hz a bin is about 21.5 Hz wide. MMConnector2Trigger reads the first
  // 1024 bins.
  q_spec->SetSampleRate(44100);
  q_spec->SetLogFreq(true);
  q_spec->SetLogAmp(true);
  q_spec->SetWindow(fwBlackman);
  q_spec->SetDecayMode(dmStepUp);
  q_spec->SetDecay(6);
  q_spec->SetPeakDelay(50);
  q_spec->SetPeakSpeed(50);
  // The four main meters take their signal from the connectors; the channel is set per meter
  // below.
  for (TMMLevel* m : {MMLevelInL, MMLevelInR, MMLevelOutL, MMLevelOutR}) {
    m->SetPoint1(80);
    m->SetPoint2(81);
    m->SetDecayMode(dmStepUp);
    m->SetDecay(7);
  }
  MMLevelInL->SetChannel(chLeft);
  MMLevelOutL->SetChannel(chLeft);
  MMLevelInR->SetChannel(chRight);
  MMLevelOutR->SetChannel(chRight);
  // The average meters start disabled. MMWaveIn1Start enables them, and the connectors set their
  // level directly.
  for (TMMLevel* m : {MMLevel3, MMLevel4, MMLevel5, MMLevel6}) {
    m->SetDecay(10);
    m->SetPeakSpeed(20);
    m->SetEnabled(false);
  }
  // The handler is posted through a queued invocation, so it runs later in the form's event loop,
  // not inside the meter's callback.
  MMLevelInL->OnGainOverflow = MMLevelInL->OnPcmOverflow = [this](TMMLevel*) {
    QMetaObject::invokeMethod(this, [this] { MMLevelInLGainOverflow(); }, Qt::QueuedConnection);
  };
  MMLevelInR->OnGainOverflow = MMLevelInR->OnPcmOverflow = [this](TMMLevel*) {
    QMetaObject::invokeMethod(this, [this] { MMLevelInRGainOverflow(); }, Qt::QueuedConnection);
  };
}

// ---------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------

void TForm1::FormCreate() {
  // FormCreate makes the program folder the working folder; Help1Click does so again before it
  // opens the help page.
  WriteOutsideComponentSettings();
  QDir::setCurrent(QString::fromStdString(platform::ProgramFolder()));
  // The skin is named by the registry.
  skins_.LoadSkin(QString::fromStdString(settings_.Registry().ReadSkin()));
}

// FormShow runs only on the first show. Later shows after a hide do nothing more.
void TForm1::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  FormShow();
}

// The numbered steps run in order. Several steps depend on earlier ones: 7 uses the inputs read in
// 6, and 10 needs the plug-in loaded in 9.
void TForm1::FormShow() {
  // 1. The 31 bands.
  CreateEqualizerBands(chain_.EQStereo);
  // 2. Devices from the registry, each defaulting to the element's current value.
  registry_.DeviceIDOut = chain_.MMWaveOut1.DeviceID();
  registry_.CBModeOut = chain_.MMWaveOut1.CallBackMode();
  registry_.DeviceIDIn = chain_.MMWaveIn1.DeviceID();
  registry_.CBModeIn = chain_.MMWaveIn1.CallBackMode();
  // The sample rate belongs to the input element only.
  registry_.Samplerate = chain_.MMWaveIn1.SampleRate();
  registry_.AutoEq = cbAutoEQ->isChecked();
  registry_.Comp = chb_comp->isChecked();
  settings_.Registry().ReadAtShow(registry_);
  // The crossover choice reaches the play-list window only if one is set.
  if (playList_) playList_->SetCrossOverItem(registry_.crosst);
  // One try covers all five setters. A throw at the output device also skips the input device, its
  // callback mode and the sample rate.
  try {
    chain_.MMWaveOut1.SetDeviceID(registry_.DeviceIDOut);
    chain_.MMWaveOut1.SetCallBackMode(TMMCBMode(registry_.CBModeOut));
    chain_.MMWaveIn1.SetDeviceID(registry_.DeviceIDIn);
    chain_.MMWaveIn1.SetCallBackMode(TMMCBMode(registry_.CBModeIn));
    chain_.MMWaveIn1.SetSampleRate(registry_.Samplerate);
  } catch (...) {
    // A stored device the system no longer has: the element keeps its own.
  }
  // 3. The analysis table.
  layout_.CalcAnalysisFreq(20, 20000, 50);
  // 4. The 31-band display.
  std::copy(kBandLabels.begin(), kBandLabels.end(), specBars->BandLabels().begin());
  // The 33 frequencies copied from kBandLabels caption the bars once UseBandLabels is on.
  specBars->SetUseBandLabels(true);
  specBars->SetDisplayPeak(true);
  specBars->SetUsePeakFreq(true);
  // 5. "EQ flat" with the initial inputs.
  btn_eqFlatClick();
  // 6. The analyzer settings and the layout inputs of the default project.
  settings_.DefaultProject().ReadAtStartup(project_);
  // The analyzer setup window is optional; without one, its values stay in project_ only.
  if (anaSetup_) anaSetup_->SetValues(project_.AnaSetup);
  EditfAn->SetValue(project_.Setup.fAn);
  editfend->SetValue(project_.Setup.fEnd);
  spQf->SetValue(project_.Setup.Q);
  // 7. The compressor switch and the layout just read.
  chb_compClick();
  // Lays out the bands from the default project's inputs read in step 6.
  CalcLogFreq(EditfAn->Value(), editfend->Value(), spQf->Value());
  // 8. The dialogs' start folders.
  folders_ = settings_.Presets().ReadDialogFolders();
  // The play-list window starts in the stored open folder.
  if (playList_) playList_->SetOpenFolder(folders_.OpenDlg);
  specBars->SetFrequencyScale(1);
  // 9. The enhancer plug-in; without it the start ends here.
  if (!chain_.DSPPlugin.LoadPlugIn(enhancerLibrary_)) {
    platform::ShowMessageBox(kEnhancerMissing, kCaption, platform::mtError, platform::mbOK);
    // Returning here skips the presets, the plug-in module, input-only mode and all three timers,
    // and startedUp_ stays unset: the window shows with no device running and no auto-correct.
    return;
  }
  // 10. The preset list, the stored preset and its sliders.
  if (presets_) {
    // The preset list is loaded first so the stored index can be selected.
    presets_->LoadList();
    presets_->SelectIndex(registry_.Presets);
  }
  // The sliders load from the preset that LEDLAB names at this point.
  LoadFaders(LEDLAB->Text().toStdString());
  // 11. The plug-in's first module.
  chain_.DSPPlugin.SetParentWindow(this);
  // The plug-in is opened, module 0 selected, initialised, then enabled: the same order
  // LoadEnhancer uses.
  chain_.DSPPlugin.OpenPlugIn();
  chain_.DSPPlugin.SelectModule(0);
  chain_.DSPPlugin.InitPlugIn();
  chain_.DSPPlugin.SetEnabled(true);
  // 12. The two switches; the compressor's runs its handler.
  cbAutoEQ->setChecked(registry_.AutoEq);
  // setChecked does not emit clicked, so the handler is called explicitly, and only when the
  // stored value differs; otherwise step 7 already applied it.
  if (chb_comp->isChecked() != registry_.Comp) {
    chb_comp->setChecked(registry_.Comp);
    chb_compClick();
  }
  // 13. The sliders of "Default" win over the preset's.
  LoadFaders(TPresetStore::kDefaultPreset);
  // 14. Input only.
  OnlyInput1Click();
  // 15. Lamps' labels, splash away, the introduction in 1.5 s.
  Label1->setText(QStringLiteral("Over"));
  Label2->setText(QStringLiteral("Over"));
  if (splash_) splash_->close();
  // timerDemo fires once; timerDemoTimer stops it before showing the introduction.
  timerDemo->start();
  TimScan->start();
  TimerDetect->start();
  // Set only on the full start path.
  startedUp_ = true;
}

void TForm1::timerDemoTimer() {
  // Stopping first makes the timer a one-shot.
  timerDemo->stop();
  if (intro_) intro_->ShowCentered();
}

void TForm1::SetPresetsWindow(TFrmLoad* presets) {
  presets_ = presets;
  // The presets window reports its preset name into LEDLAB.
  if (presets_) presets_->OnPresetText = [this](const QString& text) { LEDLAB->SetText(text); };
}

// ---------------------------------------------------------------------------------
// Close
// ---------------------------------------------------------------------------------

TCloseState TForm1::CloseState() const {
  // Starts from registry_ as read at show, which keeps values such as the preset index and the
  // crossover. It then overwrites the device choices and switches with the live values.
  TCloseState st;
  st.Registry = registry_;
  st.Registry.DeviceIDOut = chain_.MMWaveOut1.DeviceID();
  st.Registry.CBModeOut = chain_.MMWaveOut1.CallBackMode();
  st.Registry.DeviceIDIn = chain_.MMWaveIn1.DeviceID();
  st.Registry.CBModeIn = chain_.MMWaveIn1.CallBackMode();
  st.Registry.Samplerate = chain_.MMWaveIn1.SampleRate();
  st.Registry.AutoEq = cbAutoEQ->isChecked();
  st.Registry.Comp = chb_comp->isChecked();
  st.OpenDlgFolder = folders_.OpenDlg;
  // Without a play-list window, the form's own open folder is saved in its place.
  st.PlayListOpenDlgFolder = playList_ ? playList_->OpenFolder() : folders_.OpenDlg;
  if (playList_) st.Registry.crosst = playList_->CrossOverItem();
  st.SaveDlgFolder = folders_.SaveDlg;
  st.Project = project_;
  // The analyzer setup window's values replace the project's when that window exists.
  if (anaSetup_) st.Project.AnaSetup = anaSetup_->Values();
  return st;
}

// Always returns true; failed writes are reported but do not stop the close.
bool TForm1::FormClose() {
  // 1. No more scans. The devices close before the plug-in's module is quit: a quit
  // module hands on empty buffers, which a running playback device would report as
  // "Error filling wave buffer" on the way out.
  TimScan->stop();
  chain_.CloseDevices();
  try {
    chain_.DSPPlugin.QuitPlugIn();
  } catch (...) {
  }
  // 2.–4. Registry, the "Default" preset, the dialog folders and the analyzer settings.
  // A file that cannot be written is reported; the close goes on.
  const TCloseWriteResult written = settings_.WriteAtClose(CloseState(), *this);
  // 5. A moment for the devices' last messages.
  QElapsedTimer waited;
  // Waits 100 ms while processing events in slices of at most 20 ms.
  waited.start();
  while (waited.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // One message box per write error, shown only after the wait.
  for (const std::string& error : written.Errors)
    platform::ShowMessageBox(error, kCaption, platform::mtError, platform::mbOK);
  return true;
}

void TForm1::closeEvent(QCloseEvent* e) {
  // closing_ makes a second close event skip FormClose, so the settings are written once.
  if (!closing_) {
    closing_ = true;
    FormClose();
  }
  e->accept();
  // The tool windows and the introduction go with the main window.
  if (intro_) intro_->close();
  if (presets_) presets_->close();
  if (anaSetup_) anaSetup_->close();
  if (skinsWindow_) skinsWindow_->close();
  // The player and the play list have their own close methods and are closed through them.
  if (player_) player_->ClosePlayer();
  if (playList_) playList_->ClosePlayList();
  // Only windows still alive are closed; a null guard is skipped.
  for (auto& [item, window] : toolWindows_)
    if (window) window->close();
  QMainWindow::closeEvent(e);
}

// ---------------------------------------------------------------------------------
// Modes
// ---------------------------------------------------------------------------------

void TForm1::OnlyInput1Click() {
  // OnlyInput1Click emits ModeChanged whether or not the start succeeded.
  try {
    chain_.StartInputOnly();
  } catch (...) {
    // Starting input-only mode fails quietly (no sound card, a busy device).
  }
  emit ModeChanged();
}

// The menu's full-duplex item runs the same start as Run Equalizer Duplex Mode.
void TForm1::FullDuplex1Click() { RunEqualizerDuplexMode1Click(); }

void TForm1::RunEqualizerDuplexMode1Click() {
  try {
    // On an exception, ModeChanged is still emitted before the rethrow, so listeners see the state
    // the failed start left.
    chain_.RunDuplexOrFallBack();
  } catch (...) {
    emit ModeChanged();
    throw;  // the second start's error goes to the error report
  }
  emit ModeChanged();
}

void TForm1::StopEqualizerDuplexMode1Click() {
  // Stops duplex and reports the mode change.
  chain_.StopDuplex();
  emit ModeChanged();
}

void TForm1::Setup1Click() {
  // The text is shown first. Then pavucontrol is preferred; alsamixer needs both itself and
  // x-terminal-emulator; otherwise a message says neither was found.
  platform::ShowMessageBox(kAudioSetupText, kCaption, platform::mtInformation, platform::mbOK);
  // The desktop's mixer: pavucontrol where installed, else alsamixer in a terminal.
  if (!QStandardPaths::findExecutable(QStringLiteral("pavucontrol")).isEmpty()) {
    // startDetached runs the mixer independently of this process.
    QProcess::startDetached(QStringLiteral("pavucontrol"), {});
    return;
  }
  const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
  if (!QStandardPaths::findExecutable(QStringLiteral("alsamixer")).isEmpty() && !terminal.isEmpty()) {
    QProcess::startDetached(terminal, {QStringLiteral("-e"), QStringLiteral("alsamixer")});
    return;
  }
  platform::ShowMessageBox("No volume control was found. Install pavucontrol (or alsamixer and a terminal).",
                           kCaption, platform::mtInformation, platform::mbOK);
}

void TForm1::Input1Click() {
  // The devices are closed before the dialog, and input-only mode restarts afterwards whatever the
  // dialog's outcome, even with no dialog set.
  chain_.CloseDevices();
  if (drvIn_) dialogs::ShowModalDialog(*drvIn_);
  OnlyInput1Click();
}

void TForm1::OutputDevice1Click() {
  chain_.CloseDevices();
  // The same sequence as Input1Click, for the output device.
  if (drvOut_) dialogs::ShowModalDialog(*drvOut_);
  OnlyInput1Click();
}

// close() leads to closeEvent, which runs FormClose.
void TForm1::Exit1Click() { close(); }

void TForm1::Help1Click() {
  QDir::setCurrent(QString::fromStdString(platform::ProgramFolder()));
  const QString page = QString::fromStdString(platform::ProgramFolder()) + QStringLiteral("/help/index.html");
  // With || the page is not opened when the file is missing. Both failures show the same message,
  // with the full path.
  if (!QFileInfo::exists(page) || !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
    platform::ShowMessageBox("The help pages cannot be opened: " + page.toStdString(), kCaption,
                             platform::mtInformation, platform::mbOK);
}

void TForm1::About11Click() {
  // About shows the splash window again.
  if (splash_) splash_->ShowAndPaint();
}

void TForm1::WavMp3Player1Click() {
  if (player_) player_->ShowPlayer();
}

void TForm1::WaveWave1Click() { WavMp3Player1Click(); }

void TForm1::FormKeyPress(QChar key) {
  // W in either case opens the player.
  if (key == QLatin1Char('W') || key == QLatin1Char('w')) WavMp3Player1Click();
}

void TForm1::keyPressEvent(QKeyEvent* e) {
  const QString text = e->text();
  // Only key events whose text is a single W character are handled here; every other key goes to
  // the base class.
  if (text.size() == 1 && (text[0] == QLatin1Char('W') || text[0] == QLatin1Char('w'))) {
    FormKeyPress(text[0]);
    e->accept();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

// The end of a refresh: the trigger's OnStop, on the main thread, at the end of the
// file or when the player ended the refresh early.
void TForm1::TriggerStop() {
  // The gauge shows where the run ended (100 at the end of the file) before it stops.
  Timer_GaugeTimer();
  Timer_Gauge->stop();
  TimerDetect->stop();
  // The chain ends the refresh before the player is told it stopped.
  chain_.EndRefresh();
  if (player_) player_->RefreshStopped();
  // The analyzer's held peaks are cleared.
  ClearAnalyzerPeaks();
}

// The percentage is Position*100/Duration, clamped to 0–100 and truncated. For example, 30000 of
// 120000 gives 25. Nothing happens without a player or with a duration of zero or less, so there
// is no division by zero.
void TForm1::Timer_GaugeTimer() {
  const int64_t length = chain_.WavFilePlay.Duration();
  if (!player_ || length <= 0) return;
  const int64_t percent = chain_.WavFilePlay.Position() * 100 / length;
  player_->ShowRefreshProgress(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
}

void TForm1::CheckSameDriver() {
  // The warning is shown only when input and output use the same device identifier. Its text uses
  // \r for line breaks.
  if (chain_.MMWaveIn1.DeviceID() != chain_.MMWaveOut1.DeviceID()) return;
  const std::string text =
      "You are using the same Driver for Input and Output this will give a Feedback (distortion): \r\rInput Driver "
      "is   : " +
      chain_.MMWaveIn1.ProductName() + "\rOutput Driver is: " + chain_.MMWaveOut1.ProductName() +
      "\r\rPlease select a different Output driver.";
  platform::ShowMessageBox(text, kCaption, platform::mtInformation, platform::mbOK);
}

// ---------------------------------------------------------------------------------
// Bands, sliders, presets
// ---------------------------------------------------------------------------------

// Band changes made in one turn of the event loop (a layout, "EQ flat", a preset, an
// auto-correct scan: 31 bands each) reach the running equalizer as one design at the
// end of the turn, not as 31; at high resolution a design takes milliseconds.
void TForm1::BatchBandChanges() {
  // Only the first call in a turn opens a batch. Its BeginUpdate is paired with one EndUpdate in
  // the zero-delay timer, which runs after the current event has finished.
  if (bandBatchOpen_) return;
  bandBatchOpen_ = true;
  chain_.EQStereo.Filters().BeginUpdate();
  QTimer::singleShot(0, this, [this] {
    bandBatchOpen_ = false;
    chain_.EQStereo.Filters().EndUpdate();
  });
}

void TForm1::CalcLogFreq(int32_t fStart, int32_t fEnd, int32_t q) {
  // The batch opens before the layout writes 31 bands.
  BatchBandChanges();
  try {
    layout_.CalcLogFreq(fStart, fEnd, q);
  } catch (...) {
    // If the layout throws, the labels still show the partial result, the exception goes on, and
    // the batch still closes at the end of the turn.
    ShowLayout();  // what the failing layout wrote before it stopped
    throw;
  }
  ShowLayout();
}

// Copies the layout's 31 band captions and its octave text into the labels.
void TForm1::ShowLayout() {
  for (int k = 0; k < 31; ++k) Lab[size_t(k)]->setText(QString::fromStdString(layout_.LabelText(k)));
  Label3->setText(QString::fromStdString(layout_.Label3Text()));
}

void TForm1::MMSliderChange(TMMBitmapSlider* sender) {
  // A drag sends many changes; the batch folds them into one design per turn.
  BatchBandChanges();
  const int t = sender->Tag();
  const std::string text = ApplySliderPosition(chain_.EQStereo, t, sender->Position());
  // The gain label is updated only for tags 0–30.
  if (t >= 0 && t < 31) Labe[size_t(t)]->setText(QString::fromStdString(text));
}

void TForm1::btn_eqFlatClick() {
  BatchBandChanges();
  try {
    // EqFlat works on the layout and reaches the sliders and labels through this form's accessors.
    EqFlat(layout_, *this);
  } catch (...) {
    ShowLayout();
    throw;
  }
  ShowLayout();
}

void TForm1::Button1Click() {
  // Whether editfend is visible decides the direction. Hiding the inputs applies the layout they
  // hold; showing them only reveals them.
  const bool hide = editfend->isVisible();
  for (QWidget* w : std::initializer_list<QWidget*>{editfend, EditfAn, spQf, Label3, Label6, Label7, Label5})
    w->setVisible(!hide);
  if (hide) CalcLogFreq(EditfAn->Value(), editfend->Value(), spQf->Value());
}

// Each factory setup re-lays the bands from its constant start frequency, end frequency and Q.
void TForm1::Voise1Click() { CalcLogFreq(kSpeechLevelLayout.fStart, kSpeechLevelLayout.fEnd, kSpeechLevelLayout.q); }
void TForm1::Noisereduction1Click() {
  CalcLogFreq(kNoiseFieldLayout.fStart, kNoiseFieldLayout.fEnd, kNoiseFieldLayout.q);
}
void TForm1::Subwoofersetup1Click() { CalcLogFreq(kSubwooferLayout.fStart, kSubwooferLayout.fEnd, kSubwooferLayout.q); }
void TForm1::Default1Click() { CalcLogFreq(kDefaultLayout.fStart, kDefaultLayout.fEnd, kDefaultLayout.q); }

// The preset store reads and writes the sliders through this form's FaderPosition and
// SetFaderPosition.
void TForm1::LoadFaders(const std::string& name) { settings_.Presets().LoadFaders(name, *this); }

void TForm1::SaveFaders(const std::string& name) {
  settings_.Presets().SaveFaders(name, *this);
  // The list is reloaded so a newly saved name appears in the presets window.
  if (presets_) presets_->LoadList();
}

// at() throws std::out_of_range for an index outside the slider array.
int TForm1::FaderPosition(int index) const { return s.at(size_t(index))->Position(); }
void TForm1::SetFaderPosition(int index, int position) { s.at(size_t(index))->SetPosition(position); }
int32_t TForm1::StartFrequency() const { return EditfAn->Value(); }
int32_t TForm1::EndFrequency() const { return editfend->Value(); }
int32_t TForm1::QSetting() const { return spQf->Value(); }
// These adapters let the preset and layout code reach the chain's peak detector, the auto-correct
// state and the band widgets.
void TForm1::StopPeakDetect() { StopPeakDetector(chain_.PeakDetect); }
void TForm1::StartPeakDetect() { StartPeakDetector(chain_.PeakDetect); }
void TForm1::ResetAutoCorrect() { autoCorrect_.Reset(); }
void TForm1::SetSliderPosition(int k, int position) { s.at(size_t(k))->SetPosition(position); }
void TForm1::SetGainLabel(int k, const std::string& text) { Labe.at(size_t(k))->setText(QString::fromStdString(text)); }

void TForm1::Einstellungen1Click() {
  // The project folder opens in the file dialog, filtered to .prj files.
  dialogs::TFileDialogOptions o;
  o.InitialDir = QString::fromStdString(settings_.ProjectFolder());
  o.Filter = QStringLiteral("Equalizer Project File (*.prj)");
  o.DefaultSuffix = QStringLiteral("prj");
  const auto file = dialogs::OpenFileName(this, o);
  if (!file) return;
  // The analyzer values are taken in first, so the read updates a current copy of them.
  if (anaSetup_) project_.AnaSetup = anaSetup_->Values();  // the colours are not read
  // The file's values are read into project_.
  TProjectFile(file->toStdString()).ReadProject(project_);
  if (anaSetup_) anaSetup_->SetValues(project_.AnaSetup);
  // The layout inputs take effect at the next "EQ flat" or when the zoom controls hide.
  EditfAn->SetValue(project_.Setup.fAn);
  editfend->SetValue(project_.Setup.fEnd);
  spQf->SetValue(project_.Setup.Q);
  // The auto-correct switch applies at once; the layout inputs do not.
  cbAutoEQ->setChecked(project_.Setup.Auto);
}

void TForm1::N1Click() {
  // A failure to create the folder is reported, but the save dialog still opens.
  if (!settings_.PrepareProjectFolder())
    platform::ShowMessageBox(msg::CantCreateDirectory, kCaption, platform::mtInformation, platform::mbOK);
  dialogs::TFileDialogOptions o;
  o.InitialDir = QString::fromStdString(settings_.ProjectFolder());
  o.Filter = QStringLiteral("Equalizer Project File (*.prj)");
  o.DefaultSuffix = QStringLiteral("prj");
  o.ConfirmOverwrite = true;
  auto file = dialogs::SaveFileName(this, o);
  if (!file) return;
  // The suffix is added when missing, e.g. "live" becomes "live.prj".
  if (QFileInfo(*file).suffix().isEmpty()) *file += QStringLiteral(".prj");
  if (anaSetup_) project_.AnaSetup = anaSetup_->Values();
  // The field order is Auto, Q, start frequency, end frequency.
  project_.Setup = {cbAutoEQ->isChecked(), spQf->Value(), EditfAn->Value(), editfend->Value()};
  TProjectFile(file->toStdString()).WriteProject(project_);
}

void TForm1::Saveasdefault1Click() {
  if (!settings_.PrepareProjectFolder())
    platform::ShowMessageBox(msg::CantCreateDirectory, kCaption, platform::mtInformation, platform::mbOK);
  if (anaSetup_) project_.AnaSetup = anaSetup_->Values();
  project_.Setup = {cbAutoEQ->isChecked(), spQf->Value(), EditfAn->Value(), editfend->Value()};
  // This is the default project that FormShow reads in step 6.
  settings_.DefaultProject().WriteProject(project_);
  platform::ShowMessageBox(msg::SavedAsDefault, kCaption, platform::mtInformation, platform::mbOK);
}

// ---------------------------------------------------------------------------------
// Switches
// ---------------------------------------------------------------------------------

void TForm1::MMLEDLABEL1Click() {
  // The equalizer's own enabled state decides the direction, so the label follows the element.
  if (chain_.EQStereo.Enabled()) {
    chain_.EQStereo.SetEnabled(false);
    MMLEDLABEL1->SetText(QStringLiteral("EQ OFF"));
  } else {
    chain_.EQStereo.SetEnabled(true);
    MMLEDLABEL1->SetText(QStringLiteral("EQ ON"));
  }
}

// High resolution follows the checkbox.
void TForm1::cbHighResClick() { chain_.EQStereo.SetHighResolution(cbHighRes->isChecked()); }

// The compressor switch enables or disables the whole DSP plug-in.
void TForm1::chb_compClick() { chain_.DSPPlugin.SetEnabled(chb_comp->isChecked()); }

bool TForm1::LoadEnhancer(const char* library) {
  // The current module is quit first. If the load then fails, the method returns false and the old
  // module stays quit.
  chain_.DSPPlugin.QuitPlugIn();
  if (!chain_.DSPPlugin.LoadPlugIn(library)) return false;
  chain_.DSPPlugin.OpenPlugIn();
  chain_.DSPPlugin.SelectModule(0);
  chain_.DSPPlugin.InitPlugIn();
  chain_.DSPPlugin.SetEnabled(true);
  return true;
}

void TForm1::btn_setClick() {
  if (!LoadEnhancer(enhancerLibrary_.c_str())) {
    platform::ShowMessageBox(kEnhancerMissing, kCaption, platform::mtError, platform::mbOK);
    return;
  }
  // The enhancer is reloaded, then its configuration is opened.
  chain_.DSPPlugin.ConfigPlugIn();
}

void TForm1::btn_DSPClick() {
  // The other plug-in library takes the enhancer's place. Its configuration is not opened.
  if (!LoadEnhancer("dsp_mfx2.dll"))
    platform::ShowMessageBox(kMfxMissing, kCaption, platform::mtError, platform::mbOK);
}

void TForm1::LEDLABClick() {
  if (!presets_) return;
  presets_->adjustSize();
  // Centres the presets window over the form: the form's centre minus half the window's size.
  presets_->move(geometry().center() - presets_->rect().center());
  presets_->show();
}

// ---------------------------------------------------------------------------------
// Meters and displays
// ---------------------------------------------------------------------------------

void TForm1::MMWaveIn1Start() {
  // A start of either device enables the four average meters.
  for (TMMLevel* m : {MMLevel3, MMLevel4, MMLevel5, MMLevel6}) m->SetEnabled(true);
}

void TForm1::MMWaveOut1Start() { MMWaveIn1Start(); }

void TForm1::MMWaveIn1Stop() {
  for (TMMLevel* m : {MMLevel3, MMLevel4, MMLevel5, MMLevel6}) m->SetEnabled(false);
  // After a stop the 32 bars are zeroed, so the display does not freeze on the last frame.
  std::fill(specBars->Values(), specBars->Values() + 32, 0);
  specBars->update();
}

void TForm1::MMWaveOut1Stop() {
  MMWaveIn1Stop();
  // The player's transport buttons are released when the output stops.
  if (player_) player_->ReleaseTransportButtons();
}

// The input side's refresh round: the 32 bars of the visible analyzer from the output
// analyzer's bins, the loudest bar's frequency, the input average meters.
void TForm1::MMConnector2Trigger() {
  // The analyzer is disabled while its values are rewritten and enabled again before
  // ValuesChanged.
  specBars->SetEnabled(false);
  // Only the first FFTLength/2 bins are passed, 1024 for the 2048-point analyzer.
  const TMonitorFeed::TBars bars = feed_.FeedAnalyzer(std::span<const int32_t>(q_spec->Values(), size_t(q_spec->FFTLength() / 2)), layout_,
                                                      TMonitorFeed::FreqToBinOf(chain_.MMPeakDetect2));
  std::copy(bars.begin(), bars.end(), specBars->Values());
  specBars->SetEnabled(true);
  // The loudest bar's frequency is shown only when peak-frequency display is on.
  if (specBars->UsePeakFreq()) specBars->SetPeakFreq(TMonitorFeed::PeakFreq(bars));
  specBars->ValuesChanged();
  // The input average meters take levels derived from the main meters' measurements.
  MMLevel5->SetLevel(TMonitorFeed::AverageMeterLevel(MMLevelInL->Measure()));
  MMLevel6->SetLevel(TMonitorFeed::AverageMeterLevel(MMLevelInR->Measure()));
}

// The output side's refresh round: correlation, peak-hold readouts, output averages.
void TForm1::MMConnector1Trigger() {
  // The result reaches the picture through correlation_.OnDraw.
  correlation_.CalcCorrelation(os_l->Trace(0), os_r->Trace(0));
  // The four peaks are in the same order as the labels below. An empty entry leaves its label
  // unchanged.
  const auto texts = feed_.UpdatePeakHolds({MMLevelOutL->LastPeak(), MMLevelOutR->LastPeak(), MMLevel4->LastPeak(),
                                            MMLevel3->LastPeak()});
  QLabel* labels[] = {Label17, Label18, lab_ppm_l, lab_ppm_r};
  // setText runs only when the text really differs, to avoid needless repaints.
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] && labels[i]->text() != QString::fromStdString(*texts[i]))
      labels[i]->setText(QString::fromStdString(*texts[i]));
  MMLevel4->SetLevel(TMonitorFeed::AverageMeterLevel(MMLevelOutL->Measure()));
  MMLevel3->SetLevel(TMonitorFeed::AverageMeterLevel(MMLevelOutR->Measure()));
}

void TForm1::DrawCorrelation(int v) {
  const qreal dpr = Image4->devicePixelRatioF();
  // The picture only changes with the value (or the screen's pixel ratio).
  if (v == shownCorrelation_ && dpr == shownCorrelationDpr_) return;
  shownCorrelation_ = v;
  shownCorrelationDpr_ = dpr;
  Image4->setPixmap(QPixmap::fromImage(TCorrelationMeter::DrawCorrelation(v, Image4->size(), dpr)));
}

void TForm1::TimerDetectTimer() {
  // Detection runs every 150 ms, and only while auto correct is checked.
  if (!cbAutoEQ->isChecked()) return;
  autoCorrect_.Detect(layout_, TAutoCorrect::PeakAt(chain_.PeakDetect));
}

void TForm1::TimScanTimer() {
  // The scan reports bands numbered from 1, so band 1 moves s[0].
  if (!cbAutoEQ->isChecked()) return;
  autoCorrect_.Scan([this](int band, int position) {
    TMMBitmapSlider* slider = s.at(size_t(band - 1));
    slider->SetPosition(position);
    // The slider's position is read back, so the label and the return value show what the slider
    // accepted.
    Labe.at(size_t(band - 1))->setText(QString::number(slider->Position()));
    return slider->Position();
  });
}

void TForm1::MMLevelInLGainOverflow() {
  MMLED1->SetActive(true);
  Label1->setVisible(true);
  // Timer1 starts only if it is idle, so the lamp goes out about 1 s after the first overflow;
  // later overflows do not extend it.
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::MMLevelInRGainOverflow() {
  // The right handler also restores its label's text.
  Label2->setText(QStringLiteral("Over"));
  MMLED2->SetActive(true);
  Label2->setVisible(true);
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::Timer1Timer() {
  MMLED1->SetActive(false);
  MMLED2->SetActive(false);
  Label1->setVisible(false);
  Label2->setVisible(false);
  // The lamp reset also resets the peak-hold readouts.
  ResetPeakHold();
  Timer1->stop();
}

void TForm1::pan_overOLClick() { ResetPeakHold(); }

// Clears the feed's held peaks and sets all four readouts to the reset text.
void TForm1::ResetPeakHold() {
  feed_.ResetPeakHolds();
  for (QLabel* l : {Label17, Label18, lab_ppm_l, lab_ppm_r}) l->setText(QString::fromLatin1(TMonitorFeed::kResetText));
}

void TForm1::ClearAnalyzerPeaks() {
  // Peaks are switched off, the values zeroed, then one peak is turned back on.
  specBars->SetNumPeaks(0);
  std::fill(specBars->Values(), specBars->Values() + 31, 0);
  specBars->SetNumPeaks(1);
}

// The menu items pass TMMSpectrumKind values through int.
void TForm1::SetSpecKind(int kind) { specBars->SetKind(TMMSpectrumKind(kind)); }

// The menu sets the kind and the setup window's LED label, not its switch.
void TForm1::DotsClick() {
  SetSpecKind(skDots);
  if (anaSetup_) anaSetup_->LedLab1->SetText(QStringLiteral("DOTS"));
}
void TForm1::VerticalLines1Click() {
  SetSpecKind(skVLines);
  if (anaSetup_) anaSetup_->LedLab1->SetText(QStringLiteral("V-LINES"));
}
void TForm1::Bars1Click() {
  SetSpecKind(skBars);
  if (anaSetup_) anaSetup_->LedLab1->SetText(QStringLiteral("BARS"));
}
void TForm1::Peaks1Click() {
  SetSpecKind(skPeaks);
  if (anaSetup_) anaSetup_->LedLab1->SetText(QStringLiteral("PEAKS"));
}

void TForm1::AnalyzerSetup1Click() {
  if (!anaSetup_) return;
  // The analyzer setup window is shown, raised and activated. Nothing happens if none is set.
  anaSetup_->show();
  anaSetup_->raise();
  anaSetup_->activateWindow();
}

void TForm1::LoadSkins1Click() {
  if (!skinsWindow_) return;
  skinsWindow_->show();
  skinsWindow_->raise();
  skinsWindow_->activateWindow();
}

// For example, duplex with 40 ms latency, 0 underruns and 2 overruns gives "Equalizer duplex
// latency 40 ms   0 underruns   2 overruns". A stopped chain gives "Stopped".
void TForm1::UpdateStatus() {
  const TMainChain::TStatus st = chain_.Status();
  QString text = ModeText(st.State);
  if (st.State == csDuplex || st.State == csPlayer)
    text += QStringLiteral("   latency %1 ms   %2 underruns").arg(st.LatencyMs).arg(st.Underruns);
  if (st.State != csStopped) text += QStringLiteral("   %1 overruns").arg(st.Overruns);
  // setText runs only when the text changes.
  if (lab_status->text() != text) lab_status->setText(text);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  // A click on the peak-hold panel or on one of its readouts resets them.
  if (e->type() == QEvent::MouseButtonPress &&
      (watched == pan_overOL || watched == Label17 || watched == Label18 || watched == lab_ppm_l ||
       watched == lab_ppm_r)) {
    pan_overOLClick();
    // Returning true consumes the press. Other events and objects go to the base class.
    return true;
  }
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace kelvara
