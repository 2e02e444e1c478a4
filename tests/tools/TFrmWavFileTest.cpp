// The player, refresher and recorder window as a user meets it: the program's windows
// offscreen on the virtual sound card, files made in the test, the controls clicked.
// What the virtual output plays is taken from the card's tap.

#include "tools/TFrmWavFile.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "platform/VirtualSoundCard.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Analysis.h"
#include "support/Mp3Fixtures.h"
#include "support/OutputTap.h"
#include "support/ProgramWindows.h"
#include "support/WaveFixtures.h"
#include "app/TProgram.h"
#include "files/TMMAudioFile.h"
#include "tools/TfHelp.h"
#include "tools/ToolWindows.h"
#include "widgets/TMMBitmapButton.h"
#include "widgets/TMMBitmapSlider.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLEDMode.h"
#include "widgets/TMMLEDPanel.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMPosition.h"
#include "widgets/TMMWheel.h"

namespace kelvara {
namespace {

constexpr uint32_t kRate = 44100;

using test::OutputTap;

// Interleaved stereo: f1 on the left, f2 on the right, each at amplitude (of full scale).
std::vector<int16_t> TwoTones(size_t frames, double f1, double f2, double amplitude) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    s[2 * i] = int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * f1 * t)));
    s[2 * i + 1] = int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * f2 * t)));
  }
  return s;
}

// A signal whose every sample tells where in the file it is: both channels hold the
// number of the 10 ms step, times 4.
std::vector<int16_t> TimeRamp(size_t frames) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = int16_t((i / 441) * 4);
  return s;
}

std::vector<int16_t> AsSamples(const test::Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// The largest magnitude of one channel over [from, to) frames.
int Peak(const std::vector<int16_t>& s, int channel, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && 2 * i + 1 < s.size(); ++i) p = std::max(p, std::abs(int(s[2 * i + size_t(channel)])));
  return p;
}

class TFrmWavFileTest : public test::ProgramWindows {
protected:
  ~TFrmWavFileTest() override {
    // The player goes before the main window.
    player.reset();
    help.reset();
  }

  // The program's windows with the player, the main window started (input-only mode).
  void StartPlayer() {
    Create();
    player = std::make_unique<TFrmWavFile>(*main);
    help = std::make_unique<TfHelp>();
    player->SetHelpWindow(help.get());
    Start();
    ASSERT_TRUE(main->StartedUp());
    // The auto-correct would move the sliders while the tests listen.
    main->cbAutoEQ->setChecked(false);
    player->ShowPlayer();
  }
  // EQ off and the compressor off: the chain passes the file unchanged.
  void PassThrough() {
    if (Chain().EQStereo.Enabled()) main->MMLEDLABEL1Click();
    if (main->chb_comp->isChecked()) Click(main->chb_comp);
    ASSERT_FALSE(Chain().EQStereo.Enabled());
    ASSERT_FALSE(Chain().DSPPlugin.Enabled());
  }
  void Load(const std::string& file) {
    dialogs::SetNextFileName(QString::fromStdString(file));
    Press(player->btn_eject);
  }
  static void Press(TMMBitmapButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  std::string WriteWave(const std::string& name, const std::vector<int16_t>& stereo) {
    const std::string path = files.File(name);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, kRate, test::SamplesToBytes16(stereo)));
    return path;
  }
  // Waits until the output has ended by itself: the main window releases the play
  // button when it stops.
  static bool WaitUntilReleased(TMMBitmapButton* b, int ms) {
    return QTest::qWaitFor([b] { return !b->Down(); }, ms);
  }
  bool WaitForRefreshEnd(int ms = 60000) {
    return QTest::qWaitFor([this] { return !player->Player().Refreshing(); }, ms);
  }
  TMainChain& Chain() { return main->Chain(); }
  // The files of the scratch folder other than those named.
  std::vector<std::string> OtherFiles(const std::vector<std::string>& known) const {
    std::vector<std::string> other;
    for (const auto& e : std::filesystem::directory_iterator(files.Path())) {
      const std::string leaf = e.path().filename().string();
      if (std::find(known.begin(), known.end(), leaf) == known.end()) other.push_back(leaf);
    }
    return other;
  }

  test::ScratchFolder files;
  std::unique_ptr<TFrmWavFile> player;
  std::unique_ptr<TfHelp> help;
};

// --- the window and its file -----------------------------------------------------------

TEST_F(TFrmWavFileTest, TheWindowStartsWaitingForAFile) {
  StartPlayer();
  EXPECT_EQ(player->windowTitle(), "Mp3 Player and refresher - Wave Recorder and Player ");
  EXPECT_TRUE(player->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(player->Label34->text(), "No mp3/wav File selected");
  for (TMMBitmapButton* b : {player->btn_play, player->btn_pause, player->btn_stop, player->btn_scip_f,
                             player->btn_scip_b, player->btn_Rec})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_FALSE(player->TrackBar->isEnabled());
  EXPECT_EQ(player->Volume->Position(), 16383);
  EXPECT_EQ(player->Volume->MaxValue(), 26500);
  EXPECT_EQ(player->Panning->MinValue(), -32000);
  EXPECT_EQ(player->numFade->Value(), 7000);
  EXPECT_EQ(player->lab_time->text(), "00:00.000");
  EXPECT_EQ(player->wavetimer->interval(), 100);
  EXPECT_FALSE(player->wavetimer->isActive());
  // Play and refresh without a file say so.
  dialogs::SetNextFileName(std::nullopt);
  Press(player->btn_eject);  // the dialog is cancelled
  player->btn_playClick();
  player->btn_writeClick();
  ASSERT_EQ(test::Boxes().Shown.size(), 2u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Please, select a Wave or MP3 file!");
  EXPECT_EQ(test::Boxes().Shown[1].Text, "Please, select a Wave or a MP3 File!!!");
}

TEST_F(TFrmWavFileTest, WOpensThePlayerFromTheMainWindowAndClosesItAgain) {
  StartPlayer();
  player->close();
  ASSERT_FALSE(player->isVisible());
  QTest::keyClick(main.get(), Qt::Key_W);
  EXPECT_TRUE(player->isVisible());
  QTest::keyClick(player->numFade, Qt::Key_W);  // the window sees the key before its controls
  EXPECT_FALSE(player->isVisible());
  EXPECT_EQ(player->numFade->Value(), 7000);
  for (const char* item : {"WavMp3Player1", "WaveWave1"}) {
    Trigger(item);
    EXPECT_TRUE(player->isVisible()) << item;
    QTest::keyClick(player.get(), 'w');
    EXPECT_FALSE(player->isVisible()) << item;
  }
  // Its help window.
  QTest::mouseClick(player->Button1, Qt::LeftButton);
  ASSERT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Direct help for the Wave Player or Refresher");
  EXPECT_EQ(help->PageControl1->count(), 2);
  EXPECT_TRUE(help->Memo1->isReadOnly());
  EXPECT_TRUE(help->Memo1->toPlainText().contains("_EQ"));
}

// ShowFileInfo for MPEG and WAVE files.
TEST_F(TFrmWavFileTest, ShowFileInfoShowsWhatTheLoadedFileIs) {
  StartPlayer();
  const std::vector<int16_t> stereo = test::SineSamples(440, kRate, kRate * 2, 2, 0.4);
  std::vector<int16_t> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
  struct Case {
    const char* name;
    test::Bytes bytes;
    int rate, bitrate;
    bool mpeg, stereo;
  };
  test::Mp3EncodeOptions o192;
  o192.bitrate = 192;
  test::Mp3EncodeOptions o128;
  o128.bitrate = 128;
  const std::vector<int16_t> at48 = test::SineSamples(440, 48000, 48000, 2, 0.4);
  const Case cases[] = {
      {"stereo.mp3", test::EncodeMp3(stereo, 2, int(kRate), o192), 44100, 192, true, true},
      {"mono.mp3", test::EncodeMp3(mono, 1, int(kRate), o128), 44100, 128, true, false},
      {"music.wav", test::MakePcmWave(16, 2, 48000, test::SamplesToBytes16(at48)), 48000, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files.File(c.name);
    ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
    Load(path);
    EXPECT_EQ(player->Label34->text().toStdString(), c.name);
    EXPECT_EQ(player->lab_Srate->Value(), c.rate);
    EXPECT_EQ(player->lab_bit->Value(), 16);
    EXPECT_EQ(player->mpkbit->Value(), c.bitrate);
    EXPECT_EQ(player->MMLEDPanel9->Value(), int(c.bytes.size() / 1024));
    EXPECT_EQ(player->MMLEDMode2->Mode(), c.stereo ? mStereo : mMono);
    EXPECT_EQ(player->lblLayer2->isVisibleTo(player.get()), c.mpeg);
    EXPECT_EQ(player->labTperF->isVisibleTo(player.get()), c.mpeg);
    if (c.mpeg) {
      EXPECT_EQ(player->lblLayer2->text(), "III");
      EXPECT_EQ(player->labTperF->text(), "26");
    }
    const int length = int(Chain().WavFilePlay.Duration());
    EXPECT_NEAR(length, c.mpeg ? 2000 : 1000, 60);
    EXPECT_EQ(player->edte1->text(), QString::number(length));
    EXPECT_TRUE(player->TrackBar->isEnabled());
    EXPECT_EQ(player->TrackBar->MaxValue(), length);
    EXPECT_EQ(player->TrackBar->Position(), 0);
    for (TMMBitmapButton* b : {player->btn_play, player->btn_pause, player->btn_stop, player->btn_scip_f,
                               player->btn_scip_b})
      EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
  // A file that cannot be loaded leaves everything as it was.
  const std::string text = files.File("notes.mp3");
  ASSERT_TRUE(test::WriteFileBytes(text, test::Bytes(5000, 'x')));
  Load(text);
  EXPECT_EQ(player->Label34->text(), "music.wav");
  EXPECT_EQ(player->lab_Srate->Value(), 48000);
}

TEST_F(TFrmWavFileTest, StepsMoveByATenthAndStayInsideTheFile) {
  StartPlayer();
  Load(WriteWave("ten.wav", test::SineSamples(440, kRate, kRate * 10, 2, 0.3)));
  ASSERT_EQ(Chain().WavFilePlay.Duration(), 10000);
  Press(player->btn_scip_b);  // at 0 it stays at 0
  EXPECT_EQ(Chain().WavFilePlay.Position(), 0);
  EXPECT_EQ(player->TrackBar->Position(), 0);
  Press(player->btn_scip_f);
  Press(player->btn_scip_f);
  EXPECT_EQ(Chain().WavFilePlay.Position(), 2000);
  EXPECT_EQ(player->TrackBar->Position(), 2000);
  EXPECT_EQ(player->lab_time->text(), "0:02.000");
  EXPECT_EQ(player->lab_remain->text(), "0:08.000");
  Press(player->btn_scip_b);
  EXPECT_EQ(Chain().WavFilePlay.Position(), 1000);
  Chain().WavFilePlay.SetPosition(9500);
  Press(player->btn_scip_f);  // beyond the end: the end
  EXPECT_EQ(Chain().WavFilePlay.Position(), 10000);
}

// The end of every drag seeks; the slider then follows the file again.
TEST_F(TFrmWavFileTest, TheEndOfADragSeeks) {
  StartPlayer();
  Load(WriteWave("ten.wav", test::SineSamples(440, kRate, kRate * 10, 2, 0.3)));
  TMMPosition* t = player->TrackBar;
  t->resize(400, 18);
  const int y = t->height() / 2;
  QTest::mousePress(t, Qt::LeftButton, {}, QPoint(200, y));
  EXPECT_TRUE(t->Dragging());
  QTest::mouseMove(t, QPoint(120, y));
  QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(120, y));
  EXPECT_GT(t->Position(), 2000);
  EXPECT_LT(t->Position(), 4000);
  EXPECT_EQ(Chain().WavFilePlay.Position(), t->Position());
  // A press and release where the cap already is seeks too.
  const int before = t->Position();
  Chain().WavFilePlay.SetPosition(7000);
  const int x = int(TMMPosition::ThumbRect(t->CurrentState(), t->size()).center().x());
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(x, y));
  EXPECT_EQ(Chain().WavFilePlay.Position(), before);
  // Not dragging any more: the display timer moves the slider with the file.
  Chain().WavFilePlay.SetPosition(5000);
  player->wavetimerTimer();
  EXPECT_EQ(t->Position(), 5000);
}

// --- playing ------------------------------------------------------------------------------

// What the virtual output received is what an offline run of the same chain (the
// window's file source, plug-in and equalizer, in this order) makes of the same file.
TEST_F(TFrmWavFileTest, PlayCarriesTheFileThroughThePlugInAndTheEqualizerAsAnOfflineRunDoes) {
  card.card.SetRealTime(false);
  StartPlayer();
  ASSERT_TRUE(Chain().DSPPlugin.Enabled());
  ASSERT_TRUE(Chain().EQStereo.Enabled());
  // A curve the output must show: +10 dB at 1 kHz, -10 dB at 5 kHz.
  auto band = [&](int hz) {
    int k = 0;
    for (int i = 0; i < 31; ++i)
      if (std::abs(main->Lab[size_t(i)]->text().trimmed().toInt() - hz) <
          std::abs(main->Lab[size_t(k)]->text().trimmed().toInt() - hz))
        k = i;
    return main->s[size_t(k)];
  };
  band(1000)->SetPosition(10);
  band(5000)->SetPosition(-10);
  const size_t frames = kRate * 3 + 777;
  const std::vector<int16_t> source = TwoTones(frames, 1000, 5000, 0.3);
  OutputTap tap;
  Load(WriteWave("song.wav", source));
  // The compressor keeps its gain and its look-ahead from run to run (its module has
  // no restart): both runs start from a freshly initialised module.
  Chain().DSPPlugin.QuitPlugIn();
  Chain().DSPPlugin.InitPlugIn();
  Press(player->btn_play);
  EXPECT_TRUE(player->btn_play->Down());
  EXPECT_EQ(Chain().State(), csPlayer);
  ASSERT_TRUE(WaitUntilReleased(player->btn_play, 30000));
  const std::vector<int16_t> live = tap.Samples();
  ASSERT_GE(live.size(), source.size() - 8192);

  TMainChain& c = Chain();
  c.MMWaveOut1.Close();
  test::CollectingSink sink;
  TMMTrigger trigger;
  c.WavFilePlay.SetPosition(0);
  c.WavFilePlay.SetEnabled(true);
  c.DSPPlugin.QuitPlugIn();
  c.DSPPlugin.InitPlugIn();
  trigger.SetInput(&c.WavFilePlay);
  trigger.SetOutput(&c.DSPPlugin);
  c.DSPPlugin.SetOutput(&c.EQStereo);
  c.EQStereo.SetOutput(&sink);
  trigger.SetBufferSize(c.MMWaveOut1.BufferSize());
  bool stopped = false;
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  trigger.Start();
  QTRY_VERIFY_WITH_TIMEOUT(stopped, 30000);
  const std::vector<int16_t> offline = AsSamples(sink.Bytes());

  // Line the two up (the live run may start later by whole frames), then compare all
  // but the last buffer, which each run ends in its own way.
  const size_t compare = std::min(live.size(), offline.size()) - 8192;
  size_t best = 0;
  int bestDiff = INT32_MAX;
  for (size_t lag = 0; lag <= 4096 && lag + 2 * kRate < live.size(); lag += 2) {
    int d = 0;
    for (size_t i = 0; i < 2 * kRate && d < bestDiff; ++i) d = std::max(d, std::abs(live[lag + i] - offline[i]));
    if (d < bestDiff) {
      bestDiff = d;
      best = lag;
    }
  }
  int maxDiff = 0;
  for (size_t i = 0; i + best < compare; ++i) maxDiff = std::max(maxDiff, std::abs(live[best + i] - offline[i]));
  EXPECT_LE(maxDiff, 2) << "lag " << best / 2 << " frames";
  // The chain did change the file: the low tone is lifted, the high one lowered.
  const size_t mid = frames / 2;
  EXPECT_GT(Peak(live, 0, mid, mid + kRate / 2), Peak(source, 0, mid, mid + kRate / 2) * 3 / 2);
  EXPECT_LT(Peak(live, 1, mid, mid + kRate / 2), Peak(source, 1, mid, mid + kRate / 2) * 2 / 3);
  c.EQStereo.SetOutput(nullptr);
}

TEST_F(TFrmWavFileTest, VolumeAndPanningScaleTheChannels) {
  card.card.SetRealTime(false);
  StartPlayer();
  PassThrough();
  const std::string song = WriteWave("song.wav", TwoTones(kRate, 1000, 1000, 0.5));
  struct Case {
    int volume, panning;
    double left, right;  // expected gain
  } const cases[] = {
      {16384, 0, 1.0, 1.0},
      {8192, -16384, 0.5, 0.25},        // negative panning lowers the right channel
      {26500, 32000, 621 / 16384.0, 26500 / 16384.0},  // positive the left
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.volume);
    player->Volume->SetPosition(k.volume);
    player->Panning->SetPosition(k.panning);
    EXPECT_EQ(Chain().WavFilePlay.Volume(), k.volume);
    EXPECT_EQ(Chain().WavFilePlay.Panning(), k.panning);
    OutputTap tap;
    Load(song);
    Press(player->btn_play);
    ASSERT_TRUE(WaitUntilReleased(player->btn_play, 30000));
    const std::vector<int16_t> out = tap.Samples();
    const double full = 0.5 * 32767;
    EXPECT_NEAR(Peak(out, 0, 1000, 40000) / full, k.left, 0.01);
    EXPECT_NEAR(Peak(out, 1, 1000, 40000) / full, k.right, 0.01);
  }
}

// Loop 2000 … 5000 ms: past 5000 the file goes back to 2000 within about a tick of the
// display timer, and the output plays on.
TEST_F(TFrmWavFileTest, LoopJumpsBackToItsStartWithoutStoppingTheOutput) {
  StartPlayer();
  PassThrough();
  OutputTap tap;
  Load(WriteWave("ramp.wav", TimeRamp(kRate * 8)));
  player->edts1->setText("2000");
  player->edte1->setText("5000");
  Press(player->bntloop1);
  EXPECT_TRUE(player->bntloop1->Down());
  EXPECT_TRUE(player->Player().LoopOn());
  EXPECT_TRUE(Chain().MMWaveOut1.Looping());
  // The heard position, in 10 ms steps, frame by frame (faded frames are skipped).
  auto steps = [&] {
    std::vector<int> v;
    const std::vector<int16_t> s = tap.Samples();
    // A step holds its value over 441 frames; faded frames change from one to the next.
    for (size_t i = 2; i + 2 < s.size(); i += 2)
      if (s[i] == s[i - 2] && s[i] == s[i + 2] && s[i] > 0 && s[i] % 4 == 0) v.push_back(s[i] / 4);
    return v;
  };
  auto jumpAt = [](const std::vector<int>& v) -> size_t {
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] < v[i - 1] - 50) return i;
    return 0;
  };
  QTRY_VERIFY_WITH_TIMEOUT(jumpAt(steps()) > 0, 20000);
  const std::vector<int> heard = steps();
  const size_t j = jumpAt(heard);
  EXPECT_EQ(heard.front(), 200);            // from the loop's start
  EXPECT_GE(heard[j - 1], 500);             // past its end …
  EXPECT_LE(heard[j - 1], 500 + 60);        // … by a tick and a buffer or so
  EXPECT_EQ(heard[j], 200);                 // back to the start
  for (size_t i = 1; i < j; ++i) ASSERT_GE(heard[i], heard[i - 1]) << i;
  EXPECT_TRUE(Chain().MMWaveOut1.IsStarted());
  EXPECT_TRUE(player->btn_play->Down());
  Press(player->btn_stop);
  EXPECT_FALSE(Chain().MMWaveOut1.IsOpen());
  EXPECT_FALSE(Chain().MMWaveOut1.Looping());
  EXPECT_FALSE(player->bntloop1->Down());
  EXPECT_FALSE(player->Player().LoopOn());
}

TEST_F(TFrmWavFileTest, TheFadeOutFadesToSilenceOverTheChosenTime) {
  StartPlayer();
  PassThrough();
  OutputTap tap;
  const size_t frames = kRate * 8;
  Load(WriteWave("tone.wav", TwoTones(frames, 1000, 1000, 0.5)));
  player->numFade->SetValue(1000);
  Press(player->btn_play);
  QTRY_VERIFY_WITH_TIMEOUT(Chain().WavFilePlay.Position() >= 1500, 10000);
  QTest::mouseClick(player->labFade, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilReleased(player->btn_play, 20000));  // the run ends with the fade
  const std::vector<int16_t> out = tap.Samples();
  const size_t heard = out.size() / 2;
  EXPECT_LT(heard, frames - 3 * kRate);
  // Peaks over 10 ms windows; the fade begins after the last window at full level.
  const size_t w = 441;
  const int full = Peak(out, 0, kRate / 2, kRate);
  size_t start = 0;
  for (size_t at = kRate; at + w <= heard; at += w)
    if (Peak(out, 0, at, at + w) >= full * 98 / 100) start = at + w;
  ASSERT_GT(start, 0u);
  for (double part : {0.25, 0.5, 0.75}) {
    const size_t at = start + size_t(part * kRate);
    EXPECT_NEAR(double(Peak(out, 0, at, at + w)) / full, 1 - part, 0.06) << part;
  }
  // Silence at its end, and no more than the fade's length after its start.
  EXPECT_LE(Peak(out, 0, heard - w, heard), full / 50);
  EXPECT_LE(heard, start + kRate + 2048 + 2 * w);  // the last buffer's rest is silent
}

// --- recording ----------------------------------------------------------------------------

TEST_F(TFrmWavFileTest, RecordingKeepsWhatThePlayedOutputCarried) {
  SetVirtualTestSignal("sine:1000:-12");
  StartPlayer();
  OutputTap tap;
  const std::string take = files.File("take.wav");
  dialogs::SetNextFileName(QString::fromStdString(take));
  test::Boxes().Shown.clear();
  Press(player->btn_Rec_File);
  // Both devices on the mapper: the same-driver warning, and recording is prepared.
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text.rfind("You are using the same Driver for Input and Output", 0), 0u);
  EXPECT_TRUE(player->btn_Rec->isEnabled());
  EXPECT_TRUE(player->lab_recFile->isVisibleTo(player.get()));
  EXPECT_EQ(player->lab_recFile->text(), "Record file: take.wav");
  EXPECT_EQ(Chain().MMConnector3.Output(), &Chain().rec_file);
  EXPECT_EQ(Chain().rec_file.Wave().FileName(), take);

  Press(player->btn_Rec);
  EXPECT_TRUE(player->btn_Rec->Down());
  EXPECT_TRUE(Chain().Recording());
  EXPECT_EQ(player->lab_Srate->Value(), 44100);
  QTRY_VERIFY_WITH_TIMEOUT(Chain().rec_file.TimeLength() >= 1500, 15000);
  QTRY_VERIFY_WITH_TIMEOUT(player->lab_time->text() != "0:00.000", 5000);  // the recorded time
  Press(player->btn_stop);
  EXPECT_FALSE(Chain().Recording());
  EXPECT_FALSE(Chain().MMWaveIn1.IsOpen());
  EXPECT_FALSE(player->btn_Rec->isEnabled());
  EXPECT_FALSE(player->btn_Rec->Down());
  EXPECT_FALSE(player->lab_recFile->isVisibleTo(player.get()));
  EXPECT_TRUE(Chain().rec_file.Wave().FileName().empty());

  uint16_t tag = 0;
  const std::vector<int16_t> recorded = AsSamples(test::RiffDataChunk(test::ReadFileBytes(take), &tag));
  const std::vector<int16_t> played = tap.Samples();
  EXPECT_EQ(tag, 1);
  ASSERT_GE(recorded.size(), size_t(2 * kRate * 3 / 2));
  ASSERT_LE(recorded.size(), played.size());
  // The recording is the played stream from its start, sample for sample.
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), played.begin()));
  EXPECT_GT(Peak(recorded, 0, recorded.size() / 4, recorded.size() / 2), 3000);
}

// --- refreshing ---------------------------------------------------------------------------

// song.wav → song_EQ.mp3 beside it: MP3 frames in a WAVE file that an independent
// decoder reads back frame for frame in line with the source, complete.
TEST_F(TFrmWavFileTest, RefreshWritesTheSongAsMp3FramesInAWaveFileBesideIt) {
  StartPlayer();
  Click(main->btn_eqFlat);   // the equalizer runs, at 0 dB: the file comes out as it went in
  if (main->chb_comp->isChecked()) Click(main->chb_comp);
  ASSERT_TRUE(Chain().EQStereo.Enabled());
  // A tone whose level steps every 100 ms: its envelope shows any shift.
  const size_t frames = kRate * 4 + 1234;
  std::vector<int16_t> source = TwoTones(frames, 440, 660, 0.3);
  for (size_t i = 0; i < frames; ++i)
    if ((i / 4410) % 2) source[2 * i] = int16_t(source[2 * i] / 4), source[2 * i + 1] = int16_t(source[2 * i + 1] / 4);
  const std::string song = WriteWave("song.wav", source);
  Load(song);
  std::vector<uint32_t> pieces;
  std::mutex piecesLock;
  Chain().MMConnector2.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) {
    std::lock_guard<std::mutex> g(piecesLock);
    pieces.push_back(h->dwBytesRecorded);
  };
  QTest::mouseClick(player->btn_write, Qt::LeftButton);
  EXPECT_TRUE(player->Player().Refreshing());
  EXPECT_TRUE(player->Timer1->isActive());
  EXPECT_TRUE(main->Timer_Gauge->isActive());
  EXPECT_EQ(player->lab_recFile->text(), "Output file: song_EQ.mp3");
  ASSERT_TRUE(WaitForRefreshEnd());
  Chain().MMConnector2.OnBufferReady = nullptr;

  const std::string out = files.File("song_EQ.mp3");
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(OtherFiles({"song.wav", "song_EQ.mp3"}), std::vector<std::string>{});
  EXPECT_EQ(player->ProgressBar1->value(), 100);
  EXPECT_FALSE(player->Timer1->isActive());
  EXPECT_FALSE(player->wavetimer->isActive());
  EXPECT_FALSE(main->Timer_Gauge->isActive());
  EXPECT_FALSE(Chain().Trigger.IsOpen());
  EXPECT_EQ(Chain().WavFilePlay.Output(), &Chain().MMPeakDetect2);
  EXPECT_EQ(Chain().MMConnector3.Output(), nullptr);
  EXPECT_TRUE(Chain().mp3Encoder.FileName().empty());
  // The meters and detectors behind the trigger saw buffers of the designed size.
  ASSERT_FALSE(pieces.empty());
  EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), uint32_t(TMainChain::kTriggerBufferSize));

  // A WAVE file of MPEG layer III frames: 320 kbit/s, CRC and copyright set.
  uint16_t tag = 0;
  const test::Bytes mpeg = test::RiffDataChunk(test::ReadFileBytes(out), &tag);
  EXPECT_EQ(tag, 0x0055);
  size_t trailing = 0;
  const std::vector<test::Mp3Frame> walked = test::WalkMp3Frames(mpeg, 0, &trailing);
  ASSERT_GT(walked.size(), 100u);
  EXPECT_EQ(trailing, 0u);
  std::map<int, int> rates;
  for (const auto& f : walked) ++rates[f.bitrateKbps];
  // VBR between 320 kbit/s and what the encoder needs for its flush frame.
  EXPECT_GE(rates[320], int(walked.size()) - 3);
  for (size_t i = 1; i < walked.size(); ++i) {
    EXPECT_TRUE(walked[i].crc) << i;
    EXPECT_TRUE(walked[i].copyright) << i;
  }
  // Decoded by mpg123: as long as the source, and in line with it.
  const test::DecodedAudio d = test::DecodeWithMpg123(out);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.rate, int(kRate));
  ASSERT_EQ(d.channels, 2);
  EXPECT_EQ(d.Frames(), frames);
  auto envelopeError = [&](long lag) {
    double e = 0;
    for (size_t i = 4410; i + 4410 < frames; i += 147) {
      const long j = long(i) + lag;
      e += std::abs(std::abs(double(d.samples[2 * size_t(j)])) - std::abs(double(source[2 * i])));
    }
    return e;
  };
  long bestLag = 0;
  for (long lag = -300; lag <= 300; ++lag)
    if (envelopeError(lag) < envelopeError(bestLag)) bestLag = lag;
  EXPECT_EQ(bestLag, 0);
  // The last 100 ms are there, at the level they had.
  EXPECT_NEAR(Peak(d.samples, 0, frames - 4000, frames), Peak(source, 0, frames - 4000, frames), 1200);
  // ffmpeg reads it too (without the encoder's delay and padding taken off).
  if (!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                            QString::fromStdString(out), QStringLiteral("-f"), QStringLiteral("s16le"),
                                            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const size_t decoded = size_t(ffmpeg.readAllStandardOutput().size()) / 4;
    EXPECT_GE(decoded, frames);
    EXPECT_LE(decoded, frames + 3 * 1152);
  }
}

TEST_F(TFrmWavFileTest, ASecondRefreshContinuesTheSecondsCounter) {
  StartPlayer();
  Load(WriteWave("song.wav", test::SineSamples(440, kRate, kRate * 2, 2, 0.3)));
  EXPECT_EQ(player->lab_sec->text(), "0.0");
  QTest::mouseClick(player->btn_write, Qt::LeftButton);
  ASSERT_TRUE(player->Timer1->isActive());
  player->Timer1Timer();  // a second of the first refresh
  EXPECT_EQ(player->lab_sec->text(), "1.0");
  ASSERT_TRUE(WaitForRefreshEnd());
  const double first = player->Seconds();
  EXPECT_FALSE(player->Timer1->isActive());
  QTest::mouseClick(player->btn_write, Qt::LeftButton);
  ASSERT_TRUE(player->Timer1->isActive());
  EXPECT_EQ(player->Seconds(), first);  // not started again from 0
  player->Timer1Timer();
  EXPECT_EQ(player->lab_sec->text(), QString::number(first + 1, 'f', 1));
  ASSERT_TRUE(WaitForRefreshEnd());
  EXPECT_EQ(player->ProgressBar1->value(), 100);
}

// "Stop", or loading another file, ends a running refresh: the trigger stops, and no
// file is left behind; an earlier file of that name stays as it was.
TEST_F(TFrmWavFileTest, StoppingARefreshEndsItAndLeavesNoPartialFile) {
  StartPlayer();
  const std::string song = WriteWave("song.wav", test::SineSamples(440, kRate, kRate * 30, 2, 0.3));
  const std::string other = WriteWave("other.wav", test::SineSamples(880, kRate, kRate, 2, 0.3));
  const std::string out = files.File("song_EQ.mp3");
  ASSERT_TRUE(test::WriteFileBytes(out, test::Bytes{'o', 'l', 'd'}));
  for (const std::string how : {"stop", "load", "duplex"}) {
    SCOPED_TRACE(how);
    Load(song);
    QTest::mouseClick(player->btn_write, Qt::LeftButton);
    ASSERT_TRUE(Chain().Trigger.IsStarted());
    if (how == "stop") {
      Press(player->btn_stop);
    } else if (how == "load") {
      Load(other);
      EXPECT_EQ(player->Label34->text(), "other.wav");
    } else {
      Trigger("RunEqualizerDuplexMode1");  // the main window rewires its chain
      EXPECT_EQ(Chain().State(), csDuplex);
      Press(player->btn_stop);
    }
    EXPECT_FALSE(player->Player().Refreshing());
    EXPECT_FALSE(Chain().Trigger.IsOpen());
    EXPECT_FALSE(player->Timer1->isActive());
    EXPECT_FALSE(main->Timer_Gauge->isActive());
    EXPECT_EQ(Chain().MMConnector3.Output(), how == "duplex" ? &Chain().MMRingBuffer2 : nullptr);
    EXPECT_EQ(test::ReadFileBytes(out), (test::Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(OtherFiles({"song.wav", "other.wav", "song_EQ.mp3"}), std::vector<std::string>{});
    EXPECT_EQ(Chain().WavFilePlay.Position(), 0);
  }
  // The player plays again afterwards.
  card.card.SetRealTime(false);
  Press(player->btn_play);
  EXPECT_TRUE(Chain().MMWaveOut1.IsStarted());
  ASSERT_TRUE(WaitUntilReleased(player->btn_play, 30000));
}

// The program makes the player after the analyzer setup and its help after the
// introduction, and links them to the main window.
TEST_F(TFrmWavFileTest, TheProgramCreatesThePlayerAndItsHelpInTheirPlaces) {
  TProgram program(data.Path());
  RegisterToolWindows(program);
  program.Start();
  EXPECT_EQ(program.CreationOrder(), (std::vector<QString>{"AboutBox", "Form1", "FrmLoad", "AnaSetup", "FrmWavFile",
                                                           "fDrvIn", "fDrvOut", "fNormalize", "fConvert", "fEncode",
                                                           "Form2", "fMix", "fHelp", "fSkins"}));
  auto* w = qobject_cast<TFrmWavFile*>(program.ToolWindow("FrmWavFile"));
  auto* h = qobject_cast<TfHelp*>(program.ToolWindow("fHelp"));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(w->isVisible());
  QTest::keyClick(program.Form1(), Qt::Key_W);
  EXPECT_TRUE(w->isVisible());
  QTest::mouseClick(w->Button1, Qt::LeftButton);
  EXPECT_TRUE(h->isVisible());
  program.Form1()->close();  // the player and its help go with it
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(h->isVisible());
}

// A recorder killed with SIGKILL leaves a WAVE file that reads as such and holds all
// it had written but at most the last 2 s. The recorder is this program, started
// again to run RecorderChild alone.
TEST_F(TFrmWavFileTest, AKilledRecorderLeavesAValidWaveFileWithAllButTheLastTwoSeconds) {
  const std::string take = files.File("take.wav");
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::setenv("KELVARA_RECORDER_CHILD", take.c_str(), 1);
    ::execl("/proc/self/exe", "recorder", "--gtest_filter=TFrmWavFileTest.RecorderChild", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  // Its reports, "recorded <ms>", until 5 s are written.
  std::string log;
  int64_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (written < 5000 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    log.append(buf, size_t(n));
    for (size_t at = log.rfind("recorded "); at != std::string::npos;) {
      written = std::max<int64_t>(written, std::atoll(log.c_str() + at + 9));
      break;
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);
  for (size_t at = log.find("folder "); at != std::string::npos; at = log.find("folder ", at + 1))
    std::filesystem::remove_all(log.substr(at + 7, log.find('\n', at) - at - 7));
  ASSERT_GE(written, 5000) << log;

  // A WAVE file: RIFF, its format, a data chunk no longer than the file.
  const test::Bytes file = test::ReadFileBytes(take);
  ASSERT_GE(file.size(), 44u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  uint16_t tag = 0;
  const test::Bytes data = test::RiffDataChunk(file, &tag);
  EXPECT_EQ(tag, 1);
  const int64_t heldMs = int64_t(data.size()) * 1000 / (kRate * 4);
  EXPECT_GE(heldMs, written - 2000 - 100) << "written " << written;
  // All the data chunk claims is on the disk, inside the RIFF chunk.
  const size_t dataAt = std::string(file.begin(), file.begin() + 200).find("data");
  ASSERT_NE(dataAt, std::string::npos);
  const uint32_t declared = test::GetLE32(file, dataAt + 4);
  EXPECT_EQ(declared, data.size());
  EXPECT_GE(size_t(test::GetLE32(file, 4)) + 8, dataAt + 8 + declared);
  // And the program reads it.
  TMMAudioFile reader;
  reader.SetFileName(take);
  ASSERT_NE(reader.Reader(), nullptr);
  EXPECT_NEAR(double(reader.Duration()), double(heldMs), 2);
}

// The recorder of the test above: records until it is killed.
TEST_F(TFrmWavFileTest, RecorderChild) {
  const char* take = std::getenv("KELVARA_RECORDER_CHILD");
  if (!take) GTEST_SKIP() << "started by AKilledRecorderLeavesAValidWaveFileWithAllButTheLastTwoSeconds";
  // The scratch folders of this process, for the test that kills it to remove.
  std::fprintf(stderr, "folder %s\nfolder %s\nfolder %s\n", configFolder.Path().c_str(), data.Path().c_str(),
               files.Path().c_str());
  SetVirtualTestSignal("sine:1000:-12");
  StartPlayer();
  dialogs::SetNextFileName(QString::fromLocal8Bit(take));
  Press(player->btn_Rec_File);
  Press(player->btn_Rec);
  for (;;) {
    QTest::qWait(100);
    std::fprintf(stderr, "recorded %lld\n", static_cast<long long>(Chain().rec_file.TimeLength()));
    std::fflush(stderr);
  }
}

// A picture of the window while it plays (KELVARA_SHOT_DIR), at scale 1 and 2.
TEST_F(TFrmWavFileTest, SavesPicturesWhilePlaying) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  StartPlayer();
  test::Mp3EncodeOptions o;
  o.bitrate = 192;
  const std::string path = files.File("Summer Song.mp3");
  ASSERT_TRUE(test::WriteFileBytes(path, test::EncodeMp3(TwoTones(kRate * 20, 220, 330, 0.5), 2, int(kRate), o)));
  Load(path);
  player->edts1->setText("2000");
  player->edte1->setText("9000");
  Press(player->btn_play);
  QTRY_VERIFY_WITH_TIMEOUT(Chain().WavFilePlay.Position() >= 3000, 10000);
  QTest::qWait(300);  // meters up
  for (qreal scale : {1.0, 2.0}) {
    QImage img(player->size() * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    QPainter p(&img);
    player->render(&p);
    p.end();
    ASSERT_TRUE(img.save(QString::fromLocal8Bit(dir) + QString("/FrmWavFile-playing@%1x.png").arg(scale)));
  }
  help->ShowCentered();
  QImage img(help->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  QPainter p(&img);
  help->render(&p);
  p.end();
  ASSERT_TRUE(img.save(QString::fromLocal8Bit(dir) + QString("/fHelp@1x.png")));
  Press(player->btn_stop);
}

}  // namespace
}  // namespace kelvara
