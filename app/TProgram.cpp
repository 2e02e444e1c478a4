#include "app/TProgram.h"

#include <QWidget>

#include "app/DataFolder.h"
#include "app/TAboutBox.h"
#include "app/TAnaSetup.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TfDrvIn.h"
#include "app/TfDrvOut.h"
#include "app/TfSkins.h"

namespace kelvara {

TProgram::TProgram(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {
  if (dataFolder_.empty()) dataFolder_ = DataFolder();
}

TProgram::~TProgram() {
  // The main window, created first, goes last: the tool windows it drives go before it.
  while (!tools_.empty()) tools_.pop_back();
  skins_.reset();
  form2_.reset();
  drvOut_.reset();
  drvIn_.reset();
  anaSetup_.reset();
  frmLoad_.reset();
  form1_.reset();
  about_.reset();
}

template <typename W, typename... Args>
W* TProgram::Create(std::unique_ptr<W>& slot, Args&&... args) {
  slot = std::make_unique<W>(std::forward<Args>(args)...);
  order_.push_back(slot->objectName());
  return slot.get();
}

void TProgram::CreateTool(const QString& name) {
  const auto it = makers_.find(name);
  if (it == makers_.end() || !it->second) return;
  std::unique_ptr<QWidget> w = it->second(*this);
  if (!w) return;
  order_.push_back(w->objectName());
  tools_.push_back(std::move(w));
}

QWidget* TProgram::ToolWindow(const QString& name) const {
  for (const auto& w : tools_)
    if (w->objectName() == name) return w.get();
  return nullptr;
}

void TProgram::Start() {
  Create(about_)->ShowAndPaint();
  // The windows in their fixed order: the main window first (its creation reads the
  // settings and the skin), then the tool windows, the introduction window among them.
  TForm1* main = Create(form1_, dataFolder_);
  TFrmLoad* presets = Create(frmLoad_, main->Settings().Presets(), main->Faders(),
                             main->Settings().Registry());
  main->SetAnaSetup(Create(anaSetup_, *main));
  CreateTool(QStringLiteral("FrmWavFile"));
  TfDrvIn* in = Create(drvIn_, main->Chain().MMWaveIn1, main->Settings().Registry());
  TfDrvOut* out = Create(drvOut_, main->Chain().MMWaveOut1, main->Settings().Registry());
  main->SetDeviceDialogs(in, out);
  CreateTool(QStringLiteral("fNormalize"));
  CreateTool(QStringLiteral("fConvert"));
  CreateTool(QStringLiteral("fEncode"));
  Create(form2_);
  CreateTool(QStringLiteral("fMix"));
  CreateTool(QStringLiteral("fHelp"));
  main->SetSkinsWindow(Create(skins_, *main));
  main->SetSplash(about_.get());
  main->SetIntroduction(form2_.get());
  main->SetPresetsWindow(presets);
  // Showing the main window runs its start-up (FormShow).
  main->showMaximized();
}

}  // namespace kelvara
