#pragma once
// The file tools write a new file under a hidden name beside its target and give it
// the target's name only when it is complete, so a run that fails or is cut short
// never leaves a shorter file that passes for the whole one, and an earlier file of
// that name stays as it was until then.
//
// Any thread, one at a time.

#include <string>

namespace kelvara {

// ".<stem>.kelvara-<pid>.part<extension>" in the target's folder; the extension stays,
// as writers choose their container by it.
std::string PartFileName(const std::string& target);

// Whether two names lead to the same file (through links too). False when either does
// not exist.
bool SameFile(const std::string& a, const std::string& b);

// One file being made: its part name while it is written, its target afterwards. A
// part still there when the object goes is removed.
class TPartFile {
public:
  TPartFile() = default;
  ~TPartFile() { Drop(); }
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  // Names the part beside target (a stale file of that name is removed) and returns it.
  const std::string& Begin(const std::string& target);
  // The part's name while one is being written; empty otherwise.
  const std::string& Path() const { return part_; }
  // The target of the last Begin.
  const std::string& Target() const { return target_; }
  // Gives the part the target's name, replacing a file there. On failure the part is
  // removed and the system's reason is returned in reason.
  bool Commit(std::string& reason);
  // Removes the part, if there is one.
  void Drop();

private:
  std::string target_, part_;
};

}  // namespace kelvara
