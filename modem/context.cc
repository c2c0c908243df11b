/*
 * Out-of-range ports share the extra last element, so every lookup yields a valid reference, and a
 * reset clears that element too.
 */
#include "modem/context.h"

namespace {

ModemContext Contexts[ModemPorts + 1];

}  // namespace

bool ModemKnownPort(int16_t port) { return port >= 0 && port < ModemPorts; }

ModemContext& ModemContextOf(int16_t port) { return Contexts[ModemKnownPort(port) ? port : ModemPorts]; }

void ModemContextResetReception() {
  for (ModemContext& c : Contexts) {
    c.RxStored = 0;
    c.RxEnding = 0;
    c.Cancel.store(0);
  }
}
