#pragma once
// The program's start: the about window shown and painted at once as the splash
// screen, then the program's windows created in their fixed order, then the message
// loop (the caller runs it); when the loop ends the program halts.
//
// The windows live as long as the TProgram; they are destroyed in the reverse order of
// their creation. Main thread.

#include <QString>
#include <string>
#include <memory>
#include <vector>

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
};

}  // namespace kelvara
