/*
 * Calls each module's own reset in turn, so state added to a module is covered only if its reset
 * clears it.
 */
#include "driver/run_state.h"

#include "base/console.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/missing_catalog.h"
#include "db/row_key_data.h"
#include "report/deadlock_builder.h"
#include "report/statement_replay.h"

void resetRun() {
  resetConnection();
  resetCatalogQueries();
  initRowDataRequest();
  resetMissingCatalogNote();
  resetDeadlockBuilder();
  resetReplay();
  reloadColourSetting();
}
