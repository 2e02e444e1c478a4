// Writes PNG screenshots of the analyzer's kinds and of the level meter into a folder,
// so that their look can be reviewed:
//   render_analyzer <folder>
// The analyzer is fed a few blocks of a test signal (tones over a noise floor) so the
// peaks and the smoothing show; runs on the offscreen platform unless a display is set.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/MMUtils.h"
#include "widgets/TMMLevel.h"
#include "widgets/TMMSpectrum.h"

namespace {

using namespace kelvara;

std::vector<int16_t> TestSignal(int frames, int block) {
  std::vector<int16_t> s(size_t(frames) * 2);
  uint32_t seed = 7 + block;
  const double fall = std::pow(0.8, block);
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = double(int32_t(seed >> 16) % 600);
    const double t = double(i + block * frames) / 44100.0;
    const double v = 12000 * std::sin(2 * M_PI * 440 * t) + 6000 * fall * std::sin(2 * M_PI * 3000 * t) +
                     2500 * std::sin(2 * M_PI * 9000 * t) + 900 * std::sin(2 * M_PI * 80 * t) + noise;
    s[2 * size_t(i)] = static_cast<int16_t>(v);
    s[2 * size_t(i) + 1] = static_cast<int16_t>(v * 0.5);
  }
  return s;
}

bool Save(QWidget& w, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  if (!w.grab().toImage().save(path)) {
    std::fprintf(stderr, "render_analyzer: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_analyzer <folder>\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.exists() && !QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "render_analyzer: cannot create %s\n", argv[1]);
    return 1;
  }
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  const struct {
    TMMSpectrumKind kind;
    const char* name;
  } kinds[] = {{skDots, "dots"}, {skLines, "lines"}, {skVLines, "vlines"},
               {skBars, "bars"}, {skPeaks, "peaks"}, {skScroll, "scroll"}};
  bool ok = true;
  for (const auto& k : kinds) {
    TMMSpectrum s;
    s.setAttribute(Qt::WA_DontShowOnScreen);
    s.resize(420, 200);
    s.show();
    s.SetWaveFormat(&f);
    s.SetFFTLength(1024);
    s.SetWindow(fwBlackman);
    s.SetLogFreq(true);
    s.SetLogAmp(true);
    s.SetDrawAmpScale(true);
    s.SetDrawFreqScale(true);
    s.SetDrawGrid(true);
    s.SetDisplayPeak(true);
    s.SetSpotHeight(2);
    s.SetKind(k.kind);
    s.SetColor(clBlack);
    s.SetScaleTextColor(clSilver);
    s.SetScaleLineColor(clSilver);
    for (int b = 0; b < (k.kind == skScroll ? 150 : 6); ++b) {
      const auto block = TestSignal(1024, b);
      s.AnalyzeData(block.data());
      if (k.kind == skScroll) s.grab();  // each repaint adds a row
    }
    ok &= Save(s, dir, QString("analyzer_%1.png").arg(k.name));
  }
  for (TMMLevelKind kind : {lkHorizontal, lkVertical}) {
    TMMLevel m;
    m.setAttribute(Qt::WA_DontShowOnScreen);
    m.resize(240, 14);
    m.SetKind(kind);
    m.show();
    m.SetSpotWidth(3);
    m.SetSensitivy(-52);
    m.SetPoint1(80);
    m.SetPoint2(81);
    m.SetLevel(32767);
    m.SetLevel(static_cast<int>(32767 * std::pow(10.0, -12.0 / 20)));  // -12 dB, peak at 0 dB
    ok &= Save(m, dir, kind == lkHorizontal ? "level_horizontal.png" : "level_vertical.png");
  }
  return ok ? 0 : 1;
}
