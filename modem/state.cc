/*
 * Gives the library's shared ModemState its storage; the empty braces zero it.
 */
#include "modem/state.h"

ModemStateFields ModemState{};
