#pragma once
// Loading the outside libraries the program uses at run time (plug-ins, codec
// bindings): LoadLibrary / GetProcAddress / FreeLibrary over dlopen and dlsym.
//
// A Windows library name "NAME.DLL" stands for the shared object "name.so" (the
// name in lower case, ".dll" replaced by ".so"). A bare name is looked up in the
// program folder first, then in the folders added with AddLibrarySearchFolder, then
// on the system library path. A name with a folder part is taken as that path
// (backslashes read as "/"), relative names from the current folder. Loading the
// same library twice gives the same instance; it stays until every load is freed.

#include <string>

namespace kelvara::platform {

using TLibHandle = void*;

// Null when the library cannot be found or loaded; LastLibraryError then tells why.
// Any thread.
TLibHandle LoadLibrary(const std::string& name);
// Null when the library does not export the name. Any thread.
void* GetProcAddress(TLibHandle lib, const char* name);
// Any thread; never from inside the library being freed.
bool FreeLibrary(TLibHandle lib);
// The last failure of LoadLibrary in this thread ("" when none).
std::string LastLibraryError();

// "dsp_enh.dll" -> "dsp_enh.so"; other names are returned as they are, backslashes
// as "/".
std::string SharedObjectName(const std::string& name);
// The file LoadLibrary would load, or "" when none of the folders holds it (the
// system path is then left to the loader).
std::string FindLibraryFile(const std::string& name);

// An extra folder searched after the program folder (tests point it at the build's
// program folder). Any thread.
void AddLibrarySearchFolder(const std::string& folder);

}  // namespace kelvara::platform
