/*
 * Supplies the base file element's format queries, each reading the current wave format and
 * answering 0 when there is none, and the case-insensitive extension test behind CanLoad.
 */
#include "files/TMMCustomFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kelvara {

int TMMCustomFile::BlockAlign() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? f->nBlockAlign : 0;
}

int TMMCustomFile::GetSampleRate() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? static_cast<int>(f->nSamplesPerSec) : 0;
}

int TMMCustomFile::GetChannels() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? f->nChannels : 0;
}

bool TMMCustomFile::ExtensionMatches(const std::string& fileName, const std::string& extensions) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  if (ext.empty()) return true;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // A substring search on lowered text, so ".WAV" matches "*.wav", and a shorter extension such as
  // ".wa" matches it too.
  return lower(extensions).find(lower(ext)) != std::string::npos;
}

}  // namespace kelvara
