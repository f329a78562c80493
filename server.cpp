// Process entry: start-up order, routes, CORS settings, IDE page, endpoint set-up.
#include "platform/log/log.h"

int main() {
  platform::log::Print("server: start-up not wired yet");
  return 1;
}
