#include "core/MMDisplay.h"

#include "core/TMMConnector.h"

namespace kelvara {

TMMDisplay::~TMMDisplay() { UnlinkFromConnectors(); }

void TMMDisplay::UnlinkFromConnectors() {
  // The connector removes itself from connectors_ as it drops the display.
  while (!connectors_.empty()) connectors_.back()->DisplayRemoved(this);
}

}  // namespace kelvara
