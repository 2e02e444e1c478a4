/*
 * Builds the player window's controls, turns each click, drag, key and timer tick into calls on a
 * TWavFilePlayer working on the main window's chain, and mirrors the player's state back into the
 * controls. BuildControls makes every widget and wires its callback; the constructor then previews
 * keys on all of them and lends the two meters to the main chain's third connector, which the
 * destructor takes back. Play, loop, recording and refresh start the 100 ms wavetimer, which moves
 * the position bar, steps the loop and shows recorded time. Stop halts it and resets the transport
 * buttons.
 */
#include "tools/TFrmWavFile.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/MMUtils.h"
#include "platform/MessageBox.h"
#include "tools/TfHelp.h"
#include "widgets/Dialogs.h"
#include "widgets/ScreenPlacement.h"
#include "widgets/TMMBitmapButton.h"
#include "widgets/TMMBitmapSlider.h"
#include "widgets/TMMLEDMode.h"
#include "widgets/TMMLEDPanel.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMPosition.h"
#include "widgets/TMMWheel.h"

namespace kelvara {

namespace {

constexpr const char* kCaption = "Mp3 Player and refresher - Wave Recorder and Player ";
constexpr const char* kSelectFileToPlay = "Please, select a Wave or MP3 file!";
constexpr const char* kSelectFileToRefresh = "Please, select a Wave or a MP3 File!!!";
// The open dialog's filter ("All Audio Files (*.wav;*.mp?;*.cda)|…" in the form).
constexpr const char* kOpenFilter =
    "All Audio Files (*.wav *.mp2 *.mp3 *.cda);;Wave Files (*.wav);;MPEG Audio Files (*.mp2 *.mp3);;"
    "Antex MPEG Files (*.cda)";
constexpr const char* kSaveFilter = "Wave-Files(*.wav)";
// The eject button is blue, the record button red, in every skin.
constexpr const char* kBlueGlyph = "kelvara--TMMBitmapButton { qproperty-glyphColor: #3d8bff; }";
constexpr const char* kRedGlyph = "kelvara--TMMBitmapButton { qproperty-glyphColor: #ff3a2a; }";

// The name becomes the object name, which style sheets and findChild can use; nullptr leaves the
// label unnamed, as with the meter rows' L and R captions.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Every transport button gets the same fixed size so the row never reflows; a null hint leaves no
// tool tip, as for play and pause.
TMMBitmapButton* MakeButton(QWidget* parent, const char* name, TMMButtonGlyph glyph, const char* hint) {
  auto* b = new TMMBitmapButton(glyph, parent);
  b->setObjectName(QString::fromLatin1(name));
  if (hint) b->setToolTip(QString::fromLatin1(hint));
  b->setFixedSize(40, 28);
  return b;
}

TMMLEDPanel* MakePanel(QWidget* parent, const char* name, const char* caption, int digits) {
  auto* p = new TMMLEDPanel(parent);
  p->setObjectName(QString::fromLatin1(name));
  p->SetDigits(digits);
  p->SetCaption(QString::fromLatin1(caption));
  return p;
}

// Both stereo meters share these settings and differ only in channel; the fixed height keeps the
// two grid rows thin.
TMMLevel* MakeMeter(QWidget* parent, const char* name, TMMChannel channel) {
  auto* m = new TMMLevel(parent);
  m->setObjectName(QString::fromLatin1(name));
  m->SetKind(lkHorizontal);
  m->SetBitLength(b16Bit);
  m->SetChannel(channel);
  m->SetSensitivy(-52);
  m->SetSpotWidth(2);
  m->SetSpotSpace(1);
  m->setFixedHeight(9);
  m->setMinimumWidth(160);
  return m;
}

// The width fits the given count of zeros plus 14 pixels, so digits 8 leaves room for an
// eight-digit value; it follows digits only, not the range.
TMMNumberEdit* MakeEdit(QWidget* parent, const char* name, int minValue, int maxValue, int digits) {
  auto* e = new TMMNumberEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->SetRange(minValue, maxValue);
  e->setFixedWidth(e->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + 14);
  return e;
}

// Maps an MPEG layer number to its Roman numeral; any other value gives an empty string, which
// leaves lblLayer2 visible but blank.
QString LayerText(int layer) {
  switch (layer) {
    case 1: return QStringLiteral("I");
    case 2: return QStringLiteral("II");
    case 3: return QStringLiteral("III");
    default: return QString();
  }
}

}  // namespace

// Members initialise in declaration order, main_ before player_, so the player is built on the
// main window's chain; the window is a non-modal tool window kept above others.
TFrmWavFile::TFrmWavFile(TForm1& main, QWidget* parent) : QDialog(parent), main_(main), player_(main.Chain()) {
  setObjectName(QStringLiteral("FrmWavFile"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setModal(false);
  BuildControls();
  // Must run after BuildControls, because the preview reaches only the children that exist at this
  // point.
  PreviewKeysOf(this);
  // What goes to the recorder or the encoder.
  main_.Chain().MMConnector3.SetLevel1(MMLevel5);
  main_.Chain().MMConnector3.SetLevel2(MMLevel6);
  // Registering last means the main window's calls arrive only once every control exists.
  main_.SetPlayerWindow(this);
}

TFrmWavFile::~TFrmWavFile() {
  // Unregistering first stops the main window from calling into a window that is being torn down.
  main_.SetPlayerWindow(nullptr);
  // A refresh that still runs ends here; its stop handler no longer reaches this window.
  try {
    // A destructor must not throw, so any failure from the cancel is swallowed.
    player_.CancelRefresh();
  } catch (...) {
  }
  // The connector's pointers to this window's meters are cleared, since the meters are destroyed
  // with the window.
  main_.Chain().MMConnector3.SetLevel1(nullptr);
  main_.Chain().MMConnector3.SetLevel2(nullptr);
}

void TFrmWavFile::BuildControls() {
  // --- the display: file, its data, the times ---
  auto* display = new QWidget(this);
  display->setObjectName(QStringLiteral("pan_display"));
  display->setAttribute(Qt::WA_StyledBackground, true);
  display->setStyleSheet(QStringLiteral("#pan_display { border: 1px solid #3a3a3a; border-radius: 3px; }"));
  // Shows the loaded file's name in bold once ShowFileInfo replaces the placeholder.
  Label34 = MakeLabel(display, "Label34", QStringLiteral("No mp3/wav File selected"));
  QFont nameFont = Label34->font();
  nameFont.setBold(true);
  Label34->setFont(nameFont);
  Label34->setMinimumWidth(300);
  lab_Srate = MakePanel(display, "lab_Srate", "Hz", 5);
  lab_bit = MakePanel(display, "lab_bit", "Bit", 2);
  MMLEDPanel9 = MakePanel(display, "MMLEDPanel9", "kb", 6);
  mpkbit = MakePanel(display, "mpkbit", "KBit/s", 3);
  MMLEDMode2 = new TMMLEDMode(display);
  MMLEDMode2->setObjectName(QStringLiteral("MMLEDMode2"));
  lblLayer = MakeLabel(display, "lblLayer", QStringLiteral("Layer"));
  lblLayer2 = MakeLabel(display, "lblLayer2", QStringLiteral("III"));
  labTperF = MakeLabel(display, "labTperF", QStringLiteral("0"));
  framesCaption_ = MakeLabel(display, "lab_frames", QStringLiteral("Frames"));
  framesCaption_->setVisible(false);
  // Layer, frame time and the Frames caption stay hidden until ShowFileInfo sees an MPEG file; the
  // minimum width stops the row shifting when they appear.
  for (QLabel* l : {lblLayer2, labTperF}) {
    l->setVisible(false);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("III")) + 4);
  }
  auto* timeCaption = MakeLabel(display, "lab_timeCaption", QStringLiteral("Time :"));
  auto* remainCaption = MakeLabel(display, "lab_remainCaption", QStringLiteral("Remain :"));
  lab_time = MakeLabel(display, "lab_time", QStringLiteral("00:00.000"));
  lab_remain = MakeLabel(display, "lab_remain", QStringLiteral("00:00.000"));
  QFont timeFont = lab_time->font();
  timeFont.setPointSizeF(timeFont.pointSizeF() * 1.5);
  timeFont.setBold(true);
  for (QLabel* l : {lab_time, lab_remain}) {
    l->setFont(timeFont);
    l->setStyleSheet(QStringLiteral("color: #39ff14;"));
    // The minimum width fits an hours field, so a longer time never makes the row jump.
    l->setMinimumWidth(QFontMetrics(timeFont).horizontalAdvance(QStringLiteral("00:00:00.000")) + 4);
  }

  auto* data = new QHBoxLayout;
  data->setSpacing(10);
  data->addWidget(lab_Srate);
  data->addWidget(lab_bit);
  data->addWidget(MMLEDPanel9);
  data->addWidget(mpkbit);
  data->addWidget(MMLEDMode2);
  data->addStretch(1);
  auto* layer = new QHBoxLayout;
  layer->setSpacing(6);
  layer->addWidget(lblLayer);
  layer->addWidget(lblLayer2);
  layer->addSpacing(12);
  layer->addWidget(labTperF);
  layer->addWidget(framesCaption_);
  layer->addStretch(1);
  layer->addWidget(timeCaption);
  layer->addWidget(lab_time);
  layer->addSpacing(12);
  layer->addWidget(remainCaption);
  layer->addWidget(lab_remain);
  auto* displayBox = new QVBoxLayout(display);
  displayBox->setContentsMargins(10, 8, 10, 8);
  displayBox->setSpacing(6);
  displayBox->addWidget(Label34);
  displayBox->addLayout(data);
  displayBox->addLayout(layer);

  // --- position, transport, loop ---
  TrackBar = new TMMPosition(this);
  TrackBar->setObjectName(QStringLiteral("TrackBar"));
  // The bar stays disabled until btn_ejectClick loads a file, since there is nothing to seek in
  // before that.
  TrackBar->setEnabled(false);
  TrackBar->setMinimumHeight(18);
  // OnChange refreshes the time readouts; OnTrack and OnTrackEnd bracket a drag so the timer
  // leaves the bar alone meanwhile.
  TrackBar->OnChange = [this](TMMControl*) { TrackBarChange(); };
  TrackBar->OnTrack = [this](TMMControl*) { TrackBarTrack(); };
  TrackBar->OnTrackEnd = [this](TMMControl*) { TrackBarTrackEnd(); };

  btn_eject = MakeButton(this, "btn_eject", bgEject, "Load Mp3,wav");
  btn_eject->setStyleSheet(QString::fromLatin1(kBlueGlyph));
  btn_play = MakeButton(this, "btn_play", bgPlay, nullptr);
  btn_pause = MakeButton(this, "btn_pause", bgPause, nullptr);
  btn_stop = MakeButton(this, "btn_stop", bgStop, "Stop");
  btn_scip_b = MakeButton(this, "btn_scip_b", bgBackward, "10 % Backward");
  btn_scip_f = MakeButton(this, "btn_scip_f", bgForward, "10 % Forward");
  bntloop1 = MakeButton(this, "bntloop1", bgLoop, "Play Loop from Start x ms to End x ms");
  // Everything but eject and loop waits for a loaded file; btn_ejectClick enables them.
  for (TMMBitmapButton* b : {btn_play, btn_pause, btn_stop, btn_scip_f, btn_scip_b}) b->setEnabled(false);
  btn_eject->OnClick = [this](TMMControl*) { btn_ejectClick(); };
  btn_play->OnClick = [this](TMMControl*) { btn_playClick(); };
  btn_pause->OnClick = [this](TMMControl*) { btn_pauseClick(); };
  btn_stop->OnClick = [this](TMMControl*) { btn_stopClick(); };
  btn_scip_f->OnClick = [this](TMMControl*) { btn_scip_fClick(); };
  btn_scip_b->OnClick = [this](TMMControl*) { btn_scip_bClick(); };
  // Only the loop button passes true; a call with false restarts the loop without pressing the
  // buttons down.
  bntloop1->OnClick = [this](TMMControl*) { bntloop1Click(true); };

  // Loop bounds in ms, both starting at zero; ShowFileInfo fills the end with the file's play end.
  edts1 = MakeEdit(this, "edts1", 0, 9999999, 8);
  edte1 = MakeEdit(this, "edte1", 1, 99999999, 8);
  edts1->setText(QStringLiteral("0"));
  edte1->setText(QStringLiteral("0"));
  auto* startCaption = MakeLabel(this, "lab_loopStart", QStringLiteral(" Start Loop ms: "));
  auto* endCaption = MakeLabel(this, "lab_loopEnd", QStringLiteral(" End Loop ms: "));

  auto* transport = new QHBoxLayout;
  transport->setSpacing(4);
  for (TMMBitmapButton* b : {btn_eject, btn_play, btn_pause, btn_stop, btn_scip_b, btn_scip_f}) transport->addWidget(b);
  transport->addSpacing(14);
  transport->addWidget(bntloop1);
  transport->addWidget(startCaption);
  transport->addWidget(edts1);
  transport->addWidget(endCaption);
  transport->addWidget(edte1);
  transport->addStretch(1);

  // --- fade ---
  labFade = MakeLabel(this, "labFade", QStringLiteral("Fade Out"));
  labFade->setToolTip(QStringLiteral("Fade Out Mp3 or Wav"));
  labFade->setCursor(Qt::PointingHandCursor);
  labFade->setStyleSheet(QStringLiteral("QLabel { color: #00e0e0; font-weight: bold; border: 1px solid #3a3a3a; "
                                        "border-radius: 3px; padding: 2px 8px; }"));
  // labFade is a label, not a button; eventFilter turns its left presses into labFadeClick.
  labFade->installEventFilter(this);
  numFade = MakeEdit(this, "numFade", 500, 15000, 6);
  numFade->SetValue(7000);
  auto* fadeCaption = MakeLabel(this, "lab_fadeTime", QStringLiteral("Fade out Time"));
  auto* fadeUnit = MakeLabel(this, "lab_fadeUnit", QStringLiteral("ms"));
  auto* fade = new QHBoxLayout;
  fade->setSpacing(6);
  fade->addWidget(labFade);
  fade->addSpacing(8);
  fade->addWidget(fadeCaption);
  fade->addWidget(numFade);
  fade->addWidget(fadeUnit);
  fade->addStretch(1);

  // --- recording ---
  btn_Rec_File = MakeButton(this, "btn_Rec_File", bgEject, "Select record file");
  auto* recFileCaption = MakeLabel(this, "lab_recFileCaption", QStringLiteral("  Select here Recording File  "));
  btn_Rec = MakeButton(this, "btn_Rec", bgRecord, "Start Recording");
  btn_Rec->setStyleSheet(QString::fromLatin1(kRedGlyph));
  // Recording stays disabled until btn_Rec_FileClick has a target file; btn_stopClick disables it
  // again.
  btn_Rec->setEnabled(false);
  lab_recFile = MakeLabel(this, "lab_recFile", QStringLiteral("No record File selected"));
  lab_recFile->setVisible(false);
  btn_Rec_File->OnClick = [this](TMMControl*) { btn_Rec_FileClick(); };
  btn_Rec->OnClick = [this](TMMControl*) { btn_RecClick(); };
  auto* record = new QHBoxLayout;
  record->setSpacing(6);
  record->addWidget(btn_Rec_File);
  record->addWidget(recFileCaption);
  record->addWidget(btn_Rec);
  record->addSpacing(8);
  record->addWidget(lab_recFile);
  record->addStretch(1);

  // --- refresh ---
  btn_write = new QPushButton(QStringLiteral("Save to mp3 file"), this);
  btn_write->setObjectName(QStringLiteral("btn_write"));
  btn_write->setToolTip(QStringLiteral("File will be saved with Eq and Enhacer settings"));
  connect(btn_write, &QPushButton::clicked, this, [this] { btn_writeClick(); });
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  // ShowRefreshProgress writes percentages straight into this range.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  lab_sec = MakeLabel(this, "lab_sec", QStringLiteral("0.0"));
  lab_sec->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Wide enough for up to 99999.9 seconds before the label grows.
  lab_sec->setMinimumWidth(lab_sec->fontMetrics().horizontalAdvance(QStringLiteral("00000.0")));
  auto* secCaption = MakeLabel(this, "lab_secCaption", QStringLiteral("sec."));
  auto* refresh = new QHBoxLayout;
  refresh->setSpacing(8);
  refresh->addWidget(btn_write);
  refresh->addWidget(ProgressBar1, 1);
  refresh->addWidget(lab_sec);
  refresh->addWidget(secCaption);

  // --- volume, balance, meters ---
  Volume = new TMMBitmapSlider(this);
  Volume->setObjectName(QStringLiteral("Volume"));
  Volume->SetOrientation(Qt::Vertical);
  Volume->SetRange(0, 26500);
  Volume->SetPosition(16383);
  // The raw slider position goes to SetVolume; no scaling happens in this window.
  Volume->OnChange = [this](TMMControl*) { VolumeChange(); };
  Panning = new TMMWheel(this);
  Panning->setObjectName(QStringLiteral("Panning"));
  Panning->SetRange(-32000, 32000);
  Panning->SetPosition(0);
  // Zero is the centre; the wheel's position goes to SetPanning unscaled.
  Panning->OnChange = [this](TMMControl*) { PanningChange(); };
  auto* volumeCaption = MakeLabel(this, "lab_volume", QStringLiteral("Volume"));
  auto* panCaption = MakeLabel(this, "lab_pan", QStringLiteral("Pan"));
  for (QLabel* l : {volumeCaption, panCaption}) l->setAlignment(Qt::AlignCenter);
  // These are the meters the constructor lends to the main chain's connector.
  MMLevel5 = MakeMeter(this, "MMLevel5", chLeft);
  MMLevel6 = MakeMeter(this, "MMLevel6", chRight);
  auto* meters = new QGridLayout;
  meters->setHorizontalSpacing(6);
  meters->setVerticalSpacing(3);
  meters->setColumnStretch(1, 1);
  meters->addWidget(MakeLabel(this, nullptr, QStringLiteral("L")), 0, 0);
  meters->addWidget(MMLevel5, 0, 1);
  meters->addWidget(MakeLabel(this, nullptr, QStringLiteral("R")), 1, 0);
  meters->addWidget(MMLevel6, 1, 1);

  auto* side = new QVBoxLayout;
  side->setSpacing(4);
  side->addWidget(volumeCaption);
  side->addWidget(Volume, 1, Qt::AlignHCenter);
  side->addSpacing(6);
  side->addWidget(panCaption);
  side->addWidget(Panning, 0, Qt::AlignHCenter);

  // --- help ---
  Button1 = new QPushButton(QStringLiteral("HELP  >>  Direct HELP for the Wave Player or Refresher  <<  HELP"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  left->addWidget(display);
  left->addWidget(TrackBar);
  left->addLayout(transport);
  left->addLayout(meters);
  left->addLayout(fade);
  left->addLayout(record);
  left->addLayout(refresh);

  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  top->addLayout(left, 1);
  top->addLayout(side);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(12, 10, 12, 10);
  box->setSpacing(10);
  box->addLayout(top);
  box->addWidget(Button1);

  // --- timers ---
  wavetimer = new QTimer(this);
  wavetimer->setObjectName(QStringLiteral("wavetimer"));
  // wavetimer paces the position bar, the loop check and the recording time.
  wavetimer->setInterval(100);
  connect(wavetimer, &QTimer::timeout, this, [this] { wavetimerTimer(); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Timer1 ticks once a second and only counts refresh time into lab_sec.
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TFrmWavFile::PreviewKeysOf(QWidget* w) {
  // Only children present now are filtered; a control added later would not see W close the
  // window.
  for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool TFrmWavFile::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(e)->text();
    // W in either case, typed into any control, closes the window and is swallowed so the control
    // never receives it.
    if (text.size() == 1 && (text[0] == QLatin1Char('W') || text[0] == QLatin1Char('w'))) {
      FormKeyPress(text[0]);
      return true;
    }
  }
  // Left presses make labFade act as a button; other buttons and events go on to the default
  // handling.
  if (watched == labFade && e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    labFadeClick();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TFrmWavFile::keyPressEvent(QKeyEvent* e) {
  const QString text = e->text();
  // Covers the window itself having focus, where the filter on its children does not apply.
  if (text.size() == 1 && (text[0] == QLatin1Char('W') || text[0] == QLatin1Char('w'))) {
    FormKeyPress(text[0]);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFrmWavFile::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Every show clears refreshStarted_, after Qt's own show handling.
  FormShow();
}

void TFrmWavFile::ShowTime(QLabel* label, int64_t ms) {
  // Negative times are clamped to zero: with length 5000 and position 5200 the remaining time
  // would be -200 and shows as zero.
  label->setText(QString::fromStdString(FormatTimeText(std::max<int64_t>(ms, 0), true)));
}

// ---------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------

void TFrmWavFile::btn_ejectClick() {
  // Stopping first ends playback, recording and the timers, so a new file is never loaded under
  // running output.
  btn_stopClick();
  dialogs::TFileDialogOptions o;
  o.InitialDir = openFolder_;
  o.Filter = QString::fromLatin1(kOpenFilter);
  const auto file = dialogs::OpenFileName(this, o);
  // Cancelling the dialog keeps the current file and controls.
  if (!file) return;
  openFileName_ = file->toStdString();
  // A file that cannot be loaded leaves the controls as they were.
  try {
    // The folder is remembered even when the load below throws, so the next dialog opens there.
    openFolder_ = QFileInfo(*file).absolutePath();
    player_.Load(openFileName_);
    // The length is narrowed to int for the bar, whose maximum and range both follow it.
    const int length = static_cast<int>(player_.Length());
    TrackBar->SetMaxValue(length);
    ShowFileInfo();
    TrackBar->setEnabled(true);
    TrackBar->SetRange(0, length);
    TrackBar->SetPosition(0);
    // The transport buttons are enabled only after a load that did not throw.
    for (TMMBitmapButton* b : {btn_scip_f, btn_pause, btn_play, btn_stop, btn_scip_b}) b->setEnabled(true);
  } catch (...) {
  }
}

void TFrmWavFile::ShowFileInfo() {
  // Clears what only some files fill, so an MPEG's layer and bit rate do not linger after a wave
  // file loads.
  lblLayer2->setVisible(false);
  labTperF->setVisible(false);
  framesCaption_->setVisible(false);
  lab_Srate->SetValue(0);
  mpkbit->SetValue(0);
  const TPlayerFileInfo info = player_.FileInfo();
  // Without a loaded file the two panels stay at zero and the MPEG labels stay hidden.
  if (!info.Loaded) return;
  edte1->setText(QString::number(info.PlayEnd));
  lab_Srate->SetValue(info.SampleRate);
  lab_bit->SetValue(info.Bits);
  Label34->setText(QString::fromStdString(info.Name));
  MMLEDPanel9->SetValue(static_cast<int>(info.SizeKB));
  MMLEDMode2->SetMode(info.Stereo ? mStereo : mMono);
  // Wave files stop here, keeping the bit rate at zero and the MPEG fields hidden.
  if (!info.Mpeg) return;
  mpkbit->SetValue(info.BitRate);
  labTperF->setText(QString::number(info.FrameMs));
  labTperF->setVisible(true);
  framesCaption_->setVisible(true);
  lblLayer2->setText(LayerText(info.Layer));
  lblLayer2->setVisible(true);
}

void TFrmWavFile::btn_playClick() {
  // openFileName_ is empty until the open dialog returns a file.
  if (openFileName_.empty()) {
    platform::ShowMessageBox(kSelectFileToPlay, kCaption, platform::mtInformation, platform::mbOK);
    return;
  }
  // This window's timer and the main window's two timers start with playback; btn_stopClick stops
  // all three.
  wavetimer->start();
  main_.TimerDetect->start();
  main_.TimScan->start();
  player_.Play();
  btn_play->SetDown(true);
  btn_play->setEnabled(true);
}

void TFrmWavFile::btn_pauseClick() {
  // The player reports what toggling did; with nothing playing the buttons stay as they are.
  switch (player_.TogglePause()) {
    case TWavFilePlayer::prPaused:
      btn_pause->SetDown(false);
      btn_play->SetDown(false);
      // While paused, play is disabled so it cannot restart the file; resuming or stopping enables
      // it again.
      btn_play->setEnabled(false);
      break;
    case TWavFilePlayer::prResumed:
      btn_pause->SetDown(false);
      btn_play->SetDown(true);
      btn_play->setEnabled(true);
      break;
    case TWavFilePlayer::prNotPlaying:
      break;
  }
}

void TFrmWavFile::btn_stopClick() {
  main_.TimScan->stop();
  main_.TimerDetect->stop();
  wavetimer->stop();
  // An exception from Stop is held so the timers, buttons and record state are still reset, then
  // thrown on at the end.
  std::exception_ptr failure;
  try {
    // Gets the record file name, which is empty when none was chosen.
    player_.Stop(saveFileName_);
  } catch (...) {
    failure = std::current_exception();
  }
  main_.ClearAnalyzerPeaks();
  btn_Rec->SetDown(false);
  btn_Rec->setEnabled(false);
  lab_recFile->setVisible(false);
  // A recording needs a new file choice after every Stop.
  saveFileName_.clear();
  TrackBar->SetPosition(static_cast<int>(player_.Position()));
  for (TMMBitmapButton* b : {btn_pause, bntloop1, btn_play}) b->SetDown(false);
  // A pause left play disabled; a loaded file can be played again.
  btn_play->setEnabled(btn_pause->isEnabled());
  if (failure) std::rethrow_exception(failure);
}

void TFrmWavFile::bntloop1Click(bool fromLoopButton) {
  // Restarting the timer means the first LoopStep after the loop starts comes a full interval
  // later.
  wavetimer->stop();
  // Only the loop start is passed here; wavetimerTimer checks both bounds on each tick.
  player_.LoopPlay(fromLoopButton, edts1->Value());
  if (fromLoopButton) {
    bntloop1->SetDown(true);
    btn_play->SetDown(true);
  }
  wavetimer->start();
}

void TFrmWavFile::btn_scip_fClick() {
  player_.StepForward();
  // The bar is moved at once rather than on the next tick.
  TrackBar->SetPosition(static_cast<int>(player_.Position()));
}

void TFrmWavFile::btn_scip_bClick() {
  player_.StepBackward();
  TrackBar->SetPosition(static_cast<int>(player_.Position()));
}

void TFrmWavFile::TrackBarChange() {
  ShowTime(lab_time, TrackBar->Position());
  // Example: length 180000 and position 60000 give a remaining 120000 ms.
  ShowTime(lab_remain, player_.Length() - TrackBar->Position());
}

// While dragging_ is set, wavetimerTimer stops moving the bar, so it does not jump back under the
// mouse.
void TFrmWavFile::TrackBarTrack() { dragging_ = true; }

void TFrmWavFile::TrackBarTrackEnd() {
  // Every drag that ends seeks, so the slider follows playback again from where it
  // was dropped; while a refresh writes, the source keeps its place (a jump would cut
  // the file) and the slider goes back to showing the refresh.
  if (!player_.Refreshing()) player_.SetPosition(TrackBar->Position());
  dragging_ = false;
  // Peaks held from before the jump are cleared.
  main_.ClearAnalyzerPeaks();
}

// The fade time comes from numFade, in ms.
void TFrmWavFile::labFadeClick() { player_.FadeOut(numFade->Value()); }

void TFrmWavFile::wavetimerTimer() {
  if (!dragging_) TrackBar->SetPosition(static_cast<int>(player_.Position()));
  // Called on every tick with the current field values, so edits to the loop bounds take effect
  // while playing.
  player_.LoopStep(edts1->Value(), edte1->Value());
  // btn_Rec is enabled only while a record file is chosen; the recorded time then replaces the
  // position in lab_time.
  if (btn_Rec->isEnabled()) ShowTime(lab_time, player_.RecordedMs());
}

void TFrmWavFile::VolumeChange() { player_.SetVolume(Volume->Position()); }

void TFrmWavFile::PanningChange() { player_.SetPanning(Panning->Position()); }

void TFrmWavFile::btn_Rec_FileClick() {
  main_.CheckSameDriver();
  dialogs::TFileDialogOptions o;
  o.Title = QStringLiteral("Save Wave File as");
  o.Filter = QString::fromLatin1(kSaveFilter);
  o.DefaultSuffix = QStringLiteral("wav");
  // DefaultSuffix adds .wav to a name without an extension; cancelling leaves the record state
  // unchanged.
  const auto file = dialogs::SaveFileName(this, o);
  if (!file) return;
  saveFileName_ = file->toStdString();
  // The recording is prepared when the file is chosen; btn_RecClick then starts it.
  player_.PrepareRecording(saveFileName_);
  btn_Rec->setEnabled(true);
  lab_recFile->setText(QStringLiteral("Record file: ") + QFileInfo(*file).fileName());
  lab_recFile->setVisible(true);
}

void TFrmWavFile::btn_RecClick() {
  player_.Record();
  btn_Rec->SetDown(true);
  // Stop is enabled so a recording can be ended even with no file loaded.
  btn_stop->setEnabled(true);
  wavetimer->start();
  // While recording, the panels show the input's rate and 16 bits instead of the loaded file's
  // data.
  lab_Srate->SetValue(static_cast<int>(main_.Chain().MMWaveIn1.SampleRate()));
  lab_bit->SetValue(16);
}

void TFrmWavFile::btn_writeClick() {
  if (openFileName_.empty()) {
    platform::ShowMessageBox(kSelectFileToRefresh, kCaption, platform::mtInformation, platform::mbOK);
    return;
  }
  ProgressBar1->setValue(0);
  // StartRefresh returns the output path it writes to; only its file name is shown.
  const std::string target = player_.StartRefresh();
  lab_recFile->setText(QStringLiteral("Output file: ") + QFileInfo(QString::fromStdString(target)).fileName());
  lab_recFile->setVisible(true);
  // The main window's gauge and scan timers run during the refresh; RefreshStopped stops this
  // window's two timers.
  main_.Timer_Gauge->start();
  refreshStarted_ = true;
  wavetimer->start();
  main_.TimScan->start();
  Timer1->start();
}

void TFrmWavFile::Timer1Timer() {
  // seconds_ is never reset, so the count carries on across refreshes, one per Timer1 tick.
  seconds_ += 1;
  lab_sec->setText(QString::number(seconds_, 'f', 1));
}

void TFrmWavFile::FormKeyPress(QChar key) {
  // The key is checked again because callers other than the key handlers may call FormKeyPress.
  if (key == QLatin1Char('W') || key == QLatin1Char('w')) close();
}

void TFrmWavFile::FormShow() { refreshStarted_ = false; }

void TFrmWavFile::Button1Click() {
  // The button does nothing until SetHelpWindow has given a help window.
  if (help_) help_->ShowCentered();
}

// ---------------------------------------------------------------------------------
// The main window's side
// ---------------------------------------------------------------------------------

void TFrmWavFile::ShowPlayer() { ShowCentredInFront(*this); }

void TFrmWavFile::ClosePlayer() {
  // The help window closes along with the player.
  if (help_) help_->close();
  close();
}

void TFrmWavFile::ReleaseTransportButtons() {
  // Releases only the pressed look; enabled states stay as they are.
  for (TMMBitmapButton* b : {btn_play, bntloop1, btn_Rec}) b->SetDown(false);
}

void TFrmWavFile::RefreshStopped() {
  // The timers stop before the player is told, so no later tick moves the bar or the seconds
  // counter.
  wavetimer->stop();
  Timer1->stop();
  player_.RefreshStopped();
}

// QProgressBar ignores a value outside its 0 to 100 range.
void TFrmWavFile::ShowRefreshProgress(int percent) { ProgressBar1->setValue(percent); }

}  // namespace kelvara
