// Screenshots of the program's windows for review:
//   render_windows <folder> [skin file] [scale]
// Writes <folder>/<window>-<skin>@<scale>x.png for every window of the program. The
// main window runs in input-only mode on the virtual sound card with pink noise on its
// input, so its meters and analyzer are lit. The settings go to a scratch folder. The
// skin defaults to the program's default skin; the scale (1 or 2) is the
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

#include "app/DataFolder.h"
#include "app/TAboutBox.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TKelvaraApp.h"
#include "app/TTestSignal.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"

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

  kelvara::TAboutBox about;
  kelvara::TForm1 main(data);
  kelvara::TFrmLoad presets(main.Settings().Presets(), main.Faders(), main.Settings().Registry());
  kelvara::TForm2 intro;
  main.SetPresetsWindow(&presets);
  main.Skins().LoadSkin(skinFile);
  main.resize(1280, 820);
  main.show();
  RunFor(2500);  // meters, analyzer and correlation settle

  Save(main, folder, QStringLiteral("Form1"), skin, scale, false);
  Save(about, folder, QStringLiteral("AboutBox"), skin, scale);
  Save(intro, folder, QStringLiteral("Form2"), skin, scale);
  presets.LoadList();
  Save(presets, folder, QStringLiteral("FrmLoad"), skin, scale);
  main.close();
  return 0;
}
