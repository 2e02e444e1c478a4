// Screenshots of the program's windows for review:
//   render_windows <folder> [skin file] [scale]
// Starts the program's windows as the program does (settings in a scratch folder) and
// writes <folder>/<window>-<skin>@<scale>x.png for each, the file tools' windows too.
// The main window runs in input-only mode on the virtual sound card with pink noise on
// its input, so its meters and analyzer are lit; a second picture shows it with a
// full-scale input (over lamps).
// The skin defaults to the program's default skin; the scale (1 or 2) is the
// device-pixel ratio of the pictures.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/DataFolder.h"
#include "app/TAboutBox.h"
#include "app/TAnaSetup.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TKelvaraApp.h"
#include "app/TProgram.h"
#include "app/TTestSignal.h"
#include "app/TfDrvIn.h"
#include "app/TfDrvOut.h"
#include "app/TfSkins.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "tools/ToolWindows.h"

namespace {

void Save(QWidget& w, const QString& folder, const QString& name, const QString& skin, qreal scale, bool fit = true) {
  if (fit) w.adjustSize();
  QImage img(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(Qt::black);
  QPainter p(&img);
  w.render(&p);
  p.end();
  const QString file = QStringLiteral("%1/%2-%3@%4x.png").arg(folder, name, skin).arg(scale);
  if (!img.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_windows <folder> [skin file] [scale]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("KELVARA_AUDIO", "virtual");
  QTemporaryDir scratch;
  qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toLocal8Bit());
  kelvara::TKelvaraApp app(argc, argv);
  kelvara::platform::SetMessageBoxHandler(
      [](const std::string& text, const std::string&, kelvara::platform::TMsgDlgType, kelvara::platform::TMsgDlgButtons) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return kelvara::platform::mrOk;
      });
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  const QString program = QString::fromStdString(kelvara::platform::ProgramFolder());
  const QString skinFile = argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()
                                    : program + QStringLiteral("/skins/mxskin56.skn");
  const qreal scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  const QString skin = QFileInfo(skinFile).completeBaseName();

  const std::string data = (scratch.path() + QStringLiteral("/data")).toStdString();
  kelvara::SeedDataFolder(kelvara::platform::ProgramFolder(), data);
  kelvara::SetVirtualTestSignal("pink:-14");

  kelvara::TProgram p(data);
  kelvara::RegisterToolWindows(p);
  p.Start();
  kelvara::TForm1& main = *p.Form1();
  main.Skins().LoadSkin(skinFile);
  main.showNormal();
  main.resize(1280, 820);
  RunFor(2500);  // meters, analyzer and correlation settle

  Save(main, folder, QStringLiteral("Form1"), skin, scale, false);
  Save(*p.AboutBox(), folder, QStringLiteral("AboutBox"), skin, scale);
  Save(*p.Form2(), folder, QStringLiteral("Form2"), skin, scale);
  Save(*p.FrmLoad(), folder, QStringLiteral("FrmLoad"), skin, scale);
  Save(*p.AnaSetup(), folder, QStringLiteral("AnaSetup"), skin, scale);
  Save(*p.fDrvIn(), folder, QStringLiteral("fDrvIn"), skin, scale);
  Save(*p.fDrvOut(), folder, QStringLiteral("fDrvOut"), skin, scale);
  Save(*p.fSkins(), folder, QStringLiteral("fSkins"), skin, scale);
  // The file tools, as they open from the menu (empty, before any file); the help window
  // keeps the size it was given.
  for (const char* tool : {"FrmWavFile", "fHelp", "fNormalize", "fConvert", "fEncode", "fMix"})
    if (QWidget* w = p.ToolWindow(QString::fromLatin1(tool)))
      Save(*w, folder, QString::fromLatin1(tool), skin, scale, std::string(tool) != "fHelp");
  // A full-scale input: the over lamps light and the readouts show the peaks.
  kelvara::SetVirtualTestSignal("sine:997:0");
  main.OnlyInput1Click();  // the card takes a new input signal when the input opens
  RunFor(700);
  Save(main, folder, QStringLiteral("Form1-over"), skin, scale, false);
  main.close();
  return 0;
}
