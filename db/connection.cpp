#include "db/connection.h"

#include "driver/console.h"

SQLCA connectionCa;

int16_t startUsingDatabase() {
  setConsoleColour(kColourError);
  consolePrint("Databases are not supported yet: use /N.\n");
  return -1;
}

void stopUsingDatabase() {}
