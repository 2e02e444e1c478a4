/*
 * Checks how the equalizer's band list writes its byte image through ObjectContainer and replaces
 * its contents from one through SetObjectContainer. It also checks how the list copies another
 * list and how BeginUpdate and EndUpdate batch change notifications. Every test wraps a
 * TMMEqualizer in Eq, whose OnChange handler counts reports, so a count shows how often the list
 * told its owner about a change. A successful read replaces the description, FFTLength and every
 * band with one notification. A failed read throws EMMStreamError and leaves the bands, settings,
 * notification count and update nesting as they were. Band classes are stored by name, so only
 * registered classes can be written and read back.
 */
#include "dsp/TMMEQFilterList.h"

#include <gtest/gtest.h>

#include "dsp/TMMEqualizer.h"

namespace kelvara {
namespace {

// The example of the stored form: one enabled band 20 .. 25 Hz at 0 dB, description
// "Untitled", FFTLength 2048.
const std::vector<uint8_t> kExample = {0x45, 0x51, 0x55, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x55, 0x6E, 0x74,
                                       0x69, 0x74, 0x6C, 0x65, 0x64, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x0B,
                                       0x54, 0x4D, 0x4D, 0x45, 0x51, 0x46, 0x69, 0x6C, 0x74, 0x65, 0x72, 0x01,
                                       0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0xC8, 0x41, 0x00, 0x00, 0x00, 0x00};

struct Eq {
  TMMEqualizer eq;
  int changes = 0;
  Eq() {
    // The lambda captures this, so an Eq must stay where it was built: a copy's handler would
    // still count into the original.
    eq.OnChange = [this](TMMDSPComponent*) { ++changes; };
  }
};

TEST(TMMEQFilterList, WritesTheDocumentedByteImage) {
  Eq e;
  e.eq.SetFFTLength(2048);
  // Add takes a raw pointer and the list frees it when it owns its objects; the last test turns
  // that off with SetOwnsObjects(false).
  e.eq.Filters().Add(new TMMEQFilter(20, 25, 0));
  EXPECT_EQ(e.eq.Filters().ObjectContainer(), kExample);
}

TEST(TMMEQFilterList, ReadsTheDocumentedByteImageWithOneNotification) {
  Eq e;
  e.eq.SetDescription("Old");
  e.eq.Filters().Add(new TMMEQFilter(1, 2, 3));
  e.eq.Filters().Add(new TMMEQFilter(4, 5, 6));
  // Zeroing after setup leaves only the read counted: it drops two bands and adds one, yet must
  // report exactly once.
  e.changes = 0;
  e.eq.Filters().SetObjectContainer(kExample);
  EXPECT_EQ(e.changes, 1);
  EXPECT_EQ(e.eq.Description(), "Untitled");
  EXPECT_EQ(e.eq.FFTLength(), 2048);
  ASSERT_EQ(e.eq.Filters().Count(), 1);
  const TMMEQFilter* b = e.eq.Filters()[0];
  EXPECT_EQ(b->F1(), 20.0f);
  EXPECT_EQ(b->F2(), 25.0f);
  EXPECT_EQ(b->Gain(), 0.0f);
  EXPECT_TRUE(b->Enabled());
  // After the read, Updating and UpdateCount must both be back to rest, so the read's own update
  // bracket is balanced.
  EXPECT_FALSE(e.eq.Updating());
  EXPECT_EQ(e.eq.Filters().UpdateCount(), 0);
}

TEST(TMMEQFilterList, RoundTripKeepsEveryBandDescriptionAndLength) {
  Eq a;
  a.eq.SetDescription("Rock \xC3\xA9");
  a.eq.SetFFTLength(1024);
  for (int i = 0; i < 31; ++i) {
    // Gains run from -3.25 (i % 7 == 0) to 2.75 in quarter steps, and i % 3 == 0 disables bands 0,
    // 3, 6 and so on, so both states and fractional values round-trip.
    auto* b = new TMMEQFilter(20.0f * float(i + 1), 20.0f * float(i + 2), float(i % 7) - 3.25f);
    b->SetEnabled(i % 3 != 0);
    a.eq.Filters().Add(b);
  }
  const auto bytes = a.eq.Filters().ObjectContainer();
  Eq b;
  b.eq.Filters().SetObjectContainer(bytes);
  EXPECT_EQ(b.eq.Description(), "Rock \xC3\xA9");
  EXPECT_EQ(b.eq.FFTLength(), 1024);
  ASSERT_EQ(b.eq.Filters().Count(), 31);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(b.eq.Filters()[i]->F1(), a.eq.Filters()[i]->F1());
    EXPECT_EQ(b.eq.Filters()[i]->F2(), a.eq.Filters()[i]->F2());
    EXPECT_EQ(b.eq.Filters()[i]->Gain(), a.eq.Filters()[i]->Gain());
    EXPECT_EQ(b.eq.Filters()[i]->Enabled(), a.eq.Filters()[i]->Enabled());
  }
  // Writing the read list again must give the same bytes, so reading loses nothing that writing
  // stores.
  EXPECT_EQ(b.eq.Filters().ObjectContainer(), bytes);
}

TEST(TMMEQFilterList, ABlobWithoutDescriptionKeepsTheCurrentOne) {
  Eq e;
  e.eq.SetDescription("Mine");
  std::vector<uint8_t> blob = {'E', 'Q', 'U', 0, 1, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0, 0};
  // Only what the blob carries is replaced: the description stays "Mine" while FFTLength takes 512
  // and the bands are cleared.
  e.eq.Filters().SetObjectContainer(blob);
  EXPECT_EQ(e.eq.Description(), "Mine");
  EXPECT_EQ(e.eq.FFTLength(), 512);
  EXPECT_EQ(e.eq.Filters().Count(), 0);
}

// Bad blobs raise a stream error and leave everything as it was.
TEST(TMMEQFilterList, BadBlobsFailAndLeaveTheListAsItWas) {
  std::vector<uint8_t> unknownClass = kExample;
  unknownClass[24] = 'X';  // "XMMEQFilter"
  // Dropping the last three bytes leaves the final band's data short.
  std::vector<uint8_t> truncated(kExample.begin(), kExample.end() - 3);
  std::vector<uint8_t> hugeDescription = kExample;
  hugeDescription[8] = 0x7f;
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    const char* message;
  } cases[] = {
      {"OBJ magic", {'O', 'B', 'J', '0', 1, 0, 0, 0, 0}, "Invalid Object stream"},
      {"unknown class", unknownClass, "Class <XMMEQFilter> not registered"},
      {"truncated band", truncated, "Stream read error"},
      {"description past the end", hugeDescription, "Stream read error"},
      {"empty", {}, "Stream read error"},
  };
  // Each case starts fresh with description "Keep", the default FFTLength of 256 and one band of
  // gain 3, so the checks after the call prove a failed read changed nothing.
  for (const Case& c : cases) {
    Eq e;
    e.eq.SetDescription("Keep");
    e.eq.Filters().Add(new TMMEQFilter(1, 2, 3));
    e.changes = 0;
    try {
      e.eq.Filters().SetObjectContainer(c.blob);
      // Reached only when no exception is thrown; an exception of any type other than
      // EMMStreamError is not caught and fails the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EMMStreamError& err) {
      EXPECT_STREQ(err.what(), c.message) << c.name;
    }
    EXPECT_EQ(e.eq.Description(), "Keep") << c.name;
    EXPECT_EQ(e.eq.FFTLength(), 256) << c.name;
    ASSERT_EQ(e.eq.Filters().Count(), 1) << c.name;
    EXPECT_EQ(e.eq.Filters()[0]->Gain(), 3.0f) << c.name;
    EXPECT_EQ(e.changes, 0) << c.name;
    EXPECT_FALSE(e.eq.Updating()) << c.name;
    EXPECT_EQ(e.eq.Filters().UpdateCount(), 0) << c.name;
  }
}

class Unregistered : public TMMEQFilter {
public:
  std::string ClassName() const override { return "TMMUnknownBand"; }
};

TEST(TMMEQFilterList, WritingANilOrUnregisteredBandFails) {
  Eq e;
  // A null entry is stored as is; writing must then throw "Nil Source Class!".
  e.eq.Filters().Add(static_cast<TMMEQFilter*>(nullptr));
  try {
    e.eq.Filters().ObjectContainer();
    ADD_FAILURE();
  } catch (const EMMStreamError& err) {
    EXPECT_STREQ(err.what(), "Nil Source Class!");
  }
  Eq f;
  f.eq.Filters().Add(new Unregistered);
  try {
    f.eq.Filters().ObjectContainer();
    ADD_FAILURE();
  } catch (const EMMStreamError& err) {
    EXPECT_STREQ(err.what(), "Source Class <TMMUnknownBand> not registered");
  }
}

class Tagged : public TMMEQFilter {
public:
  std::string ClassName() const override { return "TMMTaggedBand"; }
};

TEST(TMMEQFilterList, RegisteredBandClassesAreStoredAndReadByName) {
  // The factory registered under the name lets a read create a Tagged rather than a plain band,
  // which the dynamic_cast confirms.
  RegisterEQFilterClass("TMMTaggedBand", [] { return std::make_unique<Tagged>(); });
  Eq e;
  e.eq.Filters().Add(new Tagged);
  Eq r;
  r.eq.Filters().SetObjectContainer(e.eq.Filters().ObjectContainer());
  ASSERT_EQ(r.eq.Filters().Count(), 1);
  EXPECT_EQ(r.eq.Filters()[0]->ClassName(), "TMMTaggedBand");
  EXPECT_NE(dynamic_cast<Tagged*>(r.eq.Filters()[0]), nullptr);
}

TEST(TMMEQFilterList, AssignCopiesEveryBandWithOneNotification) {
  TMMEQFilterList src;
  src.Add(new TMMEQFilter(100, 200, 1));
  src.Add(new TMMEQFilter(200, 400, -2));
  src[1]->SetEnabled(false);
  Eq e;
  e.eq.Filters().Add(new TMMEQFilter(1, 2, 3));
  e.changes = 0;
  // SetFilters copies each band into new objects that report to this equalizer, with one
  // notification for the whole copy; nullptr empties the list.
  e.eq.SetFilters(&src);
  EXPECT_EQ(e.changes, 1);
  ASSERT_EQ(e.eq.Filters().Count(), 2);
  EXPECT_NE(e.eq.Filters()[0], src[0]);
  EXPECT_EQ(e.eq.Filters()[1]->F2(), 400.0f);
  EXPECT_FALSE(e.eq.Filters()[1]->Enabled());
  // the copies report to this equalizer
  e.changes = 0;
  e.eq.Filters()[0]->SetValue(2, 5);
  EXPECT_EQ(e.changes, 1);
  e.eq.SetFilters(nullptr);
  EXPECT_EQ(e.eq.Filters().Count(), 0);
}

// With nested BeginUpdate calls, only the outermost EndUpdate sends the held notification. Delete
// outside an update reports at once, and an index past Count throws EMMError.
TEST(TMMEQFilterList, NotificationsWaitForTheOutermostEndUpdate) {
  Eq e;
  auto& l = e.eq.Filters();
  l.BeginUpdate();
  l.BeginUpdate();
  l.Add(new TMMEQFilter(1, 2, 3));
  l.Add(new TMMEQFilter(1, 2, 3));
  l.EndUpdate();
  EXPECT_EQ(e.changes, 0);
  l.EndUpdate();
  EXPECT_EQ(e.changes, 1);
  l.Delete(0);
  EXPECT_EQ(e.changes, 2);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_THROW(l.Items(5), EMMError);
}

TEST(TMMEQFilterList, BandsAddedWithoutOwnershipAreNotFreedByTheList) {
  TMMEQFilter kept(1, 2, 3);
  {
    TMMEQFilterList l;
    l.SetOwnsObjects(false);
    // kept lives on the stack, so the list's destructor must leave it alone once ownership is off.
    l.Add(&kept);
  }
  EXPECT_EQ(kept.F2(), 2.0f);  // still alive (ASan would catch a free)
}

}  // namespace
}  // namespace kelvara
