#include "platform/delay.h"

#include <cerrno>
#include <ctime>

#include "platform/shutdown.h"

void DelayMs(uint16_t ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) ShutdownCheck();
}
