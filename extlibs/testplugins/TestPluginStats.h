#pragma once
// What the test plug-ins record about the calls they receive, read by the host tests
// through the exported dsp_test_stats(). Modules 0, 1 and 2 count separately; all
// further modules count as module 0.

#include <cstdint>

struct TestPluginStats {
  int32_t init[3];
  int32_t restart[3];
  int32_t quit[3];
  int32_t config[3];
  int32_t modify[3];
  // The last ModifySamples call (layout B) or the values the host wrote into a
  // layout-A record before the last Init or Restart.
  int32_t lastFrames, lastBits, lastChannels, lastRate;
  int32_t aRate, aChannels, aFrames;
  void* lastParent;
};

extern "C" TestPluginStats* dsp_test_stats();
