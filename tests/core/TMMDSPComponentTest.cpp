/*
 * Checks how TMMDSPComponent links elements into a chain and how the open, start, stop and close
 * walks spread along it. It also checks buffer sizing, the pull and push buffer calls, and how
 * wave formats pass downstream. JournalDriver and SizedRecorder add entries to a shared Journal
 * before and after they call into their base class. Each walk test then compares the journal with
 * an exact list of entries. That list pins down which element opens or stops first, and which
 * buffer size it sees.
 */
#include "core/TMMDSPComponent.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/MMUtils.h"
#include "core/TMMCustomSoundComponent.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

using test::RecordingElement;
using Journal = std::vector<std::string>;

// A driver that journals its notifications and then runs the walks, as the sound
// card elements do.
class JournalDriver : public TMMCustomSoundComponent {
public:
  // The entries written before and after the base call show where the base walk handles the other
  // elements of the chain, measured against this driver's own work.
  JournalDriver(std::string name, Journal* j) : name_(std::move(name)), j_(j) {}
  void NotifyOpened() override {
    j_->push_back(name_ + ".Opened");
    TMMCustomSoundComponent::NotifyOpened();
    // This is logged after the base open, so it shows the size that was actually put in force, not
    // the size that was published.
    j_->push_back(name_ + ".OpenedSelf:" + std::to_string(BufferSize()));
  }
  void NotifyStarted() override {
    j_->push_back(name_ + ".Started");
    TMMCustomSoundComponent::NotifyStarted();
  }
  void NotifyStopped() override {
    j_->push_back(name_ + ".Stopped");
    TMMCustomSoundComponent::NotifyStopped();
    j_->push_back(name_ + ".StoppedSelf");
  }
  void NotifyClosed() override {
    j_->push_back(name_ + ".Closed");
    TMMCustomSoundComponent::NotifyClosed();
  }

private:
  std::string name_;
  Journal* j_;
};

// Journals the BufferSize it has when it is opened.
class SizedRecorder : public RecordingElement {
public:
  // The size is logged before RecordingElement adds its own entry, so each element appears as
  // "name.size:N" followed by "name.Opened".
  SizedRecorder(std::string name, Journal* j) : RecordingElement(name, j), name_(std::move(name)), j_(j) {}
  void NotifyOpened() override {
    j_->push_back(name_ + ".size:" + std::to_string(BufferSize()));
    RecordingElement::NotifyOpened();
  }

private:
  std::string name_;
  Journal* j_;
};

// This format has 16 bits and 2 channels, which gives 4-byte frames; the sizing tests round to
// whole multiples of 4 bytes.
WAVEFORMATEX Stereo16() { return MakePcmFormat(16, 2, 44100); }

TEST(ChainLinks, RelinkingTakesTheSourceAwayFromItsOldConsumer) {
  TMMDSPComponent a, b, c, d;
  WAVEFORMATEX f = Stereo16();
  b.SetWaveFormat(&f);
  c.SetInput(&b);
  a.SetOutput(&d);
  ASSERT_EQ(b.Output(), &c);

  // b was c's input. Linking b to a takes b from c, and b's format then reaches a and continues on
  // to a's output d.
  a.SetInput(&b);

  EXPECT_EQ(c.Input(), nullptr);
  EXPECT_EQ(b.Output(), &a);
  EXPECT_EQ(a.Input(), &b);
  ASSERT_NE(a.WaveFormat(), nullptr);
  EXPECT_TRUE(SameWaveFormat(a.WaveFormat(), &f));
  ASSERT_NE(d.WaveFormat(), nullptr);  // passed on down the chain
  EXPECT_TRUE(SameWaveFormat(d.WaveFormat(), &f));
  // Every link is two-sided after the change.
  for (TMMDSPComponent* e : {&a, &b, &c, &d}) {
    // Every link must be two-sided: if an element names a neighbour, that neighbour must name it
    // back.
    if (e->Input()) {
      EXPECT_EQ(e->Input()->Output(), e);
    }
    if (e->Output()) {
      EXPECT_EQ(e->Output()->Input(), e);
    }
  }
}

TEST(ChainLinks, SelfLinksAndCyclesAreRefusedSilently) {
  TMMDSPComponent a, b, c;
  b.SetInput(&a);
  c.SetInput(&b);
  // Each of the next four calls is refused: a link to itself on either side, a link from c (which
  // is downstream of a) back into a, and c's output pointing at a. No error is raised.
  a.SetOutput(&a);
  a.SetInput(&a);
  a.SetInput(&c);  // c is downstream of a
  c.SetOutput(&a);
  EXPECT_EQ(a.Input(), nullptr);
  // a's output is still b, because b.SetInput(&a) set both sides of that link.
  EXPECT_EQ(a.Output(), &b);
  EXPECT_EQ(c.Output(), nullptr);
}

TEST(ChainLinks, ElementsWithoutTheLinkPropertyCannotBeLinkedOnThatSide) {
  test::MemorySource source;  // publishes no Input
  test::CollectingSink sink;  // publishes no Output
  TMMDSPComponent e;
  // The sink publishes no Output, so it cannot be anyone's input; the source publishes no Input,
  // so it cannot be anyone's output.
  e.SetInput(&sink);
  EXPECT_EQ(e.Input(), nullptr);
  e.SetOutput(&source);
  EXPECT_EQ(e.Output(), nullptr);
  e.SetInput(&source);
  e.SetOutput(&sink);
  EXPECT_EQ(e.Input(), &source);
  EXPECT_EQ(e.Output(), &sink);
}

TEST(ChainLinks, DestroyingAMiddleElementUnlinksBothNeighbours) {
  TMMDSPComponent a, c;
  WAVEFORMATEX f = Stereo16();
  a.SetWaveFormat(&f);
  auto b = std::make_unique<TMMDSPComponent>();
  b->SetInput(&a);
  b->SetOutput(&c);
  ASSERT_NE(c.WaveFormat(), nullptr);
  b.reset();
  EXPECT_EQ(a.Output(), nullptr);
  EXPECT_EQ(c.Input(), nullptr);
  EXPECT_EQ(c.WaveFormat(), nullptr);  // the format went with the link
  // The destroyed element has left the registry, and only a and c remain in it.
  EXPECT_EQ(TMMDSPComponent::Registry().size(), 2u);
}

TEST(ChainLinks, RegistryListsElementsInCreationOrder) {
  TMMDSPComponent a;
  TMMDSPComponent b;
  auto r = TMMDSPComponent::Registry();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], &a);
  EXPECT_EQ(r[1], &b);
}

TEST(ChainWalks, OpeningPlaybackSizesAndOpensFromTheHeadOfTheChain) {
  Journal j;
  SizedRecorder source("source", &j), peak("peak", &j), eq("eq", &j);
  JournalDriver out("out", &j);
  WAVEFORMATEX f = Stereo16();
  source.SetWaveFormat(&f);
  peak.SetInput(&source);
  eq.SetInput(&peak);
  out.SetInput(&eq);
  out.SetBufferSize(8190);
  j.clear();

  // A playback driver opens from the head of its chain. Each element opens at the published size
  // of 8190 and rounds it to 8188 (2047 frames of 4 bytes). No driver sits upstream of out.
  out.NotifyOpened();

  Journal expected = {"out.Opened",      "source.size:8190", "source.Opened", "peak.size:8190", "peak.Opened",
                      "eq.size:8190",    "eq.Opened",        "out.OpenedSelf:8188"};
  EXPECT_EQ(j, expected);
  EXPECT_EQ(source.BufferSize(), 8188);  // whole frames of 4 bytes
  EXPECT_FALSE(out.UpstreamDriver());
}

TEST(ChainWalks, CaptureOpensItsSegmentAndTheNextDriverOpensFromItself) {
  Journal j;
  JournalDriver in("in", &j), out("out", &j);
  RecordingElement ring("ring", &j), peak("peak", &j);
  WAVEFORMATEX f = Stereo16();
  in.SetWaveFormat(&f);
  ring.SetInput(&in);
  peak.SetInput(&ring);
  out.SetInput(&peak);
  j.clear();

  // The capture driver opens its own segment (ring, then peak). Then out, which is a driver, opens
  // from itself, and only after that does in finish. No size was set, so both drivers open at
  // 2048, which is already whole frames.
  in.NotifyOpened();
  Journal opened = {"in.Opened", "ring.Opened", "peak.Opened", "out.Opened", "out.OpenedSelf:2048",
                    "in.OpenedSelf:2048"};
  EXPECT_EQ(j, opened);
  EXPECT_TRUE(out.UpstreamDriver());

  in.NotifyStarted();
  j.clear();
  // On stop, the downstream driver out stops before ring and peak do, and in finishes last. No
  // element is left started.
  in.NotifyStopped();
  Journal stopped = {"in.Stopped", "out.Stopped", "out.StoppedSelf", "ring.Stopped", "peak.Stopped",
                     "in.StoppedSelf"};
  EXPECT_EQ(j, stopped);
  EXPECT_FALSE(in.Started());
  EXPECT_FALSE(ring.Started());
}

TEST(ChainWalks, ActualBufferSizeIsWholeFramesButAtLeastOne) {
  // Worked cases: 8190 gives 2047 frames, which is 8188 bytes. 2 and 7 hold less than one or less
  // than two frames and round down to one frame, 4 bytes. 4096 stays as it is. Closing restores
  // the published value.
  struct Case {
    int published, actual;
  } cases[] = {{8190, 8188}, {2, 4}, {4096, 4096}, {7, 4}};
  for (const auto& c : cases) {
    TMMDSPComponent e;
    WAVEFORMATEX f = Stereo16();
    e.SetWaveFormat(&f);
    e.SetBufferSize(c.published);
    e.NotifyOpened();
    EXPECT_EQ(e.BufferSize(), c.actual) << c.published;
    e.NotifyClosed();
    EXPECT_EQ(e.BufferSize(), c.published);
  }
}

TEST(ChainWalks, StartHasNoEffectOnAClosedElement) {
  TMMDSPComponent e;
  // Before an open, a start is ignored.
  e.NotifyStarted();
  EXPECT_FALSE(e.Started());
  e.NotifyOpened();
  e.NotifyStarted();
  EXPECT_TRUE(e.Started());
  e.SetBufferSize(1000);  // a buffer change stops a started element
  EXPECT_FALSE(e.Started());
}

TEST(BufferCalls, APullWithNothingUpstreamDeliversNothing) {
  TMMDSPComponent e;
  WAVEHDR h{};
  char data[16];
  h.lpData = data;
  h.dwBufferLength = sizeof data;
  bool more = false;
  // With no input linked, the pull fills nothing and reports no more data.
  e.BufferLoad(&h, more);
  EXPECT_EQ(h.dwBytesRecorded, 0u);
  EXPECT_FALSE(more);
}

TEST(BufferCalls, PushFiresTheEventThenReachesTheOutput) {
  test::CollectingSink sink;
  TMMDSPComponent e;
  e.SetOutput(&sink);
  std::vector<std::string> order;
  e.OnBufferReady = [&](TMMDSPComponent* s, PWaveHdr) { order.push_back(s == &e ? "event" : "?"); };
  char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  WAVEHDR h{};
  h.lpData = data;
  h.dwBytesRecorded = 8;
  // The OnBufferReady event runs first, and the 8 bytes are then passed to the sink.
  e.BufferReady(&h);
  EXPECT_EQ(order, std::vector<std::string>{"event"});
  EXPECT_EQ(sink.Bytes().size(), 8u);
}

// An element with its own format rule keeps its old format when it refuses one.
class Only16Bit : public TMMDSPComponent {
public:
  void SetWaveFormat(const WAVEFORMATEX* f) override {
    // A null format is let through to the base class. Any other format that is not 16-bit PCM is
    // refused before the base class sees it, so the stored format and the copies downstream stay
    // as they were.
    if (f && (!IsValidPcmFormat(f) || f->wBitsPerSample != 16)) throw EMMDSPError(msg::InvalidWaveFormat);
    TMMDSPComponent::SetWaveFormat(f);
  }
};

TEST(FormatPropagation, ARefusedFormatIsNeitherKeptNorPassedOn) {
  Only16Bit e;
  TMMDSPComponent after;
  after.SetInput(&e);
  WAVEFORMATEX good = Stereo16();
  e.SetWaveFormat(&good);
  WAVEFORMATEX bad = MakePcmFormat(8, 1, 8000);
  try {
    e.SetWaveFormat(&bad);
    FAIL() << "no error";
  } catch (const EMMDSPError& err) {
    EXPECT_STREQ(err.what(), "Invalid WaveFormat");
  }
  EXPECT_TRUE(SameWaveFormat(e.WaveFormat(), &good));
  EXPECT_TRUE(SameWaveFormat(after.WaveFormat(), &good));
}

TEST(FormatPropagation, StreamingHoldsTheFormatBackUntilLoaded) {
  TMMDSPComponent a, b;
  b.SetInput(&a);
  // Between BeginLoading and Loaded, a new format is stored but not passed downstream; Loaded
  // sends it on.
  a.BeginLoading();
  WAVEFORMATEX f = Stereo16();
  a.SetWaveFormat(&f);
  EXPECT_EQ(b.WaveFormat(), nullptr);
  a.Loaded();
  EXPECT_TRUE(SameWaveFormat(b.WaveFormat(), &f));
}

}  // namespace
}  // namespace kelvara
