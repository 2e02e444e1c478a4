#pragma once
// The response display over the spectrum analysis measurement: what an analyzer
// control hands to TMMEqualizer::SetSpectrum. It forwards the calls to the analysis
// and maps the data request handler onto its OnNeedData. Owned by the control, next
// to the analysis it wraps, and destroyed before it. Main thread.

#include "dsp/TMMResponseDisplay.h"
#include "dsp/TMMSpectrumAnalysis.h"

namespace kelvara {

class TMMAnalysisResponseDisplay : public TMMResponseDisplay {
public:
  explicit TMMAnalysisResponseDisplay(TMMSpectrumAnalysis& analysis) : analysis_(analysis) {}

  void SetWaveFormat(const WAVEFORMATEX* f) override { analysis_.SetWaveFormat(f); }
  int BytesPerBlock() const override { return analysis_.BytesPerBlock(); }
  void AnalyzeData(const void* data) override { analysis_.AnalyzeData(data); }
  void ResetData() override { analysis_.ResetData(); }
  void SetWindow(TMMFFTWindow w) override { analysis_.SetWindow(w); }
  void SetOnNeedData(std::function<void()> handler) override { analysis_.OnNeedData = std::move(handler); }

  TMMSpectrumAnalysis& Analysis() const { return analysis_; }

private:
  TMMSpectrumAnalysis& analysis_;
};

}  // namespace kelvara
