#include "widgets/TMMOscope.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/MMUtils.h"
#include "core/TMMConnector.h"
#include "support/AnalysisSignals.h"
#include "support/ConnectorByHand.h"
#include "support/OwnedChainBuffer.h"
#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

using test::PcmSine;

// The device pixel a point in device coordinates lies in.
QPoint Pixel(QPointF p) { return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))); }

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
  std::atomic<int> paints{0};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class TMMOscopeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    o.resize(200, 100);
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    o.SetWaveFormat(&f);
  }
  // The expected trace of a sine of `cycles` per 200 frames at a level of full scale.
  static float Sine(double level, double cycles, int i) {
    return static_cast<float>(std::lround(level * 32767 * std::sin(2 * M_PI * cycles * i / 200)) / 32768.0);
  }
  static std::vector<uint8_t> Block(double left, double right, double cycles = 4) {
    return PcmSine(16, 2, 200, cycles, 200, {left, right});
  }

  TMMOscope o;
};

TEST_F(TMMOscopeTest, StereoBlockGivesOneTracePerChannel) {
  EXPECT_EQ(o.Columns(), 200);
  EXPECT_EQ(o.Mode(), mStereo);
  EXPECT_EQ(o.BitLength(), b16Bit);
  ASSERT_EQ(o.BytesPerBlock(), 200 * 4);
  EXPECT_EQ(o.TraceCount(), 2);
  const auto data = Block(0.5, -0.25);
  o.AnalyzeData(data.data());
  const auto left = o.Trace(0), right = o.Trace(1);
  ASSERT_EQ(left.size(), 200u);
  ASSERT_EQ(right.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_NEAR(left[static_cast<size_t>(i)], Sine(0.5, 4, i), 1e-6) << i;
    EXPECT_NEAR(right[static_cast<size_t>(i)], Sine(-0.25, 4, i), 1e-6) << i;
  }
  EXPECT_NEAR(*std::max_element(left.begin(), left.end()), 0.5, 0.005);
  EXPECT_TRUE(o.Trace(2).empty());
}

TEST_F(TMMOscopeTest, ChannelSelectsTheTraceAndMonoAndEightBitAreRead) {
  const auto data = Block(0.5, -0.25);
  struct Case {
    TMMChannel ch;
    double level;
  };
  for (const Case& c : {Case{chLeft, 0.5}, Case{chRight, -0.25}}) {
    o.SetChannel(c.ch);
    EXPECT_EQ(o.TraceCount(), 1);
    o.AnalyzeData(data.data());
    const auto t = o.Trace(0);
    EXPECT_NEAR(t[50], Sine(c.level, 4, 50), 1e-6) << c.ch;
    EXPECT_NEAR(t[10], Sine(c.level, 4, 10), 1e-6) << c.ch;
    EXPECT_TRUE(o.Trace(1).empty());
  }
  // Mono 8-bit: one trace whatever the channel, (s - 128) / 128.
  o.SetChannel(chRight);
  const WAVEFORMATEX f8 = MakePcmFormat(8, 1, 22050);
  o.SetWaveFormat(&f8);
  EXPECT_EQ(o.Mode(), mMono);
  ASSERT_EQ(o.BytesPerBlock(), 200);
  std::vector<uint8_t> ramp(200);
  for (int i = 0; i < 200; ++i) ramp[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 28);
  o.AnalyzeData(ramp.data());
  const auto t = o.Trace(0);
  EXPECT_FLOAT_EQ(t[0], -100 / 128.0f);
  EXPECT_FLOAT_EQ(t[100], 0.0f);
  EXPECT_FLOAT_EQ(t[199], 99 / 128.0f);
  // A format the scope cannot show asks for nothing.
  WAVEFORMATEX odd = MakePcmFormat(16, 2, 44100);
  odd.wFormatTag = 3;
  o.SetWaveFormat(&odd);
  EXPECT_EQ(o.BytesPerBlock(), 0);
}

TEST_F(TMMOscopeTest, TraceIsDrawnWhereItsValuesSayAtBothScales) {
  TMMOscope::Look look;
  look.line = QColor(0, 255, 0);
  look.back = QColor(0, 0, 0);
  look.grid = QColor(60, 0, 60);
  TMMOscope::State s;
  std::vector<float> t(200);
  for (int i = 0; i < 200; ++i) t[static_cast<size_t>(i)] = Sine(0.8, 2, i);
  s.traces = {t, std::vector<float>(200, -0.5f)};
  const QSize size(200, 160);
  auto green = [](const QColor& c) { return c.green() > 180 && c.red() < 80; };
  for (qreal dpr : {1.0, 2.0}) {
    const QImage img = TMMOscope::Render(s, size, dpr, look);
    for (int col : {1, 13, 25, 50, 77, 100, 150, 198}) {
      const QPointF on = TMMOscope::TracePoint(size, 2, 0, col, t[static_cast<size_t>(col)]) * dpr;
      EXPECT_TRUE(green(img.pixelColor(Pixel(on)))) << "dpr " << dpr << " column " << col;
      // The mirror point of the trace is dark (apart from the graticule).
      const QPointF off = TMMOscope::TracePoint(size, 2, 0, col, -t[static_cast<size_t>(col)]) * dpr;
      if (std::abs(t[static_cast<size_t>(col)]) > 0.2f) {
        EXPECT_FALSE(green(img.pixelColor(Pixel(off)))) << col;
      }
      // The second trace lies in the lower half, at -0.5 of it.
      const QPointF lower = TMMOscope::TracePoint(size, 2, 1, col, -0.5f) * dpr;
      EXPECT_GT(lower.y(), img.height() / 2);
      EXPECT_TRUE(green(img.pixelColor(Pixel(lower)))) << col;
    }
  }
  // +1 and -1 are the first and last rows of a trace's band.
  EXPECT_DOUBLE_EQ(TMMOscope::TracePoint(size, 1, 0, 0, 1.0f).y(), 0.5);
  EXPECT_DOUBLE_EQ(TMMOscope::TracePoint(size, 1, 0, 0, -1.0f).y(), 159.5);
  EXPECT_DOUBLE_EQ(TMMOscope::TracePoint(size, 2, 1, 0, 1.0f).y(), 80.5);
}

TEST_F(TMMOscopeTest, BlockFromAnotherThreadIsShownByARepaintOnTheMainThread) {
  PaintCounter counter;
  o.installEventFilter(&counter);
  o.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&o));
  // The flat picture is painted and cached before the block comes.
  const QPointF crest = TMMOscope::TracePoint(o.size(), 2, 0, 25, Sine(0.9, 2, 25));
  EXPECT_LT(o.grab().toImage().pixelColor(Pixel(crest)).green(), 100);
  const int before = counter.paints;
  const auto data = Block(0.9, 0.3, 2);
  ASSERT_EQ(o.BytesPerBlock(), static_cast<int>(data.size()));
  std::thread driver([&] {
    for (int k = 0; k < 20; ++k) o.AnalyzeData(data.data());
  });
  driver.join();
  // The trace is there at once; the picture follows when the main thread has run the
  // posted repaint (without it the cached flat picture would still be shown).
  EXPECT_NEAR(o.Trace(0)[25], Sine(0.9, 2, 25), 1e-6);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 5000));
  EXPECT_GT(o.grab().toImage().pixelColor(Pixel(crest)).green(), 180);
  o.removeEventFilter(&counter);
}

TEST_F(TMMOscopeTest, HiddenScopeIgnoresBlocksAndResetFlattens) {
  const auto data = Block(0.5, 0.5);
  o.setVisible(false);
  o.AnalyzeData(data.data());
  for (float v : o.Trace(0)) EXPECT_EQ(v, 0.0f);
  o.setVisible(true);
  o.AnalyzeData(data.data());
  EXPECT_NE(o.Trace(0)[12], 0.0f);
  o.ResetData();
  for (int i : {0, 1}) for (float v : o.Trace(i)) EXPECT_EQ(v, 0.0f);
}

TEST_F(TMMOscopeTest, BlockSizeFollowsTheWidthAsLastReported) {
  ASSERT_EQ(o.BytesPerBlock(), 800);
  // Widened after the block size was reported: the block is read as reported, the
  // new columns stay flat until the next block.
  o.resize(300, 100);
  std::vector<uint8_t> data = PcmSine(16, 2, 200, 4, 200, {0.5, 0.5});
  o.AnalyzeData(data.data());
  auto t = o.Trace(0);
  ASSERT_EQ(t.size(), 300u);
  EXPECT_NEAR(t[50], Sine(0.5, 4, 50), 1e-6);
  EXPECT_EQ(t[250], 0.0f);
  EXPECT_EQ(o.BytesPerBlock(), 1200);
}

TEST_F(TMMOscopeTest, ConnectorFeedsLinkedScopes) {
  TMMConnector conn;
  test::PrepareByHand(conn, MakePcmFormat(16, 2, 44100), 4096);
  TMMOscope left, right;
  left.resize(200, 200);
  right.resize(200, 200);
  left.SetChannel(chLeft);
  right.SetChannel(chRight);
  conn.SetOscope1(&left);
  conn.SetOscope2(&right);
  EXPECT_EQ(left.Mode(), mStereo);  // linking handed the format over
  ASSERT_TRUE(test::StartByHand(conn));
  const auto data = PcmSine(16, 2, 1024, 20, 1024, {0.7, -0.35});
  test::OwnedChainBuffer buffer(data);
  conn.BufferReady(buffer.h);
  conn.Refresh();
  const auto l = left.Trace(0), r = right.Trace(0);
  ASSERT_EQ(l.size(), 200u);
  for (int i = 0; i < 200; i += 7) {
    const double phase = std::sin(2 * M_PI * 20 * i / 1024);
    EXPECT_NEAR(l[static_cast<size_t>(i)], 0.7 * phase, 1e-4) << i;
    EXPECT_NEAR(r[static_cast<size_t>(i)], -0.35 * phase, 1e-4) << i;
  }
  conn.NotifyStopped();
  conn.NotifyClosed();
}

}  // namespace
}  // namespace kelvara
