// Writes PNG pictures of every control kind in every skin the skins window offers, at
// scale factors 1 and 2, so that the skins can be reviewed:
//   render_widgets <folder>
// For each skin there are three pictures: the stock controls in a main window (menu
// bar, buttons, boxes, edits, views, tabs, status bar), the opened menu, drop-down list
// and tool tip, and the audio controls in a couple of states each. The program runs
// itself once per scale factor (QT_SCALE_FACTOR), on the offscreen platform unless a
// display is set. The skins are read from the program folder, where the build copies
// them. Files are named "<nn>_<item>@<scale>x_<stock|popups|audio>.png", e.g.
// "02_Skin2@2x_audio.png".

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "core/MMUtils.h"
#include "widgets/TMMBitmapButton.h"
#include "widgets/TMMBitmapSlider.h"
#include "widgets/TMMColorButton.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLEDMode.h"
#include "widgets/TMMLEDPanel.h"
#include "widgets/TMMLEDSpin.h"
#include "widgets/TMMLamp.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMLevelScale.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMOscope.h"
#include "widgets/TMMPanel.h"
#include "widgets/TMMPosition.h"
#include "widgets/TMMSpectrum.h"
#include "widgets/TMMSwitch.h"
#include "widgets/TMMWheel.h"
#include "widgets/TSkinEngine.h"

namespace {

using namespace kelvara;

// The items of the skins window and their files.
const char* const kSkins[][2] = {
    {"Skin1", "skins\\mxskin56.skn"},  {"Skin2", "skins\\iTunes.skn"},    {"Skin3", "skins\\macos.skn"},
    {"Skin4", "skins\\mxskin60.skn"},  {"Skin5", "skins\\mxskin24.skn"},  {"Skin6", "skins\\mxskin28.skn"},
    {"Skin7", "skins\\mxskin29.SKN"},  {"Skin8", "skins\\mxskin30.skn"},  {"Skin9", "skins\\mxskin35.skn"},
    {"Skin10", "skins\\mxskin40.skn"}, {"Skin11", "skins\\mxskin47.skn"}, {"Skin12", "skins\\mxskin56.skn"},
    {"Skin13", "skins\\mxskin59.skn"}, {"Skin14", "skins\\mxskin67.skn"},
};

// Writes the picture to `dir/name` and prints the path on success, or an error on stderr; callers
// combine the result with `ok &=`, so one failed file makes the run fail without stopping the
// other pictures.
bool Save(const QImage& img, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  if (!img.save(path)) {
    std::fprintf(stderr, "render_widgets: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// A picture of a shown widget at the screen's pixel ratio.
QImage Picture(QWidget& w) {
  // Pending show, layout, focus and paint events are handled first so the grab shows the widget's
  // latest state, including data that feeds have just given it, and not the state before those
  // events ran.
  QApplication::processEvents();
  return w.grab().toImage();
}

// Several pictures side by side on the window colour of the skin.
QImage Row(const std::vector<QImage>& parts, const QColor& back) {
  // Lays the parts side by side with a gap of 8 device-independent pixels after each one, the last
  // included, on a canvas as tall as the tallest part. For example, parts 100 and 60 pixels wide
  // at ratio 2 give 100 + 16 + 60 + 16 = 192 pixels. The ratio is taken from the last part, so all
  // parts are expected to share it.
  qreal dpr = 1;
  QSize size(0, 0);
  for (const QImage& p : parts) {
    dpr = p.devicePixelRatio();
    size.rwidth() += p.width() + int(8 * dpr);
    size.setHeight(std::max(size.height(), p.height()));
  }
  // With no parts, for instance when no popup became visible, the size is 0 x 0; `expandedTo`
  // keeps the canvas a valid 1 x 1 image filled with the background.
  QImage out(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  out.fill(back);
  QPainter painter(&out);
  int x = 0;
  for (const QImage& p : parts) {
    QImage copy = p;
    // The copy's ratio is set to 1 so the painter draws it pixel for pixel at the pixel offset
    // `x`; with ratio 2 it would draw it at half size and the gaps would not match the canvas
    // width.
    copy.setDevicePixelRatio(1);
    painter.drawImage(x, 0, copy);
    x += p.width() + int(8 * dpr);
  }
  painter.end();
  // The result gets the parts' ratio back, so `Compose` and a later `Row` treat it as a picture at
  // the screen's pixel ratio.
  out.setDevicePixelRatio(dpr);
  return out;
}

// --- the stock controls ---------------------------------------------------------------

struct StockWindow {
  // The window owns every control built below, through the layouts and `setCentralWidget`; the
  // three pointers are kept for the popups picture and for the initial focus.
  QMainWindow window;
  QMenu* file = nullptr;
  QComboBox* combo = nullptr;
  QPushButton* okay = nullptr;

  StockWindow() {
    window.setWindowTitle("Kelvara 2010");
    QMenuBar* bar = window.menuBar();
    file = bar->addMenu("&File");
    file->addAction("&Open Project...");
    file->addAction("&Save Project");
    // Disabled, checked and unchecked actions, a submenu and separators give the opened menu every
    // item state to draw.
    QAction* disabled = file->addAction("Save as &default");
    disabled->setEnabled(false);
    file->addSeparator();
    QAction* check = file->addAction("Stay on &top");
    check->setCheckable(true);
    check->setChecked(true);
    QAction* check2 = file->addAction("&Bypass");
    check2->setCheckable(true);
    QMenu* sub = file->addMenu("Dis&play Mode");
    sub->addAction("Dots");
    sub->addAction("Bars");
    file->addSeparator();
    file->addAction("E&xit");
    bar->addMenu("&Settings");
    bar->addMenu("&Tools");
    // A disabled action directly on the menu bar shows a disabled bar item.
    QAction* off = bar->addAction("&Disabled");
    off->setEnabled(false);
    bar->addMenu("&Help");

    // The central widget has no parent until `setCentralWidget` below takes ownership of it.
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);

    // Buttons.
    auto* buttons = new QGroupBox(" Buttons ");
    auto* bl = new QGridLayout(buttons);
    okay = new QPushButton("Okay");
    okay->setDefault(true);
    bl->addWidget(okay, 0, 0);
    auto* normal = new QPushButton("&Close && Save");
    bl->addWidget(normal, 0, 1);
    auto* pressed = new QPushButton("Pressed");
    pressed->setCheckable(true);
    pressed->setChecked(true);
    bl->addWidget(pressed, 1, 0);
    auto* dis = new QPushButton("Disabled");
    dis->setEnabled(false);
    bl->addWidget(dis, 1, 1);
    auto* tool = new QToolButton;
    tool->setText("Tool");
    bl->addWidget(tool, 2, 0);
    auto* menuButton = new QPushButton("Menu");
    // Giving the push button a menu makes it draw its menu indicator; the menu is never opened.
    menuButton->setMenu(new QMenu(menuButton));
    bl->addWidget(menuButton, 2, 1);
    grid->addWidget(buttons, 0, 0);

    // Check boxes and radio buttons.
    auto* checks = new QGroupBox(" Program Skins ");
    auto* cl = new QGridLayout(checks);
    auto* c1 = new QCheckBox("Display Frequency Scale");
    c1->setChecked(true);
    cl->addWidget(c1, 0, 0);
    cl->addWidget(new QCheckBox("Show Peak Info"), 1, 0);
    auto* c3 = new QCheckBox("Partly");
    // The tristate flag is needed before the box can hold the partially checked state.
    c3->setTristate(true);
    c3->setCheckState(Qt::PartiallyChecked);
    cl->addWidget(c3, 2, 0);
    auto* c4 = new QCheckBox("Disabled on");
    c4->setChecked(true);
    c4->setEnabled(false);
    cl->addWidget(c4, 3, 0);
    auto* r1 = new QRadioButton("Skin1");
    r1->setChecked(true);
    cl->addWidget(r1, 0, 1);
    cl->addWidget(new QRadioButton("Skin2"), 1, 1);
    auto* r3 = new QRadioButton("Disabled");
    r3->setEnabled(false);
    cl->addWidget(r3, 2, 1);
    auto* r4 = new QRadioButton("Disabled on");
    // Radio buttons in one parent are exclusive by default, so checking this one would uncheck
    // `r1`; turning exclusivity off keeps both shown as checked.
    r4->setAutoExclusive(false);
    r4->setChecked(true);
    r4->setEnabled(false);
    cl->addWidget(r4, 3, 1);
    grid->addWidget(checks, 0, 1);

    // Edits.
    auto* edits = new QGroupBox(" Edits ");
    auto* el = new QGridLayout(edits);
    combo = new QComboBox;
    combo->addItems({"44100 Hz", "48000 Hz", "22050 Hz", "11025 Hz"});
    el->addWidget(new QLabel("Sample rate"), 0, 0);
    el->addWidget(combo, 0, 1);
    auto* editable = new QComboBox;
    editable->setEditable(true);
    editable->addItem("Eq Setup Flat");
    el->addWidget(new QLabel("Preset"), 1, 0);
    el->addWidget(editable, 1, 1);
    auto* comboOff = new QComboBox;
    comboOff->addItem("Disabled");
    comboOff->setEnabled(false);
    el->addWidget(comboOff, 2, 1);
    auto* edit = new QLineEdit("Kelvara 2010");
    el->addWidget(new QLabel("Title"), 3, 0);
    el->addWidget(edit, 3, 1);
    auto* editOff = new QLineEdit("disabled text");
    editOff->setEnabled(false);
    el->addWidget(editOff, 4, 1);
    auto* spin = new QSpinBox;
    spin->setRange(-99, -9);
    spin->setValue(-52);
    el->addWidget(new QLabel("Level Scaler (db)"), 5, 0);
    el->addWidget(spin, 5, 1);
    grid->addWidget(edits, 0, 2);

    // Progress, sliders, scroll bar.
    auto* meters = new QGroupBox(" Progress ");
    auto* ml = new QGridLayout(meters);
    auto* progress = new QProgressBar;
    progress->setValue(62);
    ml->addWidget(progress, 0, 0, 1, 2);
    auto* progressOff = new QProgressBar;
    progressOff->setValue(30);
    progressOff->setEnabled(false);
    ml->addWidget(progressOff, 1, 0, 1, 2);
    auto* hs = new QSlider(Qt::Horizontal);
    hs->setValue(40);
    ml->addWidget(hs, 2, 0);
    auto* vs = new QSlider(Qt::Vertical);
    vs->setValue(70);
    // A fixed height keeps the vertical slider from stretching its two grid rows.
    vs->setFixedHeight(70);
    ml->addWidget(vs, 2, 1, 2, 1);
    auto* sb = new QScrollBar(Qt::Horizontal);
    sb->setRange(0, 100);
    sb->setPageStep(30);
    sb->setValue(20);
    ml->addWidget(sb, 3, 0);
    grid->addWidget(meters, 1, 0);

    // Views with headers.
    auto* tabs = new QTabWidget;
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({"Title", "Length", "Bit rate"});
    tree->setAlternatingRowColors(true);
    for (int i = 0; i < 6; ++i)
      new QTreeWidgetItem(tree, {QString("Track %1.mp3").arg(i + 1), QString("3:%1").arg(10 + 7 * i), "128 kb"});
    tree->setCurrentItem(tree->topLevelItem(1));
    tabs->addTab(tree, "Play List");
    auto* table = new QTableWidget(4, 3);
    table->setHorizontalHeaderLabels({"Band", "Gain", "Q"});
    tabs->addTab(table, "Bands");
    auto* list = new QListWidget;
    list->addItems({"Rock", "Pop", "Jazz"});
    tabs->addTab(list, "Presets");
    tabs->addTab(new QTextEdit("Help text"), "Help");
    // Tab index 3 is the Help tab, shown disabled.
    tabs->setTabEnabled(3, false);
    grid->addWidget(tabs, 1, 1, 1, 2);

    auto* table2 = new QTableWidget(3, 2);
    table2->setHorizontalHeaderLabels({"Key", "Value"});
    table2->setItem(0, 0, new QTableWidgetItem("skin"));
    table2->setItem(0, 1, new QTableWidgetItem("skins\\mxskin56.skn"));
    table2->setItem(1, 0, new QTableWidgetItem("SpinD"));
    table2->setItem(1, 1, new QTableWidgetItem("7"));
    // Selecting the second row shows the selection colour of the skin.
    table2->selectRow(1);
    table2->setFixedHeight(110);
    grid->addWidget(table2, 2, 0, 1, 3);

    window.setCentralWidget(central);
    window.statusBar()->showMessage("Program Skins ");
    window.resize(820, 560);
  }
};

// The opened menu, the drop-down list of the combo box and a tool tip.
QImage PopupsPicture(StockWindow& s, const QColor& back) {
  // Shows the three popups one after another. Each is opened, given a round of events so it is
  // mapped, grabbed and hidden before the next one opens. Popups that did not become visible are
  // left out, so the row may hold fewer than three pictures.
  std::vector<QImage> parts;
  s.file->popup(s.window.mapToGlobal(QPoint(10, 30)));
  QApplication::processEvents();
  // The second action is highlighted so the picture shows a hovered item; the guard keeps `at(1)`
  // from being reached on an empty menu.
  if (!s.file->actions().isEmpty()) s.file->setActiveAction(s.file->actions().at(1));
  parts.push_back(Picture(*s.file));
  s.file->hide();

  s.combo->showPopup();
  QApplication::processEvents();
  // The drop-down list lives in its own top-level container, reached as the window of the combo's
  // view, and is taken only while it shows.
  if (QWidget* popup = s.combo->view()->window(); popup && popup->isVisible()) parts.push_back(Picture(*popup));
  s.combo->hidePopup();

  QToolTip::showText(s.window.mapToGlobal(QPoint(200, 200)), "Click to reset", &s.window);
  QApplication::processEvents();
  // The tool tip's label is found among the top-level widgets by its class name, the only way
  // shown here to reach it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) parts.push_back(Picture(*w));
  QToolTip::hideText();
  return Row(parts, back);
}

// --- the audio controls --------------------------------------------------------------

std::vector<int16_t> TestSignal(int frames, int block) {
  // Interleaved 16-bit stereo: four tones summed on the left, half of that on the right. The block
  // number shifts the time, so consecutive blocks continue one waveform. The peak 12000 + 4000 +
  // 2000 + 900 = 18900 stays within the 16-bit range.
  std::vector<int16_t> s(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i + block * frames) / 44100.0;
    const double v = 12000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 3000 * t) +
                     2000 * std::sin(2 * M_PI * 9000 * t) + 900 * std::sin(2 * M_PI * 80 * t);
    s[2 * size_t(i)] = static_cast<int16_t>(v);
    s[2 * size_t(i) + 1] = static_cast<int16_t>(v * 0.5);
  }
  return s;
}

// The audio controls, each kind in a couple of states; every tile is a window of its
// own so that one control per tile can show the keyboard focus.
class AudioSheet {
public:
  // A tile: the controls in a row above a caption. `focus` gets the keyboard focus.
  void Tile(const QString& caption, std::vector<QWidget*> controls, QWidget* focus = nullptr) {
    // The window lives on the stack; the layout reparents the controls into it, so every control
    // passed in is destroyed when `Tile` returns and must not be used afterwards.
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* v = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    for (QWidget* c : controls) row->addWidget(c, 0, Qt::AlignBottom);
    v->addLayout(row);
    v->addWidget(new QLabel(caption), 0, Qt::AlignHCenter);
    window.show();
    // Activating the tile's window lets the focused control draw its keyboard focus.
    QApplication::setActiveWindow(&window);
    if (focus) focus->setFocus();
    // The feeds registered since the last tile run only now that their controls are shown. They
    // are cleared so that the next tile does not run them again on controls that are already
    // destroyed; a feed must therefore be registered before the `Tile` call that shows its
    // control.
    for (auto& feed : feeds_) feed();
    feeds_.clear();
    QApplication::processEvents();
    row_.push_back(Picture(window));
    // The background used for rows and for the final picture is the window colour of the last tile
    // shown.
    back_ = window.palette().color(QPalette::Window);
    window.hide();
  }
  // Runs once the tile's controls are shown (displays ignore data while hidden).
  void WhenShown(std::function<void()> feed) { feeds_.push_back(std::move(feed)); }
  // Turns the tiles gathered so far into one row picture; an empty row adds nothing, so calling
  // this twice in a row is harmless.
  void NewRow() {
    if (!row_.empty()) rows_.push_back(Row(row_, back_));
    row_.clear();
  }
  // Stacks the rows top to bottom with no gap, on a canvas as wide as the widest row, and closes
  // the last open row first.
  QImage Compose() {
    NewRow();
    qreal dpr = 1;
    QSize size(0, 0);
    for (const QImage& r : rows_) {
      dpr = r.devicePixelRatio();
      size.setWidth(std::max(size.width(), r.width()));
      size.rheight() += r.height();
    }
    QImage out(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    out.fill(back_);
    QPainter painter(&out);
    int y = 0;
    // Each row is taken by value, so resetting its ratio does not change the stored row.
    for (QImage r : rows_) {
      r.setDevicePixelRatio(1);
      painter.drawImage(0, y, r);
      y += r.height();
    }
    painter.end();
    out.setDevicePixelRatio(dpr);
    return out;
  }

private:
  std::vector<QImage> row_, rows_;
  std::vector<std::function<void()>> feeds_;
  QColor back_;
};

// The level is set to full scale first and then to `db` below it, as in the analyzer bench, so the
// meter shows a peak above the level. For -6 dB the second level is 32767 * 10^(-0.3), about
// 16422.
TMMLevel* Meter(TMMLevelKind kind, double db) {
  auto* m = new TMMLevel;
  m->SetKind(kind);
  if (kind == lkVertical)
    m->setFixedSize(12, 150);
  else
    m->setFixedSize(300, 10);
  m->SetSpotWidth(kind == lkVertical ? 2 : 3);
  m->SetSensitivy(-52);
  m->SetPoint1(80);
  m->SetPoint2(81);
  m->SetLevel(32767);
  m->SetLevel(static_cast<int>(32767 * std::pow(10.0, db / 20)));
  return m;
}

// Builds the tiles row by row. Controls are created without a parent and handed to `Tile`, which
// owns and destroys them, and `NewRow` closes each row of the sheet.
QImage AudioPicture() {
  AudioSheet sheet;

  // Meters, scales, the analyzer and the oscilloscope.
  auto* scale = new TMMLevelScale;
  scale->SetKind(lkVertical);
  scale->SetSensitivy(-52);
  scale->setFixedSize(26, 150);
  auto* spectrum = new TMMSpectrum;
  spectrum->setFixedSize(360, 150);
  // The analyzer is set up and fed in a feed because it ignores data while hidden; four 512-frame
  // blocks continue one signal.
  sheet.WhenShown([spectrum] {
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    spectrum->SetWaveFormat(&f);
    spectrum->SetFFTLength(512);
    spectrum->SetLogFreq(true);
    spectrum->SetLogAmp(true);
    spectrum->SetDrawAmpScale(true);
    spectrum->SetDrawFreqScale(true);
    spectrum->SetDrawGrid(true);
    spectrum->SetDisplayPeak(true);
    for (int b = 0; b < 4; ++b) spectrum->AnalyzeData(TestSignal(512, b).data());
  });
  sheet.Tile("TMMLevel, TMMLevelScale, TMMSpectrum",
             {Meter(lkVertical, -6), Meter(lkVertical, -20), scale, spectrum});
  auto* scope = new TMMOscope;
  scope->setFixedSize(200, 150);
  sheet.WhenShown([scope] {
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    scope->SetWaveFormat(&f);
    // `BytesPerBlock() / 4` frames, at 4 bytes per 16-bit stereo frame, fill one block; `std::max`
    // keeps at least one frame.
    std::vector<int16_t> block = TestSignal(std::max(1, scope->BytesPerBlock() / 4), 0);
    scope->AnalyzeData(block.data());
  });
  auto* quiet = new TMMOscope;
  quiet->setFixedSize(120, 150);
  quiet->SetDrawGrid(false);
  quiet->setEnabled(false);
  sheet.Tile("TMMOscope (stereo; no grid, disabled)", {scope, quiet});
  sheet.NewRow();

  auto* hscale = new TMMLevelScale;
  hscale->SetSensitivy(-52);
  hscale->setFixedSize(300, 16);
  // A plain container stacks the two horizontal meters and their scale in one slot of the tile's
  // row.
  auto* meters = new QWidget;
  auto* ml = new QVBoxLayout(meters);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->addWidget(Meter(lkHorizontal, -9));
  ml->addWidget(Meter(lkHorizontal, -30));
  ml->addWidget(hscale);
  sheet.Tile("TMMLevel horizontal", {meters});
  {
    auto* pos = new QWidget;
    auto* pl = new QVBoxLayout(pos);
    pl->setContentsMargins(0, 0, 0, 0);
    TMMPosition* focused = nullptr;
    for (int i = 0; i < 3; ++i) {
      auto* p = new TMMPosition;
      p->setFixedSize(260, 18);
      p->SetRange(0, 1000);
      // The three bars show the start (0), a middle position (420) and the end (1000) of the 0 to
      // 1000 range.
      p->SetPosition(i == 0 ? 0 : i == 1 ? 420 : 1000);
      if (i == 1) focused = p;
      if (i == 2) p->setEnabled(false);
      pl->addWidget(p);
    }
    sheet.Tile("TMMPosition (start; focused; end, disabled)", {pos}, focused);
  }
  sheet.NewRow();

  {
    std::vector<QWidget*> sliders;
    TMMBitmapSlider* focused = nullptr;
    for (int i = 0; i < 4; ++i) {
      auto* s = new TMMBitmapSlider;
      s->setFixedSize(24, 140);
      s->SetRange(-12, 12);
      // Positions -12, 0, 7 and 12 cover the minimum, the centre, a focused value and the disabled
      // maximum.
      s->SetPosition(i == 0 ? -12 : i == 1 ? 0 : i == 2 ? 7 : 12);
      if (i == 2) focused = s;
      if (i == 3) s->setEnabled(false);
      sliders.push_back(s);
    }
    auto* h = new TMMBitmapSlider;
    h->SetOrientation(Qt::Horizontal);
    h->setFixedSize(140, 24);
    h->SetRange(0, 100);
    h->SetPosition(30);
    sliders.push_back(h);
    sheet.Tile("TMMBitmapSlider (min, 0, focused, max disabled, horizontal)", sliders, focused);
  }
  {
    auto* a = new TMMSwitch;
    a->setFixedSize(56, 56);
    a->SetPositions(6);
    a->SetPosition(3);
    auto* b = new TMMSwitch;
    b->setFixedSize(56, 56);
    b->SetPositions(6);
    b->SetPosition(0);
    auto* c = new TMMSwitch;
    c->setFixedSize(56, 56);
    c->SetPositions(3);
    c->SetPosition(2);
    c->setEnabled(false);
    sheet.Tile("TMMSwitch (3 of 6; 0 focused; disabled)", {a, b, c}, b);
  }
  {
    auto* a = new TMMWheel;
    a->setFixedSize(90, 24);
    a->SetMinValue(-100);
    a->SetMaxValue(100);
    a->SetPosition(0);
    auto* b = new TMMWheel;
    b->setFixedSize(90, 24);
    b->SetMinValue(-100);
    b->SetMaxValue(100);
    b->SetPosition(60);
    sheet.Tile("TMMWheel (centre; focused)", {a, b}, b);
  }
  sheet.NewRow();

  {
    auto* a = new TMMLEDSpin;
    a->setFixedSize(70, 24);
    a->SetMinValue(0);
    a->SetMaxValue(16);
    a->SetValue(6);
    auto* b = new TMMLEDSpin;
    b->setFixedSize(70, 24);
    b->SetMinValue(-99);
    b->SetMaxValue(-9);
    b->SetValue(-52);
    auto* c = new TMMLEDSpin;
    c->setFixedSize(70, 24);
    c->SetValue(2);
    c->setEnabled(false);
    sheet.Tile("TMMLEDSpin (6; -52 focused; disabled)", {a, b, c}, b);
  }
  {
    auto* a = new TMMNumberEdit;
    a->setFixedWidth(70);
    a->SetMinValue(0);
    a->SetMaxValue(100);
    a->SetValue(42);
    auto* b = new TMMNumberEdit;
    b->setFixedWidth(70);
    b->SetMinValue(0);
    b->SetMaxValue(100);
    b->SetValue(7);
    b->setEnabled(false);
    sheet.Tile("TMMNumberEdit (focused; disabled)", {a, b}, a);
  }
  {
    auto* a = new TMMLEDLabel;
    a->SetNumChars(8);
    a->SetText("BARS");
    a->setFixedSize(a->sizeHint());
    auto* b = new TMMLEDLabel;
    b->SetNumChars(14);
    b->SetText("EQ SETUP FLAT");
    b->setFixedSize(b->sizeHint());
    auto* c = new TMMLEDLabel;
    c->SetNumChars(5);
    c->SetText("-inf");
    c->setFixedSize(c->sizeHint());
    c->setEnabled(false);
    sheet.Tile("TMMLEDLabel (disabled last)", {a, b, c});
  }
  sheet.NewRow();

  {
    auto* a = new TMMLEDPanel;
    a->SetDigits(5);
    a->SetValue(44100);
    a->SetCaption("Hz");
    a->setFixedSize(a->sizeHint());
    auto* b = new TMMLEDPanel;
    b->SetDigits(3);
    b->SetValue(128);
    b->SetCaption("KBit/s");
    b->setFixedSize(b->sizeHint());
    auto* c = new TMMLEDPanel;
    c->SetDigits(2);
    c->SetValue(16);
    c->SetCaption("Bit");
    c->setFixedSize(c->sizeHint());
    c->setEnabled(false);
    sheet.Tile("TMMLEDPanel (disabled last)", {a, b, c});
  }
  {
    auto* a = new TMMLEDMode;
    a->SetMode(mStereo);
    auto* b = new TMMLEDMode;
    b->SetMode(mMono);
    auto* c = new TMMLEDMode;
    c->SetMode(std::nullopt);
    // Each mode display is sized to its own hint after its mode is set.
    for (TMMLEDMode* m : {a, b, c}) m->setFixedSize(m->sizeHint());
    sheet.Tile("TMMLEDMode (stereo, mono, none)", {a, b, c});
  }
  {
    std::vector<QWidget*> lamps;
    for (int i = 0; i < 3; ++i) {
      auto* l = new TMMLamp;
      l->setFixedSize(16, 16);
      l->SetActive(i == 0);
      if (i == 2) l->setEnabled(false);
      lamps.push_back(l);
    }
    sheet.Tile("TMMLamp (on, off, disabled)", lamps);
  }
  sheet.NewRow();

  {
    std::vector<QWidget*> buttons;
    TMMBitmapButton* focused = nullptr;
    const TMMButtonGlyph glyphs[] = {bgPlay, bgPause, bgStop, bgRecord, bgBackward, bgForward, bgEject, bgLoop, bgBlank};
    for (TMMButtonGlyph g : glyphs) {
      auto* b = new TMMBitmapButton(g);
      b->setFixedSize(b->sizeHint());
      // Play is shown held down, pause gets the focus and eject is disabled, so one tile holds
      // every button state.
      if (g == bgPlay) b->SetDown(true);
      if (g == bgPause) focused = b;
      if (g == bgEject) b->setEnabled(false);
      buttons.push_back(b);
    }
    sheet.Tile("TMMBitmapButton (play down, pause focused, eject disabled)", buttons, focused);
  }
  {
    auto* a = new TMMColorButton;
    a->SetColor(ToQColor(clMoneyGreen));
    auto* b = new TMMColorButton;
    b->SetColor(ToQColor(clRed));
    b->setText("Bar Color Low");
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* c = new TMMColorButton;
    c->SetColor(ToQColor(clCream));
    c->setEnabled(false);
    sheet.Tile("TMMColorButton (focused, with text, disabled)", {a, b, c}, a);
  }
  sheet.NewRow();

  {
    std::vector<QWidget*> panels;
    const TMMPanelFill fills[] = {pfGradient, pfSolid, pfPattern};
    // The solid panel has an empty caption, so it shows the panel without text.
    const char* captions[] = {"Equalizer", "", "Pattern"};
    for (int i = 0; i < 3; ++i) {
      auto* p = new TMMPanel;
      p->setFixedSize(160, 70);
      p->SetFill(fills[i]);
      p->SetCaption(captions[i]);
      panels.push_back(p);
    }
    sheet.Tile("TMMPanel (gradient with caption, solid, pattern)", panels);
  }
  return sheet.Compose();
}

// Renders each skin in `kSkins` order. A skin that fails to load is reported and skipped, and the
// run fails, but the index still advances, so the file numbers always match the list position. For
// example, the second skin at scale 2 gives the stem "02_Skin2@2x".
int RenderAll(const QDir& dir, int scale) {
  TSkinEngine skins;
  bool ok = true;
  int index = 0;
  for (const auto& skin : kSkins) {
    ++index;
    if (!skins.LoadSkin(QString::fromLatin1(skin[1]))) {
      std::fprintf(stderr, "render_widgets: cannot load %s\n", skin[1]);
      ok = false;
      continue;
    }
    const QString stem = QString("%1_%2@%3x").arg(index, 2, 10, QChar('0')).arg(skin[0]).arg(scale);

    StockWindow stock;
    stock.window.setAttribute(Qt::WA_DontShowOnScreen);
    stock.window.show();
    // The stock window is activated and `okay` focused so the default button shows its focus in
    // the first picture.
    QApplication::setActiveWindow(&stock.window);
    stock.okay->setFocus();
    // The stock window's background is used behind the popups row, so the gaps between popups
    // match the skin.
    const QColor back = stock.window.palette().color(QPalette::Window);
    ok &= Save(Picture(stock.window), dir, stem + "_stock.png");
    ok &= Save(PopupsPicture(stock, back), dir, stem + "_popups.png");
    stock.window.hide();

    ok &= Save(AudioPicture(), dir, stem + "_audio.png");
  }
  return ok ? 0 : 1;
}

}  // namespace

// With one argument the program runs as the parent, with "<folder> --scale <n>" as a child; any
// other argument list prints the usage and returns 2.
int main(int argc, char** argv) {
  const bool child = argc == 4 && QByteArray(argv[2]) == "--scale";
  if (argc != 2 && !child) {
    std::fprintf(stderr, "usage: render_widgets <folder>\n");
    return 2;
  }
  if (!child) {
    // Once per scale factor, each run with the factor fixed before Qt starts.
    QCoreApplication app(argc, argv);
    int rc = 0;
    for (const char* scale : {"1", "2"}) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_SCALE_FACTOR", scale);
      p.setProcessEnvironment(env);
      // Forwarded channels pass each child's printed paths and errors straight to the parent's
      // output.
      p.setProcessChannelMode(QProcess::ForwardedChannels);
      p.start(QCoreApplication::applicationFilePath(), {QString::fromLocal8Bit(argv[1]), "--scale", scale});
      // The wait has no time limit; a child that crashes, fails to start or returns non-zero makes
      // the parent return 1, and the other scale factor is still run.
      if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) rc = 1;
    }
    return rc;
  }
  // Without an X11 or Wayland display, the offscreen platform is chosen before the application
  // object is created, when Qt reads the setting.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.exists() && !QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "render_widgets: cannot create %s\n", argv[1]);
    return 1;
  }
  // Stored skin names are relative to the program folder.
  QDir::setCurrent(QCoreApplication::applicationDirPath());
  // The scale passed by the parent ("1" or "2") only names the files; the real scaling comes from
  // QT_SCALE_FACTOR in the child's environment.
  return RenderAll(dir, QByteArray(argv[3]).toInt());
}
