#pragma once
// The skin engine: one per program, owned by the main window. A skin file (.skn) is a
// Qt style sheet in UTF-8; loading it applies it to the whole application, so it
// reaches the stock controls and, through `qproperty-…` on the class selectors
// (`kelvara--TMMLamp { qproperty-lampOnColor: … }`), the colours of our own controls.
//
// File names are taken as the program stores them: backslashes are folder separators
// ("skins\mxskin56.skn"), relative names are relative to the current folder (the
// program folder), and where the exact name does not exist a name that differs only in
// case is used, since the shipped names mix cases ("mxskin29.SKN"). Pictures a skin
// names in url() are relative to the skin file.
//
// Main thread only; needs the QApplication.

#include <QString>

namespace kelvara {

class TSkinEngine {
public:
  // Reads the skin and applies it. A file that cannot be read or holds no style
  // sheet is ignored and the current skin stays; returns whether the skin changed.
  bool LoadSkin(const QString& fileName);

  // The file name of the current skin as it was given to LoadSkin (what the
  // program stores); empty before the first skin.
  QString SkinFile() const { return skinFile_; }
  // The style sheet of the current skin as applied (url() names made absolute).
  QString StyleSheet() const { return styleSheet_; }

  // The existing file a stored skin name stands for, or an empty string.
  static QString ResolveFile(const QString& fileName);

private:
  QString skinFile_;
  QString styleSheet_;
};

}  // namespace kelvara
