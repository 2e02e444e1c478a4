#include "app/TCorrelationMeter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <cmath>
#include <random>
#include <vector>

#include "support/QtOffscreenApp.h"
#include "widgets/MMColors.h"

namespace kelvara {
namespace {

constexpr int kCols = TCorrelationMeter::kColumns;

std::vector<float> Sine(double cycles, double amplitude, double phase = 0) {
  std::vector<float> t(kCols);
  for (int i = 0; i < kCols; ++i)
    t[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * M_PI * cycles * i / kCols + phase));
  return t;
}

// Pearson's r in double over columns 1..199, the textbook way.
double Reference(const std::vector<float>& x, const std::vector<float>& y) {
  double mx = 0, my = 0;
  for (int i = 1; i < kCols; ++i) mx += x[static_cast<size_t>(i)], my += y[static_cast<size_t>(i)];
  mx /= 199, my /= 199;
  double sxx = 0, syy = 0, sxy = 0;
  for (int i = 1; i < kCols; ++i) {
    const double dx = x[static_cast<size_t>(i)] - mx, dy = y[static_cast<size_t>(i)] - my;
    sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
  }
  return sxy / std::sqrt(sxx * syy);
}

TEST(CorrelationMeterCalc, IdenticalOppositeAndSilentChannels) {
  const auto s = Sine(3, 0.8);
  const auto opposite = Sine(3, -0.8);
  const std::vector<float> silent(kCols, 0.0f);
  EXPECT_NEAR(static_cast<double>(TCorrelationMeter::Correlation(s, s)), 1.0, 1e-12);
  EXPECT_NEAR(static_cast<double>(TCorrelationMeter::Correlation(s, opposite)), -1.0, 1e-12);
  EXPECT_EQ(TCorrelationMeter::Correlation(s, silent), 0);
  EXPECT_EQ(TCorrelationMeter::Correlation(silent, silent), 0);
  // A louder copy is still fully correlated.
  EXPECT_NEAR(static_cast<double>(TCorrelationMeter::Correlation(s, Sine(3, 0.2))), 1.0, 1e-12);
}

TEST(CorrelationMeterCalc, MatchesPearsonOverColumnsOneTo199) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> x(kCols), y(kCols);
    for (int i = 0; i < kCols; ++i) {
      x[static_cast<size_t>(i)] = d(rng);
      y[static_cast<size_t>(i)] = 0.5f * x[static_cast<size_t>(i)] + d(rng) * static_cast<float>(trial) / 10;
    }
    EXPECT_NEAR(static_cast<double>(TCorrelationMeter::Correlation(x, y)), Reference(x, y), 1e-9) << trial;
    // Column 0 is not part of it.
    x[0] = 1, y[0] = -1;
    EXPECT_NEAR(static_cast<double>(TCorrelationMeter::Correlation(x, y)), Reference(x, y), 1e-9) << trial;
  }
}

TEST(CorrelationMeterCalc, NonFiniteTraceCountsAsUncorrelated) {
  auto s = Sine(2, 0.5);
  auto t = s;
  t[10] = std::nanf("");
  EXPECT_EQ(TCorrelationMeter::Correlation(s, t), 0);
}

TEST(CorrelationMeterCalc, MeterValueTruncatesAndLimits) {
  const struct {
    long double a;
    int v;
  } cases[] = {{1.0L, 1000}, {1.5L, 1000}, {-1.0000001L, -1000}, {0.9999L, 999},
               {-0.0039L, -3}, {0.0049L, 4}, {0.0L, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(TCorrelationMeter::MeterValue(c.a), c.v) << static_cast<double>(c.a);
}

TEST(CorrelationMeterAverage, FillsThenSlidesWithTwoDrawingsWhereTheCountBecomes144And145) {
  TCorrelationMeter m;
  std::vector<int> drawn;
  m.OnDraw = [&](int v) { drawn.push_back(v); };
  ASSERT_EQ(m.Count(), 1);
  ASSERT_EQ(m.Window(), 144);

  // Steps 1..142 put r = 0 into entries 1..142, one drawing each.
  for (int step = 1; step <= 142; ++step) {
    const auto s = m.AddCorrelation(0);
    ASSERT_EQ(s.Drawings, 1) << step;
    ASSERT_EQ(m.Count(), step + 1);
  }
  ASSERT_EQ(drawn.size(), 142u);

  // Step 143, the count becomes 144: the mean of entries 1..143 (0.5 / 143), then the
  // history slides (entry 0, still 0, moves to 1; r goes into entry 0 and stays in
  // entry 144) and the sum of entries 0..144 is divided by 144: 1.0 / 144.
  auto s = m.AddCorrelation(0.5L);
  EXPECT_EQ(s.Drawings, 2);
  EXPECT_EQ(s.Values[0], 3);   // 3.50
  EXPECT_EQ(s.Values[1], 6);   // 6.94
  EXPECT_EQ(m.Count(), 144);
  EXPECT_EQ(m.History(0), 0.5L);
  EXPECT_EQ(m.History(1), 0.0L);
  EXPECT_EQ(m.History(144), 0.5L);

  // Step 144, the count becomes 145: r overwrites entry 144, the mean of entries
  // 1..144 is 0.25 / 144; the slide then moves 0.5 to entry 1 and the sum 0.75 is
  // divided by 145.
  s = m.AddCorrelation(0.25L);
  EXPECT_EQ(s.Drawings, 2);
  EXPECT_EQ(s.Values[0], 1);   // 1.74
  EXPECT_EQ(s.Values[1], 5);   // 5.17
  EXPECT_EQ(m.Count(), 145);
  EXPECT_EQ(m.History(145), 0.25L);

  // From now on one drawing per step, the mean of the last 145 values.
  s = m.AddCorrelation(0);
  EXPECT_EQ(s.Drawings, 1);
  EXPECT_EQ(s.Values[0], 5);
  EXPECT_EQ(m.Count(), 145);
  EXPECT_EQ(drawn.size(), 142u + 2 + 2 + 1);
  EXPECT_EQ(drawn.back(), m.LastValue());

  // The values of steps 143 and 144 leave the window 145 steps after they came.
  for (int i = 0; i < 142; ++i) m.AddCorrelation(0);
  EXPECT_EQ(m.LastValue(), 5);  // 0.25 + 0.5 still inside
  m.AddCorrelation(0);
  EXPECT_EQ(m.LastValue(), 1);  // only 0.25 left: 1.72
  m.AddCorrelation(0);
  EXPECT_EQ(m.LastValue(), 0);
  for (int i = 0; i < 145; ++i) m.AddCorrelation(-1);
  EXPECT_EQ(m.LastValue(), -1000);
  m.AddCorrelation(0);
  EXPECT_EQ(m.LastValue(), -993);  // -144 / 145
}

class CorrelationPictureTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  // The colour at logical pixel (x, y) of a picture made at ratio dpr, checked at
  // every device pixel it covers.
  static QColor At(const QImage& img, int x, int y) {
    const int r = static_cast<int>(img.devicePixelRatio());
    const QColor c = img.pixelColor(x * r, y * r);
    for (int dy = 0; dy < r; ++dy)
      for (int dx = 0; dx < r; ++dx)
        if (img.pixelColor(x * r + dx, y * r + dy) != c) return QColor(1, 2, 3);  // blurred
    return c;
  }
};

TEST_F(CorrelationPictureTest, BarPositionAndColourFollowTheValue) {
  const QColor lime = ToQColor(clLime), red = ToQColor(clRed), yellow = ToQColor(clYellow), black(Qt::black);
  const struct {
    int v;
    int centreX;  // the column the bar stands on
    QColor colour;
  } cases[] = {{1000, 550, lime}, {-1000, 50, red}, {0, 300, yellow}, {3, 300, yellow},
               {-3, 300, yellow}, {4, 301, lime},   {-4, 299, red},   {500, 425, lime}};
  for (qreal dpr : {1.0, 2.0}) {
    for (const auto& c : cases) {
      const QImage img = TCorrelationMeter::DrawCorrelation(c.v, TCorrelationMeter::kDefaultSize, dpr);
      ASSERT_EQ(img.size(), TCorrelationMeter::kDefaultSize * dpr);
      const int x = c.centreX;
      SCOPED_TRACE(testing::Message() << "v " << c.v << " dpr " << dpr);
      // A 2-pixel outline around the rectangle (x, 16)..(x + 3, height - 22).
      EXPECT_EQ(At(img, x, 20), c.colour);
      EXPECT_EQ(At(img, x - 1, 20), c.colour);
      EXPECT_EQ(At(img, x + 3, 20), c.colour);
      EXPECT_EQ(At(img, x + 1, 15), c.colour);
      EXPECT_EQ(At(img, x + 1, 47 - 22), c.colour);
      EXPECT_EQ(At(img, x + 1, 20), black);  // inside
      EXPECT_EQ(At(img, x - 2, 20), black);
      EXPECT_EQ(At(img, x + 4, 20), black);
      EXPECT_EQ(At(img, x + 1, 14), black);
    }
  }
}

TEST_F(CorrelationPictureTest, ScaleInSilverAndLabelsInRed) {
  const QColor silver(0xC0, 0xC0, 0xC0), black(Qt::black);
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    const QImage img = TCorrelationMeter::DrawCorrelation(1000, TCorrelationMeter::kDefaultSize, dpr);
    EXPECT_EQ(At(img, 100, 7), silver);   // top line
    EXPECT_EQ(At(img, 40, 30), silver);   // left side
    EXPECT_EQ(At(img, 565, 20), silver);  // right side
    EXPECT_EQ(At(img, 565, 35), black);   // lines stop before their end point
    EXPECT_EQ(At(img, 75, 4), silver);    // upper tick
    EXPECT_EQ(At(img, 75, 13), silver);
    EXPECT_EQ(At(img, 75, 14), black);
    EXPECT_EQ(At(img, 75, 31), silver);   // lower tick
    EXPECT_EQ(At(img, 75, 30), black);
    EXPECT_EQ(At(img, 10, 20), black);
    EXPECT_EQ(At(img, 590, 20), black);

    // Red text in each label's cell, nothing red where there is no label.
    auto redIn = [&](QRect r) {
      int n = 0;
      for (int y = r.top() * int(dpr); y <= r.bottom() * int(dpr); ++y)
        for (int x = r.left() * int(dpr); x <= r.right() * int(dpr); ++x) {
          const QColor c = img.pixelColor(x, y);
          if (c.red() > 128 && c.green() < 100 && c.blue() < 100) ++n;
        }
      return n;
    };
    for (QPoint p : {QPoint(42, 1), QPoint(165, 1), QPoint(297, 1), QPoint(420, 1), QPoint(547, 1), QPoint(42, 25),
                     QPoint(165, 25), QPoint(297, 25), QPoint(420, 25), QPoint(547, 25)})
      EXPECT_GT(redIn(QRect(p, QSize(18, 11))), 3) << p.x() << "," << p.y();
    EXPECT_EQ(redIn(QRect(70, 15, 80, 8)), 0);
  }
}

TEST_F(CorrelationPictureTest, IdenticalTracesEndUpAtTheRightEnd) {
  TCorrelationMeter m;
  QImage last;
  m.OnDraw = [&](int v) { last = TCorrelationMeter::DrawCorrelation(v); };
  const auto s = Sine(4, 0.7);
  // The zero that entry 0 held before the history started sliding passes through the
  // window first.
  for (int i = 0; i < 300; ++i) m.CalcCorrelation(s, s);
  EXPECT_EQ(m.LastValue(), 1000);
  ASSERT_FALSE(last.isNull());
  EXPECT_EQ(last.pixelColor(550, 20), ToQColor(clLime));
}

// Saves the pictures for a person to look at when KELVARA_SHOT_DIR is set.
TEST_F(CorrelationPictureTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  const QSize size = TCorrelationMeter::kDefaultSize;
  for (qreal dpr : {1.0, 2.0}) {
    const int values[] = {1000, 500, 3, -4, -1000};
    QImage sheet(QSize(size.width(), (size.height() + 4) * 5) * dpr, QImage::Format_RGB32);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::darkGray);
    QPainter p(&sheet);
    int y = 0;
    for (int v : values) {
      p.drawImage(QPoint(0, y), TCorrelationMeter::DrawCorrelation(v, size, dpr));
      y += size.height() + 4;
    }
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/corr-%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
