/*
 * Keeps one free-notification callback per client pointer and calls the remaining ones when the
 * display is destroyed.
 */
#include "dsp/TMMResponseDisplay.h"

#include <algorithm>

namespace kelvara {

TMMResponseDisplay::~TMMResponseDisplay() {
  // Moving the list out first keeps a callback that unregisters from altering the list being
  // walked.
  auto pending = std::move(freeNotifications_);
  for (auto& [client, gone] : pending)
    if (gone) gone();
}

void TMMResponseDisplay::AddFreeNotification(const void* client, std::function<void()> gone) {
  // Re-adding a client replaces its earlier callback.
  RemoveFreeNotification(client);
  freeNotifications_.emplace_back(client, std::move(gone));
}

void TMMResponseDisplay::RemoveFreeNotification(const void* client) {
  freeNotifications_.erase(std::remove_if(freeNotifications_.begin(), freeNotifications_.end(),
                                          [&](const auto& e) { return e.first == client; }),
                           freeNotifications_.end());
}

}  // namespace kelvara
