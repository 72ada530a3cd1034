/*
 * Ties a run to its deadlock store. openRunStore refuses a store that is one of the input traces,
 * identifies the trace, opens the backend and gives the caller the opened store. storeNextTrace
 * moves that store on to a further trace before its deadlocks are written. Once writing is over,
 * tellStoreDiffering and tellStoreFailure turn the store's count and failure into console text.
 * These later calls accept a null store and do nothing.
 */
#include "driver/run_store.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "base/console.h"
#include "driver/driver.h"
#include "driver/run_files.h"
#include "store/store_open.h"
#include "store/trace_identity.h"

#ifndef VORNKAPE_VERSION
#define VORNKAPE_VERSION "unknown"
#endif

namespace {

// Whether the SQLite store dest would be the trace itself.
bool storeIsTrace(const std::string& dest, int traceFd) {
  struct stat store, trace;
  // A store that does not exist yet fails stat and so counts as not the trace.
  if (stat(dest.c_str(), &store) != 0 || fstat(traceFd, &trace) != 0)
    return false;
  // Device and inode are compared rather than names, so a link or another spelling of the path is
  // still caught.
  return store.st_dev == trace.st_dev && store.st_ino == trace.st_ino;
}

}  // namespace

std::string recordedOptions(int argc, char** argv) {
  std::string text;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // After --, an argument such as --store=x is no longer taken as the option and is recorded as
    // typed.
    if (arg == "--") optionsEnded = true;
    if (!optionsEnded && arg.rfind("--store=", 0) == 0) {
      arg = "--store=" + storeDisplayName(arg.substr(8));
    }
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

int openRunStore(const RunOptions& options, int argc, char** argv,
                 const std::string& traceName, int traceFd,
                 const TableNames* names, std::unique_ptr<DeadlockStore>* store,
                 const std::vector<int>& otherTraceFds) {
  // Cleared first, so that a failing return leaves the caller with a null store.
  store->reset();
  if (options.store.empty()) return kExitNormal;
  const std::string shown = storeDisplayName(options.store);
  std::string reason;
  TraceIdentity trace;
  std::unique_ptr<StoreBackend> backend;
  bool isTrace = storeIsTrace(options.store, traceFd);
  for (int fd : otherTraceFds) {
    isTrace = isTrace || storeIsTrace(options.store, fd);
  }
  // Each step runs only if the one before passed: a store that is an input trace never reaches
  // openStoreBackend.
  if (isTrace) {
    reason = "it is the input file";
  } else if (!traceIdentityOf(traceName, traceFd, &trace, &reason)) {
    reason = "the trace cannot be read: " + reason;
  } else {
    backend = openStoreBackend(options.store, &reason);
  }
  if (backend != nullptr) {
    auto opened = std::make_unique<DeadlockStore>(std::move(backend), names);
    StoreRunInfo run;
    run.startedAt = static_cast<int64_t>(std::time(nullptr));
    run.toolVersion = VORNKAPE_VERSION;
    run.options = recordedOptions(argc, argv);
    if (opened->open(trace, run, &reason)) {
      *store = std::move(opened);
      return kExitNormal;
    }
  }
  return failFileRun("Cannot open the deadlock store.\n", shown, reason,
                     kExitStore);
}

void storeNextTrace(DeadlockStore* store, const std::string& traceName,
                    int traceFd) {
  if (store == nullptr || store->failed()) return;
  TraceIdentity trace;
  std::string reason;
  if (!traceIdentityOf(traceName, traceFd, &trace, &reason)) {
    store->failWith("the trace '" + traceName + "' cannot be read: " + reason);
    return;
  }
  store->nextTrace(trace);
}

void tellStoreDiffering(const DeadlockStore* store) {
  if (store == nullptr || store->differing() == 0) return;
  setConsoleColour(kColourWarning);
  // A count of 1 gives "1 deadlock read differs", a count of 2 "2 deadlocks read differ".
  consolePrint(
      "\nNote: %lld deadlock%s read differ%s from those the store holds at"
      " their offsets of the trace: the store keeps its own.\n",
      static_cast<long long>(store->differing()),
      store->differing() == 1 ? "" : "s", store->differing() == 1 ? "s" : "");
}

bool tellStoreFailure(const DeadlockStore* store, const RunOptions& options) {
  if (store == nullptr || !store->failed()) return false;
  setConsoleColour(kColourError);
  consolePrint(
      "\nError writing the deadlock store: what it committed stays.\n");
  printFileReason(storeDisplayName(options.store), store->failure());
  return true;
}
