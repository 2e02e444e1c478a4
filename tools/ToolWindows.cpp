/*
 * Registers one maker lambda per tool window name with TProgram; each builds its window when
 * called and returns it as a unique_ptr. The normalizer's and the converters' makers also give the
 * main window a pointer under a menu command name. The help maker links the new window to the
 * player, if one is found.
 */
#include "tools/ToolWindows.h"

#include <memory>

#include "app/TForm1.h"
#include "app/TProgram.h"
#include "tools/TFrmWavFile.h"
#include "tools/TfConvert.h"
#include "tools/TfEncode.h"
#include "tools/TfMix.h"
#include "tools/TfNormalize.h"
#include "tools/TfHelp.h"

namespace kelvara {

void RegisterToolWindows(TProgram& program) {
  program.SetToolWindowMaker(QStringLiteral("FrmWavFile"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    return std::make_unique<TFrmWavFile>(*p.Form1());
  });
  program.SetToolWindowMaker(QStringLiteral("fNormalize"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    auto w = std::make_unique<TfNormalize>();
    // Form1 keeps only a raw pointer; the window belongs to whoever holds the returned unique_ptr.
    p.Form1()->SetToolWindow(QStringLiteral("NormalizeWaveFile1"), w.get());
    return w;
  });
  program.SetToolWindowMaker(QStringLiteral("fConvert"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    auto w = std::make_unique<TfConvert>();
    p.Form1()->SetToolWindow(QStringLiteral("ConvertMp3toWave1"), w.get());
    return w;
  });
  program.SetToolWindowMaker(QStringLiteral("fEncode"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    auto w = std::make_unique<TfEncode>(p.Form1()->Settings().Registry());
    p.Form1()->SetToolWindow(QStringLiteral("ConvertWavetoMp31"), w.get());
    return w;
  });
  program.SetToolWindowMaker(QStringLiteral("fMix"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    return std::make_unique<TfMix>(*p.Form1());
  });
  program.SetToolWindowMaker(QStringLiteral("fHelp"), [](TProgram& p) -> std::unique_ptr<QWidget> {
    auto help = std::make_unique<TfHelp>();
    // When no window named "FrmWavFile" is found, or it is not a TFrmWavFile, the help window is
    // returned unlinked.
    if (auto* player = dynamic_cast<TFrmWavFile*>(p.ToolWindow(QStringLiteral("FrmWavFile"))))
      player->SetHelpWindow(help.get());
    return help;
  });
}

}  // namespace kelvara
