#pragma once
// The windows of the file tools as the program creates them: registers with TProgram
// a maker for each (the player "FrmWavFile", its help "fHelp", the play list "fMix",
// and the normalizer "fNormalize" and converters "fConvert" and "fEncode", handed to
// the main window for its menu commands), which TProgram::Start
// calls at the window's place in the creation order. Only the program's main() and the
// tests include this: app/ knows the tool windows through TProgram's makers and the
// main window's TPlayerWindowLink alone.
//
// Main thread, before TProgram::Start.

namespace kelvara {

class TProgram;

void RegisterToolWindows(TProgram& program);

}  // namespace kelvara
