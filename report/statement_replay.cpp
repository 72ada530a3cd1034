#include "report/statement_replay.h"

void writeStatementReplay() {}
