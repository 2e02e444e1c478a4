/*
 * Loads each shipped skin through TSkinEngine into the running application. Each skin must restyle
 * every stock Qt control, set every colour property of every audio control through qproperty
 * entries, log no Qt warning, and name only picture files that exist. The fixture makes the source
 * data folder current so that stored relative names resolve, and clears the application style
 * sheet before and after each test. EveryControl builds one window holding all the controls,
 * WarningLog captures warnings while a skin is applied, and PropertyColours reads the expected
 * colours back out of the sheet. Further tests cover the accepted name forms, rejected files and
 * how the skins differ.
 */
#include "widgets/TSkinEngine.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <map>
#include <vector>

#include "support/QtOffscreenApp.h"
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

namespace kelvara {
namespace {

// The items of the skins window and their files, as the program stores them.
const char* const kSkinFiles[14] = {
    "skins\\mxskin56.skn", "skins\\iTunes.skn",   "skins\\macos.skn",    "skins\\mxskin60.skn", "skins\\mxskin24.skn",
    "skins\\mxskin28.skn", "skins\\mxskin29.SKN", "skins\\mxskin30.skn", "skins\\mxskin35.skn", "skins\\mxskin40.skn",
    "skins\\mxskin47.skn", "skins\\mxskin56.skn", "skins\\mxskin59.skn", "skins\\mxskin67.skn"};

// Colour properties a skin leaves alone: the bar colours of the analyzer and the
// meters are the user's choice (stored with the project), `color` is the other name
// of `backColor` there, and a colour button's `color` is its value.
bool LeftToTheProgram(const QString& property) {
  return property == "bar1Color" || property == "bar2Color" || property == "bar3Color" || property == "color";
}

// Collects the warnings Qt logs while it lives (style sheet parse errors, unknown
// `qproperty-…` names), leaving out the offscreen platform's notes on what it lacks.
class WarningLog {
public:
  // Record is a plain function pointer and can capture nothing, so it reaches the list being
  // filled through the static messages_; the previous handler is kept so it can be put back.
  WarningLog() {
    messages_ = &messages;
    previous_ = qInstallMessageHandler(&Record);
  }
  ~WarningLog() {
    // The previous handler is restored before messages_ is cleared, so no message reaches Record
    // once this log is gone.
    qInstallMessageHandler(previous_);
    messages_ = nullptr;
  }
  QStringList messages;

private:
  static void Record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug and info lines are dropped; warnings, criticals and fatals are kept.
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (text.startsWith("This plugin does not support") || text.startsWith("QStandardPaths:")) return;
    if (messages_) messages_->append(text);
  }
  static inline QStringList* messages_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

// A main window with one of every stock control the windows use and one of every
// audio control.
struct EveryControl {
  QMainWindow window;
  QMenu* menu = nullptr;
  std::vector<QWidget*> stock;   // what a skin must restyle
  std::vector<QWidget*> custom;  // the audio controls

  EveryControl() {
    // The menu holds a disabled action, a separator, a checked action and a submenu, so each of
    // these item states is drawn once the menu pops up.
    menu = window.menuBar()->addMenu("&File");
    menu->addAction("&Open Project...");
    menu->addAction("Save as &default")->setEnabled(false);
    menu->addSeparator();
    QAction* check = menu->addAction("Stay on &top");
    check->setCheckable(true);
    check->setChecked(true);
    menu->addMenu("Dis&play Mode")->addAction("Dots");
    window.statusBar()->showMessage("Program Skins ");

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    int n = 0;
    // put places each widget in a six-column grid in creation order (the seventh goes to row 1,
    // column 0) and files it under stock or custom.
    auto put = [&](QWidget* w, std::vector<QWidget*>& list) {
      grid->addWidget(w, n / 6, n % 6);
      ++n;
      list.push_back(w);
    };
    // Default and disabled buttons are included so that these states are also painted under each
    // skin.
    auto* def = new QPushButton("Okay");
    def->setDefault(true);
    put(def, stock);
    auto* off = new QPushButton("Disabled");
    off->setEnabled(false);
    put(off, stock);
    put(new QToolButton, stock);
    auto* checkBox = new QCheckBox("Show Peak Info");
    checkBox->setChecked(true);
    put(checkBox, stock);
    auto* radio = new QRadioButton("Skin1");
    radio->setChecked(true);
    put(radio, stock);
    auto* group = new QGroupBox(" Program Skins ");
    group->setMinimumSize(80, 40);
    put(group, stock);
    auto* combo = new QComboBox;
    combo->addItems({"44100 Hz", "48000 Hz"});
    put(combo, stock);
    auto* editable = new QComboBox;
    editable->setEditable(true);
    editable->addItem("Eq Setup Flat");
    put(editable, stock);
    put(new QLineEdit("text"), stock);
    put(new QSpinBox, stock);
    auto* progress = new QProgressBar;
    progress->setValue(50);
    put(progress, stock);
    put(new QSlider(Qt::Horizontal), stock);
    put(new QScrollBar(Qt::Vertical), stock);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, "One");
    tabs->addTab(new QWidget, "Two");
    put(tabs, stock);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({"Title", "Length"});
    new QTreeWidgetItem(tree, {"Track", "3:10"});
    put(tree, stock);
    auto* list = new QListWidget;
    list->addItem("Rock");
    put(list, stock);
    auto* table = new QTableWidget(2, 2);
    put(table, stock);
    put(new QTextEdit("help"), stock);
    put(new QLabel("Decay (speed)"), stock);
    // The menu bar and status bar belong to the window rather than the grid, so they join stock
    // directly.
    stock.push_back(window.menuBar());
    stock.push_back(window.statusBar());

    // The audio controls are checked only through their colour properties, not by picture.
    put(new TMMBitmapSlider, custom);
    put(new TMMSwitch, custom);
    put(new TMMLEDSpin, custom);
    put(new TMMWheel, custom);
    put(new TMMPosition, custom);
    put(new TMMNumberEdit, custom);
    put(new TMMLEDLabel, custom);
    put(new TMMLEDPanel, custom);
    put(new TMMLEDMode, custom);
    put(new TMMLamp, custom);
    put(new TMMBitmapButton(bgPlay), custom);
    put(new TMMColorButton, custom);
    put(new TMMPanel, custom);
    put(new TMMOscope, custom);
    put(new TMMLevel, custom);
    put(new TMMSpectrum, custom);
    put(new TMMLevelScale, custom);

    window.setCentralWidget(central);
    window.resize(900, 600);
  }

  // Shows every part, so that each is polished under the current style sheet and
  // painted once, the pop-ups included.
  void ShowAll() {
    window.show();
    // grab renders the window and its children into a pixmap, so each of them is polished and
    // painted.
    window.grab();
    // The menu is popped up and grabbed so that its items are styled as well, then hidden again.
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    menu->grab();
    menu->hide();
    QToolTip::showText(window.mapToGlobal(QPoint(50, 50)), "Click to reset", &window);
    // Processing events lets the tooltip appear before it is hidden.
    QApplication::processEvents();
    QToolTip::hideText();
  }
};

// The colours a skin sets through `qproperty-…`, per class name ("TMMLamp").
std::map<QString, std::map<QString, QColor>> PropertyColours(const QString& sheet) {
  std::map<QString, std::map<QString, QColor>> out;
  // In a style sheet a namespaced class is written with -- in place of ::, so the selector
  // kelvara--TMMLamp captures TMMLamp, together with the body up to the first closing brace.
  static const QRegularExpression block(R"(kelvara--(\w+)\s*\{([^}]*)\})");
  static const QRegularExpression property(R"(qproperty-(\w+)\s*:\s*([^;}]+))");
  for (auto b = block.globalMatch(sheet); b.hasNext();) {
    const auto m = b.next();
    for (auto p = property.globalMatch(m.captured(2)); p.hasNext();) {
      const auto q = p.next();
      // For example, "kelvara--TMMLamp { qproperty-x: #102030; }" gives out["TMMLamp"]["x"] =
      // #102030. A later entry for the same class and property replaces an earlier one, and a
      // value QColor cannot parse is stored as an invalid colour.
      out[m.captured(1)][q.captured(1)] = QColor(q.captured(2).trimmed());
    }
  }
  return out;
}

QString ReadAll(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives an empty string.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class TSkinEngineTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  // Stored skin names are relative to the program folder, where the build puts the
  // shipped data; the source copy of that data stands in for it.
  void SetUp() override {
    previousDir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(KELVARA_SOURCE_DIR "/data"));
    // Each test starts from Qt's own look, and TearDown clears the sheet again so that one test's
    // skin does not carry into the next.
    qApp->setStyleSheet(QString());
  }
  void TearDown() override {
    qApp->setStyleSheet(QString());
    QDir::setCurrent(previousDir_);
  }

  TSkinEngine engine;

private:
  QString previousDir_;
};

TEST_F(TSkinEngineTest, EverySkinDressesEveryControlWithoutAWarning) {
  EveryControl all;
  all.ShowAll();
  // Pictures of the stock controls taken before any skin is loaded, as the reference that every
  // skinned picture must differ from.
  std::vector<QImage> unskinned;
  for (QWidget* w : all.stock) unskinned.push_back(w->grab().toImage());

  for (const char* file : kSkinFiles) {
    SCOPED_TRACE(file);
    // A fresh log per skin ties each message to the skin that caused it.
    WarningLog log;
    ASSERT_TRUE(engine.LoadSkin(file));
    EXPECT_EQ(engine.SkinFile(), QString(file));
    // The engine applies its sheet to the whole application.
    EXPECT_EQ(qApp->styleSheet(), engine.StyleSheet());
    all.ShowAll();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join("\n").toStdString();

    // Every stock control looks different from Qt's own look.
    for (size_t i = 0; i < all.stock.size(); ++i)
      EXPECT_NE(all.stock[i]->grab().toImage(), unskinned[i]) << all.stock[i]->metaObject()->className();

    // Every colour of every audio control comes from the skin, and reaches it.
    const auto colours = PropertyColours(engine.StyleSheet());
    for (QWidget* w : all.custom) {
      const QMetaObject* mo = w->metaObject();
      // Class names are compared without their namespace, matching the keys that PropertyColours
      // produces.
      const QString cls = QString(mo->className()).section("::", -1);
      const auto set = colours.find(cls);
      // propertyCount includes properties inherited from base classes, so colour properties
      // declared in any base are checked too.
      for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // Only QColor properties are checked, and those named by LeftToTheProgram are skipped.
        if (p.metaType().id() != QMetaType::QColor || LeftToTheProgram(p.name())) continue;
        SCOPED_TRACE(cls.toStdString() + "." + p.name());
        // An ASSERT here ends the whole test at the first control class that has no block in the
        // sheet or lacks a colour.
        ASSERT_TRUE(set != colours.end());
        const auto value = set->second.find(p.name());
        ASSERT_TRUE(value != set->second.end()) << "the skin does not set it";
        ASSERT_TRUE(value->second.isValid());
        // The value read back from the control must equal the colour written in the sheet, which
        // shows that the qproperty entry reached the control.
        EXPECT_EQ(w->property(p.name()).value<QColor>(), value->second);
      }
    }
  }
}

TEST_F(TSkinEngineTest, PicturesASkinNamesAreFoundBesideIt) {
  // Captures the name inside url(...), with or without double quotes.
  static const QRegularExpression url(R"re(url\(\s*"?([^")]+)"?\s*\))re");
  for (const char* file : kSkinFiles) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(engine.LoadSkin(file));
    int pictures = 0;
    // The loop's increment counts each match, and the engine must have turned each name into the
    // absolute path of an existing file.
    for (auto it = url.globalMatch(engine.StyleSheet()); it.hasNext(); ++pictures) {
      const QString name = it.next().captured(1);
      EXPECT_TRUE(QDir::isAbsolutePath(name)) << name.toStdString();
      EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    }
    // Every skin names at least one picture.
    EXPECT_GT(pictures, 0);
  }
}

TEST_F(TSkinEngineTest, NamesWithBackslashesAnyCaseOrFullPathsLoad) {
  const QString fullPath = QDir::current().absoluteFilePath("skins/mxskin60.skn");
  const QString names[] = {"skins\\mxskin29.SKN", "skins\\MXSKIN24.SKN", "SKINS\\iTunes.skn",
                           "skins/mxskin29.skn", fullPath, "skins\\\\macos.skn"};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(engine.LoadSkin(name));
    // SkinFile keeps the name exactly as given, not its resolved form.
    EXPECT_EQ(engine.SkinFile(), name);
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
  }
  // ResolveFile maps a backslashed, upper-case name to the absolute path of the file as it is
  // spelt on disk.
  EXPECT_EQ(TSkinEngine::ResolveFile("skins\\MXSKIN24.SKN"), QDir::current().absoluteFilePath("skins/mxskin24.skn"));
}

TEST_F(TSkinEngineTest, AFileThatCannotBeUsedLeavesTheCurrentSkin) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A file of nothing but spaces, newlines and a tab must be refused just like a missing file.
  QFile empty(tmp.filePath("empty.skn"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.write(" \n\t\n");
  empty.close();

  ASSERT_TRUE(engine.LoadSkin("skins\\mxskin56.skn"));
  const QString sheet = qApp->styleSheet();
  // Rejected in turn: a missing file, an empty name, a folder, the whitespace-only file, and a
  // path through a folder that does not exist.
  const QString rejected[] = {"skins\\nothere.skn", "", "skins", tmp.filePath("empty.skn"), tmp.filePath("gone\\x.skn")};
  for (const QString& name : rejected) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(engine.LoadSkin(name));
    // After each refusal, the earlier skin's name and the application's sheet are unchanged.
    EXPECT_EQ(engine.SkinFile(), "skins\\mxskin56.skn");
    EXPECT_EQ(qApp->styleSheet(), sheet);
  }
}

TEST_F(TSkinEngineTest, TheTwelfthSkinIsTheFirstAndAllOthersDiffer) {
  std::vector<QString> sheets;
  for (const char* file : kSkinFiles) {
    ASSERT_TRUE(engine.LoadSkin(file)) << file;
    sheets.push_back(qApp->styleSheet());
  }
  // Entries 0 and 11 both name mxskin56.skn, so their sheets match, while the remaining thirteen
  // differ from one another.
  EXPECT_EQ(sheets[11], sheets[0]);
  QSet<QString> distinct(sheets.begin(), sheets.end());
  EXPECT_EQ(distinct.size(), 13);

  // The files themselves are thirteen different ones, not copies.
  QSet<QString> contents;
  // Both patterns are given to cover the upper-case .SKN name; if a file is listed twice, the set
  // still holds its contents only once.
  for (const QString& f : QDir("skins").entryList({"*.skn", "*.SKN"}, QDir::Files)) contents.insert(ReadAll("skins/" + f));
  EXPECT_EQ(contents.size(), 13);
}

}  // namespace
}  // namespace kelvara
