/*
 * Keeps bands that are either owned or borrowed, links each band to the equalizer, and maps class
 * names to factories that create bands for copying and reading. Reading parses a whole blob into a
 * ParsedList first, and only then replaces the list, description and FFT length inside an
 * UpdateScope. Writing checks every entry before it writes a byte. Setters notify through
 * OnChange.
 */
#include "dsp/TMMEQFilterList.h"

#include <cstring>
#include <map>

#include "dsp/TMMEqualizer.h"

namespace kelvara {

namespace {

constexpr uint8_t kMagic[4] = {'E', 'Q', 'U', 0};
// Longer names are cut to this length on write.
constexpr size_t kMaxClassName = 63;

// A function-local static, built on first use with the base band class already registered.
std::map<std::string, TMMEQFilterFactory>& Registry() {
  static std::map<std::string, TMMEQFilterFactory> r = {
      {"TMMEQFilter", [] { return std::make_unique<TMMEQFilter>(); }}};
  return r;
}

TMMEQFilterFactory FindClass(const std::string& name) {
  auto& r = Registry();
  auto it = r.find(name);
  // An empty factory for an unknown name; callers test for it.
  return it == r.end() ? TMMEQFilterFactory() : it->second;
}

// What a blob holds, parsed completely before anything is changed.
struct ParsedList {
  bool owns = true;
  bool hasDescription = false;
  std::string description;
  int32_t fftLength = 0;
  std::vector<std::unique_ptr<TMMEQFilter>> bands;
};

// Throws on a bad magic, a negative length or count, or an unknown class, and ReadBand may throw
// from the stream. Only `p` is touched, so a failure changes nothing else.
ParsedList Parse(TMMStream& s) {
  ParsedList p;
  uint8_t magic[4];
  s.Read(magic, 4);
  if (std::memcmp(magic, kMagic, 4) != 0) throw EMMStreamError(msg::InvalidObjectStream);
  p.owns = s.ReadU8() != 0;
  const int32_t len = s.ReadI32();
  if (len < 0) throw EMMStreamError(msg::InvalidObjectStream);
  // A length of 0 leaves hasDescription false, so the equalizer keeps its description.
  if (len > 0) {
    p.description = s.ReadChars(size_t(len));
    p.hasDescription = true;
  }
  p.fftLength = s.ReadI32();
  const int16_t n = s.ReadI16();
  if (n < 0) throw EMMStreamError(msg::InvalidObjectStream);
  p.bands.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const std::string name = s.ReadChars(s.ReadU8());
    TMMEQFilterFactory make = FindClass(name);
    if (!make) throw EMMStreamError("Class <" + name + "> not registered");
    std::unique_ptr<TMMEQFilter> band = make();
    band->ReadBand(s);
    p.bands.push_back(std::move(band));
  }
  return p;
}

}  // namespace

void RegisterEQFilterClass(const std::string& name, TMMEQFilterFactory factory) {
  Registry()[name] = std::move(factory);
}

bool IsEQFilterClassRegistered(const std::string& name) { return Registry().count(name) != 0; }

// Begin update + the equalizer's Updating flag for a whole-list replacement; Finish
// clears both and lets the end of the update notify once. Leaving without Finish (an
// exception) restores both without a notice.
class TMMEQFilterList::UpdateScope {
public:
  explicit UpdateScope(TMMEQFilterList& l) : list_(l) {
    list_.BeginUpdate();
    if (list_.equalizer_) {
      // The earlier flag is kept so that nested replacements restore the outer state.
      wasUpdating_ = list_.equalizer_->Updating();
      list_.equalizer_->SetUpdating(true);
    }
  }
  void Finish() {
    done_ = true;
    if (list_.equalizer_) list_.equalizer_->SetUpdating(wasUpdating_);
    list_.EndUpdate();
  }
  ~UpdateScope() {
    if (done_) return;
    if (list_.equalizer_) list_.equalizer_->SetUpdating(wasUpdating_);
    // Decrements directly rather than calling EndUpdate, so a failed replacement sends no notice.
    --list_.updateCount_;
  }

private:
  TMMEQFilterList& list_;
  bool wasUpdating_ = false;
  bool done_ = false;
};

TMMEQFilterList::TMMEQFilterList(TMMEqualizer* equalizer) : equalizer_(equalizer) {}

TMMEQFilterList::~TMMEQFilterList() {
  // Cleared first, so deleting the entries sends no notice.
  OnChange = nullptr;
  ClearEntries();
}

void TMMEQFilterList::SetCapacity(int v) {
  // For example, with 3 bands, SetCapacity(2) throws.
  if (v < Count() || v > kMaxCount) throw EMMError("List capacity out of bounds (" + std::to_string(v) + ")");
  capacity_ = v;
  items_.reserve(size_t(v));
}

TMMEQFilter* TMMEQFilterList::Items(int i) const {
  if (i < 0 || i >= Count()) throw EMMError("List index out of bounds (" + std::to_string(i) + ")");
  return items_[size_t(i)].band;
}

int TMMEQFilterList::IndexOf(const TMMEQFilter* band) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].band == band) return int(i);
  return -1;
}

int TMMEQFilterList::Append(TMMEQFilter* band, bool owned) {
  if (Count() >= kMaxCount) {
    // An owned band is deleted before throwing, so it does not leak.
    if (owned) delete band;
    throw EMMError("List capacity out of bounds (" + std::to_string(kMaxCount + 1) + ")");
  }
  if (band && equalizer_) {
    TMMEqualizer* eq = equalizer_;
    band->OnChange = [eq](TMMEQFilter* b) { eq->BandChanged(b); };
  }
  items_.push_back({band, owned});
  // Capacity follows the vector's own capacity, capped at kMaxCount.
  if (Count() > capacity_) capacity_ = std::min<int>(int(items_.capacity()), kMaxCount);
  Notify();
  return Count() - 1;
}

int TMMEQFilterList::Add(TMMEQFilter* band) { return Append(band, ownsObjects_); }

int TMMEQFilterList::Add(std::unique_ptr<TMMEQFilter> band) { return Append(band.release(), true); }

void TMMEQFilterList::Delete(int i) {
  // Called only for its bounds check, which throws.
  Items(i);  // bounds
  Entry e = items_[size_t(i)];
  items_.erase(items_.begin() + i);
  // Owned bands are deleted; borrowed bands are unlinked from the equalizer.
  if (e.owned)
    delete e.band;
  else if (e.band)
    e.band->OnChange = nullptr;
  Notify();
}

void TMMEQFilterList::ClearEntries() {
  // The entries are moved out first, so the list is already empty while the bands are deleted.
  auto old = std::move(items_);
  items_.clear();
  for (Entry& e : old) {
    if (e.owned)
      delete e.band;
    else if (e.band)
      e.band->OnChange = nullptr;
  }
}

void TMMEQFilterList::Clear() {
  if (items_.empty()) return;
  ClearEntries();
  Notify();
}

void TMMEQFilterList::EndUpdate() {
  // The count never goes below 0, so an unmatched EndUpdate still notifies.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0) Notify();
}

void TMMEQFilterList::Notify() {
  if (OnChange) OnChange();
}

void TMMEQFilterList::Assign(const TMMEQFilterList* Source) {
  if (Source == this) return;
  UpdateScope scope(*this);
  ClearEntries();
  if (Source) {
    for (int i = 0; i < Source->Count(); ++i) {
      const TMMEQFilter* src = Source->Items(i);
      // The copy uses the source band's class when that class is registered, and otherwise a plain
      // TMMEQFilter. Added through unique_ptr, every copy is owned.
      TMMEQFilterFactory make = src ? FindClass(src->ClassName()) : TMMEQFilterFactory();
      std::unique_ptr<TMMEQFilter> band = make ? make() : std::make_unique<TMMEQFilter>();
      band->Assign(src);
      Add(std::move(band));
    }
  }
  scope.Finish();
}

void TMMEQFilterList::ReadBandList(TMMStream& s) {
  const size_t start = s.Position();
  ParsedList p;
  try {
    p = Parse(s);
  } catch (...) {
    // The stream position is restored, so the caller sees the stream as it was before the read.
    s.SetPosition(start);
    throw;
  }
  UpdateScope scope(*this);
  ClearEntries();
  // The flag comes from the blob, but the bands added below are owned whatever it says.
  ownsObjects_ = p.owns;
  if (equalizer_) {
    if (p.hasDescription) equalizer_->SetDescription(p.description);
    equalizer_->SetFFTLength(p.fftLength);
  }
  // The capacity grows only as far as the parsed count needs.
  if (capacity_ < int(p.bands.size())) SetCapacity(int(p.bands.size()));
  for (auto& band : p.bands) Add(std::move(band));
  scope.Finish();
}

void TMMEQFilterList::WriteBandList(TMMStream& s) const {
  // Check every entry first, so that a refused list writes nothing.
  for (const Entry& e : items_) {
    if (!e.band) throw EMMStreamError(msg::NilSourceClass);
    if (!IsEQFilterClassRegistered(e.band->ClassName()))
      throw EMMStreamError("Source Class <" + e.band->ClassName() + "> not registered");
  }
  // Without an equalizer, this writes "Untitled" and an FFT length of 256.
  const std::string description = equalizer_ ? equalizer_->Description() : std::string("Untitled");
  s.Write(kMagic, 4);
  s.WriteU8(ownsObjects_ ? 1 : 0);
  s.WriteI32(int32_t(description.size()));
  s.WriteChars(description);
  s.WriteI32(equalizer_ ? equalizer_->FFTLength() : 256);
  // kMaxCount keeps the count within int16.
  s.WriteI16(int16_t(items_.size()));
  for (const Entry& e : items_) {
    std::string name = e.band->ClassName();
    if (name.size() > kMaxClassName) name.resize(kMaxClassName);
    s.WriteU8(uint8_t(name.size()));
    s.WriteChars(name);
    e.band->WriteBand(s);
  }
}

std::vector<uint8_t> TMMEQFilterList::ObjectContainer() const {
  TMMStream s;
  WriteBandList(s);
  return s.Bytes();
}

void TMMEQFilterList::SetObjectContainer(const std::vector<uint8_t>& bytes) {
  TMMStream s(bytes);
  ReadBandList(s);
}

}  // namespace kelvara
