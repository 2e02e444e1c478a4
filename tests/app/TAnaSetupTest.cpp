// The analyzer setup window as a user meets it: each control acts on the main window's
// analyzer and meters of its row and on nothing else; the display-mode menu and the
// switch label the mode differently; the values come from and go to the project files.

#include "app/TAnaSetup.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/TIniFile.h"
#include "support/ProgramWindows.h"
#include "widgets/MMColors.h"
#include "widgets/TMMColorButton.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLEDSpin.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMSpectrum.h"
#include "widgets/TMMSwitch.h"

namespace kelvara {
namespace {

using Snapshot = std::map<std::string, long long>;

// Every display property any control of the window could touch, on every display of
// the main window, plus the LED label of the switch.
Snapshot Take(TForm1& f, TAnaSetup& a) {
  // Every property becomes a long long under the key "widget.property", so two snapshots can be
  // compared with one map comparison.
  Snapshot s;
  auto spectrum = [&](const char* name, TMMSpectrum* w) {
    const std::string n = name;
    s[n + ".Kind"] = w->Kind();
    s[n + ".DrawFreqScale"] = w->DrawFreqScale();
    s[n + ".DrawAmpScale"] = w->DrawAmpScale();
    s[n + ".DisplayPeak"] = w->DisplayPeak();
    s[n + ".ShowInfo"] = w->ShowInfo();
    s[n + ".NumPeaks"] = w->NumPeaks();
    s[n + ".SpotSpace"] = w->SpotSpace();
    s[n + ".Decay"] = w->Decay();
    s[n + ".Point2"] = w->Point2();
    s[n + ".Bar1Color"] = w->Bar1Color();
    s[n + ".Bar2Color"] = w->Bar2Color();
    s[n + ".Bar3Color"] = w->Bar3Color();
  };
  auto meter = [&](const char* name, TMMLevel* w) {
    const std::string n = name;
    s[n + ".Sensitivy"] = w->Sensitivy();
    s[n + ".Decay"] = w->Decay();
    s[n + ".SpotSpace"] = w->SpotSpace();
    s[n + ".NumPeaks"] = w->NumPeaks();
    s[n + ".Point2"] = w->Point2();
    s[n + ".Bar1Color"] = w->Bar1Color();
    s[n + ".Bar2Color"] = w->Bar2Color();
    s[n + ".Bar3Color"] = w->Bar3Color();
  };
  spectrum("specBars", f.specBars);
  spectrum("q_spec", f.q_spec);
  meter("MMLevelInL", f.MMLevelInL);
  meter("MMLevelInR", f.MMLevelInR);
  meter("MMLevelOutL", f.MMLevelOutL);
  meter("MMLevelOutR", f.MMLevelOutR);
  meter("MMLevel3", f.MMLevel3);
  meter("MMLevel4", f.MMLevel4);
  meter("MMLevel5", f.MMLevel5);
  meter("MMLevel6", f.MMLevel6);
  // The text is stored as its hash so that it fits the number map; only equality between snapshots
  // matters.
  s["LedLab1.Text"] = qHash(a.LedLab1->Text());
  return s;
}

// What changed from one snapshot to the next, with the new values.
Snapshot Changes(const Snapshot& before, const Snapshot& after) {
  // Both snapshots come from Take and share the same keys, so at() finds each key; only values
  // that differ go into the result.
  Snapshot d;
  for (const auto& [key, value] : after)
    if (before.at(key) != value) d[key] = value;
  return d;
}

// The input and output meters, left and right; most controls act on these four.
const char* const kFourMeters[] = {"MMLevelInL", "MMLevelInR", "MMLevelOutL", "MMLevelOutR"};
// The four meters above plus MMLevel3 to MMLevel6; only the level point control acts on all eight.
const char* const kEightMeters[] = {"MMLevelInL", "MMLevelInR", "MMLevel5", "MMLevel6",
                                    "MMLevelOutL", "MMLevelOutR", "MMLevel3", "MMLevel4"};

// Built on the program-window fixture, which supplies main, anaSetup, data, Create, Start,
// Destroy, Trigger and Click.
class TAnaSetupTest : public test::ProgramWindows {
protected:
  // The main window is not started (no audio); the setup window is shown as the menu
  // shows it.
  void Open() {
    // Builds the windows without starting them, then opens the setup window through its menu item.
    Create();
    Trigger("AnalyzerSetup1");
    ASSERT_TRUE(anaSetup->isVisible());
  }
  static void Keys(QWidget* w, Qt::Key key, int times = 1) {
    // Gives the widget focus first, then sends the key the given number of times.
    w->setFocus();
    for (int i = 0; i < times; ++i) QTest::keyClick(w, key);
  }
  // Chooses a named colour from the button's menu, as a user does.
  static void ChooseColour(TMMColorButton* b, const char* name) {
    // Triggers the first menu action whose text matches and returns; when none matches, the loop
    // ends and the test fails.
    for (QAction* a : b->menu()->actions())
      if (a->text() == QString::fromLatin1(name)) return a->trigger();
    FAIL() << "no colour " << name;
  }
  // Clicks the lamp of a switch position.
  static void ClickPosition(TMMSwitch* s, int position) {
    // The lamp's centre depends on the switch's current state, its size and the position, so the
    // click lands on the drawn lamp.
    const QPointF at = TMMSwitch::LampCentre(s->CurrentState(), s->size(), position);
    QTest::mouseClick(s, Qt::LeftButton, {}, at.toPoint());
  }
  void WriteProject(const std::string& file, const std::map<std::string, int>& ana) {
    platform::TIniFile ini(file);
    // Each pair becomes an integer key in the AnaSetup section, the section the setup window reads
    // from a project.
    for (const auto& [key, value] : ana) ini.WriteInteger("AnaSetup", key, value);
  }
};

TEST_F(TAnaSetupTest, TheWindowShowsItsControlsWithTheirDesignValues) {
  Open();
  EXPECT_EQ(anaSetup->windowTitle(), "Spectrum Analyzer Setup ...");
  EXPECT_TRUE(anaSetup->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(anaSetup->windowType(), Qt::Tool);
  const std::pair<const char*, int> spins[] = {{"MMLEDSpinDecay", 6}, {"MMLEDSpin2", -52}, {"ckbSpot", 1},
                                               {"ckbPeak", 1},        {"spn_ol", 2},       {"sp_10ms", 79}};
  for (const auto& [name, value] : spins) {
    auto* s = anaSetup->findChild<TMMLEDSpin*>(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->Value(), value) << name;
  }
  // The sensitivity range is -99 to -9, so Key_Home and Key_End reach these two ends.
  EXPECT_EQ(anaSetup->MMLEDSpin2->MinValue(), -99);
  EXPECT_EQ(anaSetup->MMLEDSpin2->MaxValue(), -9);
  for (const char* name : {"DrowFreqScale", "WrawAmpScal", "ckbInfo"}) {
    auto* c = anaSetup->findChild<QCheckBox*>(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->isChecked()) << name;
  }
  auto* sw = anaSetup->findChild<TMMSwitch*>("MMSwitch1");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->Positions(), 6);
  EXPECT_EQ(sw->Position(), 3);
  EXPECT_EQ(anaSetup->findChild<TMMLEDLabel*>("LedLab1")->Text(), "BARS");
  const std::pair<const char*, TColor> colours[] = {{"cb_Top", clMoneyGreen}, {"cb_middle", clCream}, {"cb_low", clRed}};
  for (const auto& [name, value] : colours) {
    auto* b = anaSetup->findChild<TMMColorButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->ColorValue(), value) << name;
  }
  // The label text keeps the doubled ampersand, which the label shows as a single one.
  EXPECT_EQ(anaSetup->LabelPoint->text(), "Level && RMS OL Point");
  EXPECT_EQ(anaSetup->LabelColors->text(), "Color Managment");
  // "Close && Save" closes the window; the values stay in the controls.
  auto* close = anaSetup->findChild<QPushButton*>("Button1");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "Close && Save");
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(anaSetup->isVisible());
  // After the close, the spin still holds its design value of -52.
  EXPECT_EQ(anaSetup->MMLEDSpin2->Value(), -52);
}

// Each control, used as a person uses it, changes exactly the properties of its row.
TEST_F(TAnaSetupTest, EachControlChangesExactlyTheWidgetsOfItsRow) {
  Open();
  // Builds an expected change set: the same value for one property of each named widget.
  auto of = [](std::initializer_list<const char*> widgets, const char* property, long long value) {
    Snapshot s;
    for (const char* w : widgets) s[std::string(w) + "." + property] = value;
    return s;
  };
  // The same as of, but for the meter arrays above, given as a pointer and a count.
  auto ofList = [](const char* const* first, size_t n, const char* property, long long value) {
    Snapshot s;
    for (size_t i = 0; i < n; ++i) s[std::string(first[i]) + "." + property] = value;
    return s;
  };
  auto merge = [](Snapshot a, const Snapshot& b) {
    // insert keeps existing keys; the merged sets never share a key, so nothing is lost.
    a.insert(b.begin(), b.end());
    return a;
  };
  // Each row names a control, how a user works it, and the exact changes it must cause. Key_End
  // drives a spin to its maximum (decay 16, sensitivity -9, spot space 4, level point 99),
  // Key_Home drives the switch to position 0 (dots), and two Up presses take the peak count from 1
  // to 3. A click on a checked box unchecks it, so the value becomes 0.
  const struct Row {
    const char* control;
    std::function<void()> use;
    Snapshot expected;
  } rows[] = {
      {"MMLEDSpinDecay", [&] { Keys(anaSetup->MMLEDSpinDecay, Qt::Key_End); },
       merge(of({"q_spec"}, "Decay", 16), ofList(kFourMeters, 4, "Decay", 16))},
      {"DrowFreqScale", [&] { Click(anaSetup->DrowFreqScale); }, of({"specBars"}, "DrawFreqScale", 0)},
      {"WrawAmpScal", [&] { Click(anaSetup->WrawAmpScal); }, of({"specBars"}, "DrawAmpScale", 0)},
      {"MMSwitch1", [&] { Keys(anaSetup->MMSwitch1, Qt::Key_Home); },
       merge(of({"specBars"}, "Kind", skDots), of({"LedLab1"}, "Text", qHash(QStringLiteral("DOTS"))))},
      {"MMLEDSpin2", [&] { Keys(anaSetup->MMLEDSpin2, Qt::Key_End); }, ofList(kFourMeters, 4, "Sensitivy", -9)},
      {"ckbSpot", [&] { Keys(anaSetup->ckbSpot, Qt::Key_End); },
       merge(of({"specBars"}, "SpotSpace", 4), ofList(kFourMeters, 4, "SpotSpace", 4))},
      {"ckbPeak", [&] { Keys(anaSetup->ckbPeak, Qt::Key_Up, 2); }, of({"specBars"}, "NumPeaks", 3)},
      {"ckbInfo", [&] { Click(anaSetup->ckbInfo); }, of({"specBars"}, "DisplayPeak", 0)},
      {"spn_ol", [&] { Keys(anaSetup->spn_ol, Qt::Key_End); }, {}},
      {"sp_10ms", [&] { Keys(anaSetup->sp_10ms, Qt::Key_End); }, ofList(kEightMeters, 8, "Point2", 99)},
      {"cb_Top", [&] { ChooseColour(anaSetup->cb_Top, "Lime"); },
       merge(of({"specBars"}, "Bar3Color", clLime), ofList(kFourMeters, 4, "Bar3Color", clLime))},
      {"cb_middle", [&] { ChooseColour(anaSetup->cb_middle, "Fuchsia"); },
       merge(of({"specBars"}, "Bar2Color", clFuchsia), ofList(kFourMeters, 4, "Bar2Color", clFuchsia))},
      {"cb_low", [&] { ChooseColour(anaSetup->cb_low, "Navy"); },
       merge(of({"specBars"}, "Bar1Color", clNavy), ofList(kFourMeters, 4, "Bar1Color", clNavy))},
  };
  // The displays start from values no control shows, so that every row's change shows.
  main->specBars->SetDisplayPeak(true);
  main->specBars->SetDrawFreqScale(true);
  main->specBars->SetDrawAmpScale(true);
  // The rows run in order on the same windows, so each before snapshot already holds the earlier
  // rows' changes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.control);
    const Snapshot before = Take(*main, *anaSetup);
    row.use();
    // The comparison is exact, so a row that also touches a property of another row's widgets
    // fails.
    EXPECT_EQ(Changes(before, Take(*main, *anaSetup)), row.expected);
  }
  // Key_End still moved spn_ol to its maximum of 50, though no display property changed.
  EXPECT_EQ(anaSetup->spn_ol->Value(), 50);  // the one without a widget kept its value
}

TEST_F(TAnaSetupTest, TheMenuAndTheSwitchNameTheSameKindDifferently) {
  Open();
  // The menu sets the kind and labels it "V-LINES" while the switch stays at 3.
  Trigger("VerticalLines1");
  EXPECT_EQ(main->specBars->Kind(), skVLines);
  EXPECT_EQ(anaSetup->LedLab1->Text(), "V-LINES");
  EXPECT_EQ(anaSetup->MMSwitch1->Position(), 3);  // the menu does not move the switch
  // Position 2 gives the same kind, but the switch's label is "V LINES" without the hyphen.
  ClickPosition(anaSetup->MMSwitch1, 2);
  EXPECT_EQ(anaSetup->MMSwitch1->Position(), 2);
  EXPECT_EQ(main->specBars->Kind(), skVLines);
  EXPECT_EQ(anaSetup->LedLab1->Text(), "V LINES");
  const std::tuple<const char*, TMMSpectrumKind, const char*> menu[] = {
      {"Dots", skDots, "DOTS"}, {"Bars1", skBars, "BARS"}, {"Peaks1", skPeaks, "PEAKS"}};
  for (const auto& [item, kind, text] : menu) {
    Trigger(item);
    EXPECT_EQ(main->specBars->Kind(), kind) << item;
    EXPECT_EQ(anaSetup->LedLab1->Text(), text) << item;
  }
  // The stored mode is the last switch position, 2, not the kinds the later menu items chose.
  EXPECT_EQ(anaSetup->Values().SliderDM, 2);  // stored: the switch, not the menu's kind
}

TEST_F(TAnaSetupTest, SwitchPositionsOneAndFiveChangeNothing) {
  Open();
  // Position 4 is peaks; from there, positions 5 and 1 must change no display and no label.
  ClickPosition(anaSetup->MMSwitch1, 4);
  ASSERT_EQ(main->specBars->Kind(), skPeaks);
  ASSERT_EQ(anaSetup->LedLab1->Text(), "PEAKS");
  for (int position : {5, 1}) {
    const Snapshot before = Take(*main, *anaSetup);
    ClickPosition(anaSetup->MMSwitch1, position);
    EXPECT_EQ(anaSetup->MMSwitch1->Position(), position);
    EXPECT_EQ(Changes(before, Take(*main, *anaSetup)), Snapshot{}) << position;
  }
  EXPECT_EQ(anaSetup->LedLab1->Text(), "PEAKS");
  // Position 0 still acts, so the switch works again after the two positions that do nothing.
  ClickPosition(anaSetup->MMSwitch1, 0);
  EXPECT_EQ(main->specBars->Kind(), skDots);
  EXPECT_EQ(anaSetup->LedLab1->Text(), "DOTS");
}

TEST_F(TAnaSetupTest, WithoutTheDefaultProjectTheStartUsesTheReadDefaults) {
  // Removed before the start, so the start has no default project to read and uses its built-in
  // values.
  std::remove((data.Path() + "/Project/Default.prj").c_str());
  Start();
  ASSERT_TRUE(main->StartedUp());
  // -60, 7 and 81 reach the controls and the four meters alike; the colours arrive as the raw
  // values 3, 5 and 7.
  EXPECT_EQ(anaSetup->MMLEDSpin2->Value(), -60);
  EXPECT_EQ(anaSetup->MMLEDSpinDecay->Value(), 7);
  EXPECT_EQ(anaSetup->sp_10ms->Value(), 81);
  EXPECT_EQ(anaSetup->cb_low->ColorValue(), 3u);
  EXPECT_EQ(anaSetup->cb_middle->ColorValue(), 5u);
  EXPECT_EQ(anaSetup->cb_Top->ColorValue(), 7u);
  for (TMMLevel* m : {main->MMLevelInL, main->MMLevelInR, main->MMLevelOutL, main->MMLevelOutR}) {
    EXPECT_EQ(m->Sensitivy(), -60);
    EXPECT_EQ(m->Decay(), 7);
    EXPECT_EQ(m->Point2(), 81);
    EXPECT_EQ(m->Bar1Color(), 3u);
    EXPECT_EQ(m->Bar2Color(), 5u);
    EXPECT_EQ(m->Bar3Color(), 7u);
  }
  EXPECT_EQ(main->q_spec->Decay(), 7);
  EXPECT_EQ(main->specBars->Bar1Color(), 3u);
  EXPECT_EQ(main->specBars->Bar3Color(), 7u);
  EXPECT_EQ(main->specBars->Kind(), skBars);
  EXPECT_EQ(anaSetup->LedLab1->Text(), "BARS");
  // The three colours are nearly black.
  for (TMMColorButton* b : {anaSetup->cb_low, anaSetup->cb_middle, anaSetup->cb_Top}) EXPECT_LT(b->Color().value(), 10);
}

// A project's values reach the widgets through the handlers, also where a control
// already showed the value; the colours are not part of a loaded project.
TEST_F(TAnaSetupTest, LoadingAProjectAppliesItsValuesThroughTheHandlers) {
  Open();
  const std::string file = data.Path() + "/Project/Mine.prj";
  WriteProject(file, {{"ckbDFS", 1}, {"ckbDAS", 0}, {"ckbSPI", 0}, {"SliderDM", 0}, {"Ol_Levl", 17},
                      {"SpinLS", -40}, {"SpinD", 6}, {"Level", 55}, {"SpinSS", 3}, {"SpinNP", 4}, {"cb_top", 0x00FF00}});
  // A Setup value in the same file, which must reach the main window's fAn edit.
  platform::TIniFile(file).WriteInteger("Setup", "fAn", 80);
  // The top colour is set beforehand so the check below shows that the file's colour was not
  // taken.
  anaSetup->cb_Top->SetColorValue(clAqua);
  main->specBars->SetDrawFreqScale(false);        // differs from the control, which shows it on
  main->q_spec->SetDecay(2);                  // differs from the control, which shows 6
  // The file dialog returns this name, so the load menu item opens the project without user input.
  dialogs::SetNextFileName(QString::fromStdString(file));
  Trigger("Einstellungen1");
  const TAnaSetupValues v = anaSetup->Values();
  EXPECT_TRUE(v.ckbDFS);
  EXPECT_FALSE(v.ckbDAS);
  EXPECT_FALSE(v.ckbSPI);
  EXPECT_EQ(v.SliderDM, 0);
  EXPECT_EQ(v.Ol_Levl, 17);
  EXPECT_EQ(v.SpinLS, -40);
  EXPECT_EQ(v.SpinD, 6);
  EXPECT_EQ(v.Level, 55);
  EXPECT_EQ(v.SpinSS, 3);
  EXPECT_EQ(v.SpinNP, 4);
  // The top colour stays the aqua set before the load, not the file's value.
  EXPECT_EQ(v.cb_top, int32_t(clAqua));
  EXPECT_TRUE(main->specBars->DrawFreqScale());
  EXPECT_FALSE(main->specBars->DrawAmpScale());
  EXPECT_FALSE(main->specBars->DisplayPeak());
  EXPECT_EQ(main->specBars->Kind(), skDots);
  EXPECT_EQ(anaSetup->LedLab1->Text(), "DOTS");
  // The decay of 6 equals what the control already showed, yet it still replaced the 2 set above,
  // so the handler ran.
  EXPECT_EQ(main->q_spec->Decay(), 6);
  EXPECT_EQ(main->specBars->SpotSpace(), 3);
  EXPECT_EQ(main->specBars->NumPeaks(), 4);
  EXPECT_EQ(main->specBars->Bar3Color(), clAqua);
  for (const char* name : kFourMeters) {
    auto* m = main->findChild<TMMLevel*>(name);
    EXPECT_EQ(m->Sensitivy(), -40) << name;
    EXPECT_EQ(m->Decay(), 6) << name;
    EXPECT_EQ(m->SpotSpace(), 3) << name;
  }
  // The level point from the file reaches all eight meters.
  for (const char* name : kEightMeters) EXPECT_EQ(main->findChild<TMMLevel*>(name)->Point2(), 55) << name;
  EXPECT_EQ(main->EditfAn->Value(), 80);
}

TEST_F(TAnaSetupTest, SavingAndClosingTakeTheValuesFromTheControls) {
  // Unlike Open, Start runs the full start-up, so saving and closing write real project files.
  Start();
  ASSERT_TRUE(main->StartedUp());
  Trigger("AnalyzerSetup1");
  // Key_Home takes the sensitivity to its minimum of -99; three Up presses raise the peak count.
  Keys(anaSetup->MMLEDSpin2, Qt::Key_Home);
  Keys(anaSetup->ckbPeak, Qt::Key_Up, 3);
  Click(anaSetup->WrawAmpScal);
  ChooseColour(anaSetup->cb_middle, "Teal");
  Trigger("Saveasdefault1");
  // Saving as default shows one message box.
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  {
    platform::TIniFile prj(data.Path() + "/Project/Default.prj");
    EXPECT_EQ(prj.ReadInteger("AnaSetup", "SpinLS", 0), -99);
    EXPECT_EQ(prj.ReadInteger("AnaSetup", "SpinNP", 0), anaSetup->ckbPeak->Value());
    EXPECT_FALSE(prj.ReadBool("AnaSetup", "ckbDAS", true));
    // Saving as default writes no cb_mid key, so the chosen teal is not read back.
    EXPECT_NE(prj.ReadInteger("AnaSetup", "cb_mid", 0), int32_t(clTeal));  // not a key of this save
  }
  const std::string saved = data.Path() + "/Project/Saved.prj";
  dialogs::SetNextFileName(QString::fromStdString(saved));
  // Saving under a name writes to the file the dialog returns.
  Trigger("N1");
  EXPECT_EQ(platform::TIniFile(saved).ReadInteger("AnaSetup", "SpinLS", 0), -99);
  // The close writes all thirteen, the colours too; the next start shows them again.
  main->close();
  EXPECT_FALSE(anaSetup->isVisible());
  // The close writes the middle colour, which the save as default left out.
  EXPECT_EQ(platform::TIniFile(data.Path() + "/Project/Default.prj").ReadInteger("AnaSetup", "cb_mid", 0),
            int32_t(clTeal));
  Destroy();
  // A fresh start reads the values the close wrote.
  Start();
  EXPECT_EQ(anaSetup->cb_middle->ColorValue(), clTeal);
  EXPECT_EQ(main->MMLevelOutR->Bar2Color(), clTeal);
  EXPECT_EQ(anaSetup->MMLEDSpin2->Value(), -99);
  // The control shows -99, but the meter keeps -90, its own lower limit.
  EXPECT_EQ(main->MMLevelInL->Sensitivy(), -90);  // the meter's own lower limit
  EXPECT_FALSE(main->specBars->DrawAmpScale());
}

TEST_F(TAnaSetupTest, TwoSecondsAfterShowingTheLedSpinsTurnBlack) {
  Open();
  // A colour no skin gives them, set after the skin has dressed the shown window.
  for (TMMLEDSpin* s : anaSetup->LedSpins()) s->SetLedBackColor(Qt::darkBlue);
  EXPECT_TRUE(anaSetup->Timer1->isActive());
  // The timer runs once for two seconds after the window is shown.
  EXPECT_EQ(anaSetup->Timer1->interval(), 2000);
  // Waits up to ten seconds for the timer to stop, then expects every LED spin to be black.
  QTRY_VERIFY_WITH_TIMEOUT(!anaSetup->Timer1->isActive(), 10000);
  for (TMMLEDSpin* s : anaSetup->LedSpins()) EXPECT_EQ(s->LedBackColor(), QColor(Qt::black)) << s->objectName().toStdString();
}

}  // namespace
}  // namespace kelvara
