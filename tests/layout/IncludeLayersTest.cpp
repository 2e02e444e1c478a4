// The folders form layers: a folder includes its own headers and those of the folders
// below it, never one above, and the engine never includes Qt. These tests read every
// source file of the tree and name each include that crosses a layer the wrong way.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KELVARA_SOURCE_DIR;

struct Include {
  std::string file;  // relative to the tree, e.g. "core/TMMTrigger.cpp"
  int line;
  std::string target;  // what is between the quotes or the angle brackets
  bool angled;
};

bool IsSource(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".cpp" || e == ".h";
}

// Every include of every source file under the folder.
std::vector<Include> IncludesOf(const std::string& folder) {
  std::vector<Include> all;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
    if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
    std::ifstream in(entry.path());
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      size_t at = text.find_first_not_of(" \t");
      if (at == std::string::npos || text.compare(at, 1, "#") != 0) continue;
      at = text.find_first_not_of(" \t", at + 1);
      if (at == std::string::npos || text.compare(at, 7, "include") != 0) continue;
      at = text.find_first_of("\"<", at + 7);
      if (at == std::string::npos) continue;
      const char close = text[at] == '"' ? '"' : '>';
      const size_t end = text.find(close, at + 1);
      if (end == std::string::npos) continue;
      all.push_back({fs::relative(entry.path(), kRoot).generic_string(), line, text.substr(at + 1, end - at - 1),
                     close == '>'});
    }
  }
  return all;
}

// The folder a project include names ("core/MMSystem.h" -> "core"); empty for an
// include of a system header or of a header beside the including file.
std::string LayerOf(const Include& inc) {
  if (inc.angled) return {};
  const size_t slash = inc.target.find('/');
  if (slash == std::string::npos) return {};
  const std::string top = inc.target.substr(0, slash);
  return fs::is_directory(kRoot / top) ? top : std::string{};
}

bool IsQt(const Include& inc) { return inc.angled && !inc.target.empty() && inc.target[0] == 'Q'; }

std::string Where(const Include& inc) { return inc.file + ":" + std::to_string(inc.line) + ": " + inc.target; }

TEST(IncludeLayers, EachFolderIncludesOnlyItselfAndTheFoldersBelow) {
  const std::map<std::string, std::set<std::string>> allowed = {
      {"platform", {"platform"}},
      {"core", {"core", "platform"}},
      {"dsp", {"dsp", "core", "platform"}},
      {"files", {"files", "core", "platform", "extlibs"}},
      {"widgets", {"widgets", "dsp", "core", "platform"}},
      {"app", {"app", "widgets", "files", "dsp", "core", "platform"}},
      {"tools", {"tools", "app", "widgets", "files", "dsp", "core", "platform"}},
      {"cli", {"cli", "app", "files", "dsp", "core", "platform"}},
      // The libraries loaded at run time link the engine code they share with it.
      {"extlibs", {"extlibs", "files", "dsp", "core", "platform"}},
  };
  std::vector<std::string> wrong;
  for (const auto& [folder, may] : allowed)
    for (const Include& inc : IncludesOf(folder)) {
      const std::string layer = LayerOf(inc);
      // The program's start registers the tool windows; nothing else in app/ knows them.
      if (inc.file == "app/main.cpp" && layer == "tools") continue;
      if (!layer.empty() && !may.count(layer)) wrong.push_back(Where(inc));
    }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// (A run-time library may show a window of its own: the enhancer's set-up dialog is Qt.)
TEST(IncludeLayers, TheEngineAndTheCommandLineIncludeNoQt) {
  std::vector<std::string> wrong;
  for (const char* folder : {"platform", "core", "dsp", "files", "cli"})
    for (const Include& inc : IncludesOf(folder))
      if (IsQt(inc)) wrong.push_back(Where(inc));
  // The command line uses the window's display-free classes: what it includes of app/
  // includes no Qt either.
  for (const Include& inc : IncludesOf("cli"))
    if (LayerOf(inc) == "app")
      for (const Include& inner : IncludesOf("app"))
        if (inner.file == inc.target && (IsQt(inner) || LayerOf(inner) == "widgets")) wrong.push_back(Where(inner));
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// The engine includes of a run-time library only its published interface, the header
// named after it; what both sides need lives in the engine.
TEST(IncludeLayers, TheEngineIncludesOnlyTheLibrariesPublishedInterfaces) {
  std::vector<std::string> wrong;
  for (const char* folder : {"platform", "core", "dsp", "files", "app", "tools", "cli"})
    for (const Include& inc : IncludesOf(folder)) {
      if (LayerOf(inc) != "extlibs") continue;
      const fs::path p(inc.target);  // extlibs/NAME/NAME.h
      auto part = p.begin();
      const std::string name = (++part)->string();
      if (p.filename().string() != name + ".h" || std::distance(p.begin(), p.end()) != 3)
        wrong.push_back(Where(inc));
    }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

}  // namespace
}  // namespace kelvara
