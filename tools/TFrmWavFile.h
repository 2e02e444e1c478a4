#pragma once
// The window "Mp3 Player and refresher - Wave Recorder and Player ": plays a WAVE or
// MP3 file through the main window's equalizer and plug-in, loops a part of it, fades
// it out, seeks in tenths, records the processed sound-card input into a WAVE file,
// and "refreshes" a file offline into a new MP3 file (song.wav → song_EQ.mp3).
//
// It owns no chain: its handlers drive the main window's chain through the Qt-free
// TWavFilePlayer, which does the work. A black stay-on-top tool window, centred on
// the screen; it sees key presses before its controls, and W closes it again (the
// main window opens it with W and from its menus). It hands itself to the main window
// (TForm1::SetPlayerWindow), which tells it when the output stops, when a refresh
// ends and how far a refresh has come.
//
// Main thread.

#include <QDialog>
#include <string>

#include "app/TForm1.h"
#include "tools/TWavFilePlayer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kelvara {

class TfHelp;
class TMMBitmapButton;
class TMMBitmapSlider;
class TMMLEDMode;
class TMMLEDPanel;
class TMMLevel;
class TMMNumberEdit;
class TMMPosition;
class TMMWheel;

class TFrmWavFile : public QDialog, public TPlayerWindowLink {
  Q_OBJECT

public:
  explicit TFrmWavFile(TForm1& main, QWidget* parent = nullptr);
  ~TFrmWavFile() override;

  // The help window its HELP button shows (made by the program after this one).
  void SetHelpWindow(TfHelp* help) { help_ = help; }
  TWavFilePlayer& Player() { return player_; }
  // The seconds counter of the refreshes (lives for the whole run).
  double Seconds() const { return seconds_; }

  // --- handlers ---
  void btn_ejectClick();
  void btn_playClick();
  void btn_pauseClick();
  void btn_stopClick();
  // fromLoopButton: the click came from bntloop1 itself.
  void bntloop1Click(bool fromLoopButton = true);
  void btn_scip_fClick();
  void btn_scip_bClick();
  void TrackBarChange();
  void TrackBarTrack();
  void TrackBarTrackEnd();
  void labFadeClick();
  void wavetimerTimer();
  void VolumeChange();
  void PanningChange();
  void btn_Rec_FileClick();
  void btn_RecClick();
  void btn_writeClick();
  void Timer1Timer();
  void FormKeyPress(QChar key);
  void FormShow();
  void Button1Click();
  // Shows the loaded file's data.
  void ShowFileInfo();

  // --- TPlayerWindowLink (the main window) ---
  void ShowPlayer() override;
  void ClosePlayer() override;
  void ReleaseTransportButtons() override;
  void RefreshStopped() override;
  void ShowRefreshProgress(int percent) override;

  // --- controls ---
  TMMBitmapButton *btn_eject, *btn_play, *btn_pause, *btn_stop, *btn_scip_f, *btn_scip_b, *bntloop1;
  TMMNumberEdit *edts1, *edte1;
  TMMPosition* TrackBar;
  QLabel *lab_time, *lab_remain;
  TMMBitmapSlider* Volume;
  TMMWheel* Panning;
  QLabel* labFade;
  TMMNumberEdit* numFade;
  TMMBitmapButton *btn_Rec_File, *btn_Rec;
  QLabel* lab_recFile;
  QPushButton* btn_write;
  QProgressBar* ProgressBar1;
  QLabel* lab_sec;
  QLabel* Label34;
  TMMLEDPanel *lab_Srate, *lab_bit, *MMLEDPanel9, *mpkbit;
  TMMLEDMode* MMLEDMode2;
  QLabel *lblLayer, *lblLayer2, *labTperF;
  TMMLevel *MMLevel5, *MMLevel6;
  QPushButton* Button1;
  QTimer *wavetimer, *Timer1;

protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void BuildControls();
  // Key preview: every control's key presses pass the window first.
  void PreviewKeysOf(QWidget* w);
  void ShowTime(QLabel* label, int64_t ms);

  TForm1& main_;
  TWavFilePlayer player_;
  QLabel* framesCaption_ = nullptr;  // "Frames", beside labTperF
  TfHelp* help_ = nullptr;
  std::string openFileName_;   // what the open dialog last gave ("" until a file was chosen)
  QString openFolder_;         // the open dialog's start folder
  std::string saveFileName_;   // the save dialog's (the record file), "" after Stop
  bool dragging_ = false;
  bool refreshStarted_ = false;  // since the window was last shown
  double seconds_ = 0;
};

}  // namespace kelvara
