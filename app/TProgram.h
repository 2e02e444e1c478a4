#pragma once
// The program's start: the about window shown and painted at once as the splash
// screen, then the program's windows created in their fixed order, then the message
// loop (the caller runs it); when the loop ends the program halts.
//
// The windows live as long as the TProgram; they are destroyed in the reverse order of
// their creation. Main thread.

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

class QWidget;

namespace kelvara {

class TAboutBox;
class TAnaSetup;
class TForm1;
class TForm2;
class TFrmLoad;
class TfDrvIn;
class TfDrvOut;
class TfSkins;

class TProgram {
public:
  // dataFolder: where the presets and project files live (DataFolder() by default).
  explicit TProgram(std::string dataFolder = {});
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // Shows the splash, creates the windows in order.
  void Start();

  // The windows of the file tools (tools/), which app/ does not know by type: the
  // program's main() registers a maker for each before Start (tools/ToolWindows.h),
  // and Start creates them at their places in the order: the player "FrmWavFile"
  // after the analyzer setup, the normalizer "fNormalize" and the converters
  // "fConvert" and "fEncode" after the device dialogs, the play list "fMix" and the
  // player's help "fHelp" after the introduction. A window without a maker is
  // left out. They go before the other windows.
  using TToolWindowMaker = std::function<std::unique_ptr<QWidget>(TProgram& program)>;
  void SetToolWindowMaker(const QString& name, TToolWindowMaker make) { makers_[name] = std::move(make); }
  // A tool window by its object name; null when it was not created.
  QWidget* ToolWindow(const QString& name) const;

  TAboutBox* AboutBox() const { return about_.get(); }
  TForm1* Form1() const { return form1_.get(); }
  TFrmLoad* FrmLoad() const { return frmLoad_.get(); }
  TForm2* Form2() const { return form2_.get(); }
  TAnaSetup* AnaSetup() const { return anaSetup_.get(); }
  TfDrvIn* fDrvIn() const { return drvIn_.get(); }
  TfDrvOut* fDrvOut() const { return drvOut_.get(); }
  TfSkins* fSkins() const { return skins_.get(); }

  // The object names of the windows in the order they were created (the splash first).
  const std::vector<QString>& CreationOrder() const { return order_; }

private:
  template <typename W, typename... Args>
  W* Create(std::unique_ptr<W>& slot, Args&&... args);
  void CreateTool(const QString& name);

  std::string dataFolder_;
  std::unique_ptr<TAboutBox> about_;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TFrmLoad> frmLoad_;
  std::unique_ptr<TAnaSetup> anaSetup_;
  std::unique_ptr<TfDrvIn> drvIn_;
  std::unique_ptr<TfDrvOut> drvOut_;
  std::unique_ptr<TForm2> form2_;
  std::unique_ptr<TfSkins> skins_;
  std::vector<QString> order_;
  std::map<QString, TToolWindowMaker> makers_;
  std::vector<std::unique_ptr<QWidget>> tools_;  // in creation order
};

}  // namespace kelvara
