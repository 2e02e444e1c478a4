#pragma once
// The ordered band list of an equalizer, with its binary form (`ObjectContainer`):
//
//   off  size  content
//   0    4     'E' 'Q' 'U' 00
//   4    1     OwnsObjects flag (1)
//   5    4     L: int32, description length in bytes
//   9    L     description, no terminator
//   9+L  4     int32: FFTLength of the equalizer
//   13+L 2     n: int16, number of bands
//   15+L ...   n records: class-name length c (1 byte, name cut to 63), c bytes of the
//              name ("TMMEQFilter"), then the band's own data (TMMEQFilter::WriteBand)
//
// Bands are looked up by class name in a registry that knows TMMEQFilter from the
// start. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/TMMEQFilter.h"
#include "dsp/TMMStream.h"

namespace kelvara {

class TMMEqualizer;

namespace msg {
inline constexpr const char* InvalidObjectStream = "Invalid Object stream";
inline constexpr const char* NilSourceClass = "Nil Source Class!";
}  // namespace msg

using TMMEQFilterFactory = std::function<std::unique_ptr<TMMEQFilter>()>;
// Registers (or replaces) the factory of a band class under its stored name.
void RegisterEQFilterClass(const std::string& name, TMMEQFilterFactory factory);
bool IsEQFilterClassRegistered(const std::string& name);

class TMMEQFilterList {
public:
  static constexpr int kMaxCount = 32767;  // Count and Capacity are 16-bit

  explicit TMMEQFilterList(TMMEqualizer* equalizer = nullptr);
  ~TMMEQFilterList();
  TMMEQFilterList(const TMMEQFilterList&) = delete;
  TMMEQFilterList& operator=(const TMMEQFilterList&) = delete;

  TMMEqualizer* Equalizer() const { return equalizer_; }
  int Count() const { return int(items_.size()); }
  int Capacity() const { return capacity_; }
  void SetCapacity(int v);
  TMMEQFilter* Items(int i) const;
  TMMEQFilter* operator[](int i) const { return Items(i); }
  int IndexOf(const TMMEQFilter* band) const;

  // Whether Add hands the band's ownership to the list; bands the list creates itself
  // (Assign, ReadBandList) are always its own.
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool v) { ownsObjects_ = v; }

  // Appends (null entries are allowed, as in any object list), links the band's
  // OnChange to the equalizer's band handler, notifies. Returns the index.
  int Add(TMMEQFilter* band);
  int Add(std::unique_ptr<TMMEQFilter> band);
  void Delete(int i);
  void Clear();

  void BeginUpdate() { ++updateCount_; }
  // The outermost EndUpdate notifies.
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // A copy of every band of the source (null: an empty list), one notification.
  void Assign(const TMMEQFilterList* Source);

  // The binary property. Reading is all or nothing: a blob that fails to parse raises
  // EMMStreamError and leaves the list, the description and the FFT length as they
  // were; a good one replaces them with one notification.
  void ReadBandList(TMMStream& s);
  void WriteBandList(TMMStream& s) const;
  std::vector<uint8_t> ObjectContainer() const;
  void SetObjectContainer(const std::vector<uint8_t>& bytes);

  // Fired when the list changes or the outermost update ends.
  std::function<void()> OnChange;

private:
  struct Entry {
    TMMEQFilter* band;
    bool owned;
  };
  class UpdateScope;
  int Append(TMMEQFilter* band, bool owned);
  void ClearEntries();
  void Notify();

  TMMEqualizer* equalizer_;
  std::vector<Entry> items_;
  int capacity_ = 0;
  bool ownsObjects_ = true;
  int updateCount_ = 0;
};

}  // namespace kelvara
