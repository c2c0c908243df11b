/* Waits for a call on a voice modem and prints the caller ID. */
#include <ctype.h>
#include <stdio.h>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"

/* Text from the line is data: only printable characters reach the terminal. */
static void Show(const char* label, const char* text, char none) {
  printf("%s: ", label);
  for (; *text != '\0'; ++text) putchar(isprint((unsigned char)*text) ? *text : '?');
  printf("%s\n", none == 'P' ? "(withheld)" : none == 'O' ? "(out of area)" : "");
}

int main(int argc, char** argv) {
  const char* device = argc > 1 ? argv[1] : "/dev/ttyACM0";
  const ModemProfile* modem = NULL;
  ModemCallInfo call;
  if (PortOpenDevice(0, device, 115200) < 0) return 1; /* the reason is on stderr */
  PortBreakRemove();                                    /* Ctrl-C ends the program */
  ModemInit(0, ModemFlowRtsCts);
  if (ModemDetect(0, &modem) != 0 || ModemSetupAnswering(0) != 0) {
    fprintf(stderr, "callerid: %s: no voice modem this library knows\n", device);
    PortClose(0);
    return 1;
  }
  ModemCallClear(&call);
  int16_t r; /* the caller ID comes between the first and the second ring */
  while ((r = ModemWaitCall(0, 60000, &call)) == 0 && call.Rings < 2) continue;
  if (r == 0) {
    printf("call on %s (%s modem)\n", device, ModemProfileName(modem));
    Show("number", call.Number, call.NoNumber);
    Show("name", call.Name, call.NoName);
  }
  PortClose(0);
  return r == 0 ? 0 : 2;
}
