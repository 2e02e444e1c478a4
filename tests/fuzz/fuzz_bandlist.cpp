// Fuzz target: the equalizer's band-list stream. A mutated blob is read into a list
// that already holds bands, once into an equalizer's own list and once into a list
// of its own. Reading is all or nothing: a blob that fails leaves the stream position,
// the bands, the description and the FFT length as they were and sends no notice; one
// that reads sends the equalizer one notice, holds exactly the bands of the blob and
// writes a form that reads back to the same bytes.
//
// An input is a flag byte (bit 0: a bare list, not the equalizer's), the count of
// bytes before the blob in the stream, those bytes, then the blob.
// Findings: crashes, sanitizer reports, an exception other than the stream error, a
// partial read, a wrong notice count, a round trip that differs.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dsp/TMMEQFilterList.h"
#include "dsp/TMMEqualizer.h"

namespace {

using namespace kelvara;
using namespace kelvara::fuzz;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Values compare as numbers (-0 equals 0, as the band itself compares them), and a
// NaN equals a NaN.
bool Same(uint32_t a, uint32_t b) {
  float x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y || (x != x && y != y);
}

struct Band {
  bool enabled;
  uint32_t f1, f2, gain;
  bool operator==(const Band& o) const {
    return enabled == o.enabled && Same(f1, o.f1) && Same(f2, o.f2) && Same(gain, o.gain);
  }
};

std::vector<Band> BandsOf(const TMMEQFilterList& l) {
  std::vector<Band> out;
  for (int i = 0; i < l.Count(); ++i) {
    const TMMEQFilter* b = l[i];
    out.push_back({b->Enabled(), Bits(b->F1()), Bits(b->F2()), Bits(b->Gain())});
  }
  return out;
}

// The bands a blob that read well holds, taken from its bytes by hand.
std::vector<Band> BandsIn(const std::vector<uint8_t>& s, size_t at) {
  std::vector<Band> out;
  at += 5;
  const uint32_t len = Le32(&s[at]);
  at += 4 + len + 4;
  const int n = int16_t(s[at] | s[at + 1] << 8);
  at += 2;
  for (int i = 0; i < n; ++i) {
    at += 1 + s[at];
    out.push_back({s[at] != 0, Le32(&s[at + 1]), Le32(&s[at + 5]), Le32(&s[at + 9])});
    at += 13;
  }
  return out;
}

struct State {
  std::vector<uint8_t> form;
  std::string description;
  int fftLength;
  bool operator==(const State&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint8_t flags = r.U8();
  const std::string lead = r.Bytes(r.U8() % 16);
  std::vector<uint8_t> bytes(lead.begin(), lead.end());
  bytes.insert(bytes.end(), r.Rest(), r.Rest() + r.RestSize());

  const bool bare = flags & 1;
  TMMEqualizer eq;
  TMMEQFilterList own;
  TMMEQFilterList& list = bare ? own : eq.Filters();
  int notices = 0;
  if (bare) own.OnChange = [&] { ++notices; };
  else eq.OnChange = [&](TMMDSPComponent*) { ++notices; };
  eq.SetDescription("Before");
  eq.SetFFTLength(1024);
  list.Add(new TMMEQFilter(100, 200, 3));
  list.Add(new TMMEQFilter(200, 400, -6));
  notices = 0;
  auto state = [&] { return State{list.ObjectContainer(), eq.Description(), eq.FFTLength()}; };
  const State before = state();

  TMMStream s(bytes);
  s.SetPosition(lead.size());
  bool read = false;
  try {
    list.ReadBandList(s);
    read = true;
  } catch (const EMMStreamError&) {
  }
  if (eq.Updating() || list.UpdateCount() != 0) Fail("the update was not ended");
  if (!read) {
    if (s.Position() != lead.size()) Fail("a failed read moved the stream");
    if (!(state() == before)) Fail("a failed read changed the list");
    if (notices != 0) Fail("a failed read sent a notice");
    return 0;
  }
  // The equalizer hears of the whole replacement once; a bare list tells of every band
  // it takes and of the end of the update.
  if (bare ? notices < 1 : notices != 1) Fail("a read sent other than one notice");
  if (s.Position() <= lead.size() || s.Position() > bytes.size()) Fail("the read's end position");
  if (list.OwnsObjects() != (bytes[lead.size() + 4] != 0)) Fail("the owns-objects flag");
  if (!(BandsOf(list) == BandsIn(bytes, lead.size()))) Fail("the bands read are not the blob's");
  const int32_t len = int32_t(Le32(&bytes[lead.size() + 5]));
  if (!bare && len > 0 && eq.Description() != std::string(bytes.begin() + lead.size() + 9, bytes.begin() + lead.size() + 9 + len))
    Fail("the description read is not the blob's");
  if (!bare && len == 0 && eq.Description() != "Before") Fail("an empty description replaced the old one");

  // The form written reads back to the same bytes, into either kind of list.
  const std::vector<uint8_t> form = list.ObjectContainer();
  TMMEqualizer eq2;
  eq2.Filters().SetObjectContainer(form);
  TMMEQFilterList bare2;
  bare2.SetObjectContainer(form);
  if (!(BandsOf(eq2.Filters()) == BandsOf(list)) || !(BandsOf(bare2) == BandsOf(list))) Fail("round trip of the bands");
  if (!bare && eq2.Filters().ObjectContainer() != form) Fail("round trip of the form");
  if (bare && bare2.ObjectContainer() != form) Fail("round trip of the bare list's form");
  return 0;
}
