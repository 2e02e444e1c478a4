#pragma once
// A settings or data file (INI file, preset list) that could not be written. The text
// names the file as the user sees it in the error report; the file stays as it was.

#include <stdexcept>
#include <string>

namespace kelvara {

class ESettingsWriteError : public std::runtime_error {
public:
  explicit ESettingsWriteError(const std::string& fileName)
      : std::runtime_error("Unable to write to " + fileName), fileName_(fileName) {}
  const std::string& FileName() const { return fileName_; }

private:
  std::string fileName_;
};

}  // namespace kelvara
