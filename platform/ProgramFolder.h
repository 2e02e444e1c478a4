#pragma once
// The program folder: the folder of the running executable, where the program keeps
// its data files and the libraries it loads at run time.

#include <string>

namespace kelvara::platform {

// The folder of /proc/self/exe, without a trailing "/". Any thread.
std::string ProgramFolder();

// A stored path as written on Windows ("skins\mxskin56.skn") with "/" separators.
std::string NativePath(std::string path);

}  // namespace kelvara::platform
