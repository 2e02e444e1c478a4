#pragma once
// The file tools write a new file under a hidden name beside its target and give it
// the target's name only when it is complete, so a run that fails or is cut short
// never leaves a shorter file that passes for the whole one, and an earlier file of
// that name stays as it was until then.
//
// Any thread.

#include <string>

namespace kelvara {

// ".<stem>.kelvara-<pid>.part<extension>" in the target's folder; the extension stays,
// as writers choose their container by it.
std::string PartFileName(const std::string& target);

// Whether two names lead to the same file (through links too). False when either does
// not exist.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace kelvara
