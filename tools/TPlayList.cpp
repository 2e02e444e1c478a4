#include "tools/TPlayList.h"

#include <algorithm>
#include <filesystem>

#include "app/TMainChain.h"
#include "core/MMUtils.h"
#include "platform/Dispatcher.h"

namespace kelvara {

namespace {

constexpr uint32_t kPortClosed = 0x0400;

}  // namespace

TPlayList::TPlayList(TMainChain& chain) : chain_(chain) {
  WaveMixer.SetPortInput(0, &AudioFile1);
  WaveMixer.SetPortInput(1, &AudioFile2);
  WaveMixer.SetTimeFormat(tfMillisecond);
  WaveMixer.SetEndTime(kNoEndMs);
  notices_ = std::make_unique<platform::THiddenWindow>([this](uint32_t msg, uintptr_t port, intptr_t round) {
    if (msg == kPortClosed) PortClosed(int(port), uint64_t(round));
  });
  // On the output's thread, inside the mixer's lock: only the notice is posted.
  WaveMixer.OnClosePort = [this](TMMWaveMixer*, int port) {
    notices_->Post(kPortClosed, uintptr_t(port), intptr_t(round_.load()));
  };
}

TPlayList::~TPlayList() {
  // The output must not pull a mixer that goes.
  if (chain_.MMRingBuffer1.Input() == &WaveMixer) chain_.CloseDevices();
  WaveMixer.OnClosePort = nullptr;
  notices_.reset();
}

void TPlayList::SetCrossOverItem(int item) {
  if (item >= 0 && item < int(std::size(kCrossOvers))) crossOver_ = kCrossOvers[item];
}

std::vector<std::string> TPlayList::Add(const std::vector<std::string>& files) {
  std::vector<std::string> refused;
  for (const std::string& file : files) {
    int64_t length = 0;
    try {
      TempFile.SetFileName(file);
      length = TempFile.Duration();
    } catch (const std::exception& e) {
      refused.push_back(std::string(e.what()) + ": " + std::filesystem::path(file).filename().string());
      continue;
    }
    TempFile.SetFileName("");
    TPlayListEntry entry{file, 0, length};
    if (!entries_.empty()) {
      const TPlayListEntry& last = entries_.back();
      entry.StartTime = std::max<int64_t>(last.StartTime + last.Length - crossOver_, 0);
    }
    entries_.push_back(entry);
  }
  return refused;
}

void TPlayList::Schedule(int port) {
  const TPlayListEntry& e = entries_[size_t(nextIndex_)];
  TMMAudioFile& source = SourceOf(port);
  try {
    source.SetFileName(e.FileName);
  } catch (...) {
    // Gone or changed since it was added: the port plays nothing for it.
    source.SetFileName("");
  }
  WaveMixer.SetPortStart(port, e.StartTime);
  endTime_ = WaveMixer.GetPortStart(port) + source.Duration();
  ++nextIndex_;
}

void TPlayList::Start() {
  // The output stops first: the sources are loaded with their ports closed. The
  // notices of that close belong to the round that ends here. (The wiring below
  // closes the devices too; they are closed by then.)
  chain_.CloseDevices();
  ++round_;
  nextIndex_ = 0;
  for (int port = 0; port < 2 && nextIndex_ < int(entries_.size()); ++port) Schedule(port);
  playingIndex_ = 0;
  // The end comes with the last entry's scheduling: an end left from an earlier round
  // would cut a list that has grown since.
  WaveMixer.SetEndTime(kNoEndMs);
  chain_.WirePlayListChain(WaveMixer);
  if (OnChanged) OnChanged();
  chain_.MMWaveOut1.Start();
}

void TPlayList::Stop() {
  try {
    chain_.MMWaveOut1.Stop();
  } catch (...) {
  }
}

void TPlayList::Clear() {
  entries_.clear();
  // The ports close before their sources are emptied, so the output's thread does not
  // pull a source while it changes; the notices of that close end the round.
  WaveMixer.SetPortFinished(0, true);
  WaveMixer.SetPortFinished(1, true);
  ++round_;
  AudioFile1.SetFileName("");
  AudioFile2.SetFileName("");
  WaveMixer.ResetMixer();
  WaveMixer.SetPortStart(0, 0);
  WaveMixer.SetPortStart(1, 0);
  endTime_ = 0;
  nextIndex_ = 0;
  playingIndex_ = 0;
  WaveMixer.SetEndTime(kNoEndMs);
  if (OnChanged) OnChanged();
}

void TPlayList::PortClosed(int port, uint64_t round) {
  if (round != round_.load() || port < 0 || port > 1) return;
  if (nextIndex_ < int(entries_.size())) {
    Schedule(port);
    WaveMixer.SetPortFinished(port, false);
  } else {
    // The mix ends with the last file.
    WaveMixer.SetEndTime(endTime_);
  }
  ++playingIndex_;
  if (OnChanged) OnChanged();
}

bool TPlayList::Playing() const {
  return chain_.MMRingBuffer1.Input() == &WaveMixer && chain_.MMWaveOut1.IsStarted();
}

int64_t TPlayList::PositionMs() const {
  TMMWaveOut& out = chain_.MMWaveOut1;
  const int64_t p = out.Position();
  const WAVEFORMATEX* f = out.WaveFormat();
  switch (out.TimeFormat()) {
    case tfMillisecond: return p;
    case tfSample: return f ? SamplesToMs(f, p) : 0;
    default: return f ? BytesToMs(f, p) : 0;
  }
}

}  // namespace kelvara
