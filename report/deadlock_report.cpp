#include "report/deadlock_report.h"

#include <cstdio>

#include "report/statement_replay.h"

void printDeadlockReport() {
  FILE* out = scanState.outputFile;
  std::fprintf(out, "======= Start of Deadlock =======================\n\n");
  writeStatementReplay();
  std::fprintf(out, "======= End of Deadlock =========================\n\n");
}
