#pragma once
// A connector driven by hand for display tests: no pacing, rounds only on Refresh,
// opened and started (its start message handled) with the given format and store.

#include "core/MMSystem.h"
#include "core/TMMConnector.h"

namespace kelvara::test {

// Sets the format and store size, turns pacing and automatic rounds off. Link the
// displays next, then call StartByHand.
void PrepareByHand(TMMConnector& c, const WAVEFORMATEX& f, int storeBytes);
// Opens and starts; true when the connector runs.
bool StartByHand(TMMConnector& c);

}  // namespace kelvara::test
