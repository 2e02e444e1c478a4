#pragma once
// `kelvara-cli analyze FILE...`: the levels of an audio file, and the slider positions
// the main window's AUTO CORRECT reaches for it.
//
// Per channel: peak and RMS level in dBFS (a full-scale square wave is 0 dBFS RMS, a
// full-scale sine -3.01), the crest factor (peak over RMS, dB), the samples at either
// end of the sample range (clipped), the DC offset (mean, in percent of full scale);
// for stereo the correlation of the channels (1 identical, 0 unrelated, -1 opposed).
// Then the level of the content of each of the 31 analysis bands of the main window
// (TBandLayout::CalcAnalysisFreq(20, 20000, 50)), in dBFS as the RMS level of what lies
// in the band, from a Hann-windowed power spectrum of about one hertz resolution
// averaged over the file (and over the channels).
//
// --suggest runs the window's auto-correct (TAutoCorrect) over the file: its output
// peak detector (8192 points, rectangular window) measures every buffer of 2048
// frames as the window's 8192-byte buffers bring them, the detection runs after each
// buffer and the scan after every 750 ms of audio and at the end; the positions of
// the last scan are printed in the form `eq --curve` takes. The bands are those of the
// window's layout (its "Default.prj", or --project FILE, or --layout NAME), so
// `eq --curve` with the same --layout or --project renders them on the same bands.
// The file is measured as it is, with the equalizer flat: in the window the
// auto-correct measures the equalizer's own output, whose sliders it keeps changing.

namespace kelvara::cli {

int CmdAnalyze(int argc, char** argv, int first);

}  // namespace kelvara::cli
