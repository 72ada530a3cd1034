// The run's history store (--store): opened for the trace the run reads
// before the scan starts, handed every deadlock as a writer, and told how
// the run ended.
#ifndef VORNKAPE_DRIVER_RUN_STORE_H_
#define VORNKAPE_DRIVER_RUN_STORE_H_

#include <memory>
#include <string>
#include <vector>

#include "driver/options.h"
#include "report/analysis/table_names.h"
#include "store/deadlock_store.h"

// The command line as the store records it: the arguments after the
// program's name, separated by blanks, the --store value as
// storeDisplayName gives it (never with a password).
std::string recordedOptions(int argc, char** argv);

// Opens the store options.store names for the trace traceName whose
// content traceFd reads. Returns kExitNormal with *store set (nullptr
// without --store), or, after the console's words ("Cannot open the
// deadlock store." and "'NAME': REASON"), kExitStore.
// otherTraceFds read the run's further traces (--trace): the store may be
// none of them either.
int openRunStore(const RunOptions& options, int argc, char** argv,
                 const std::string& traceName, int traceFd,
                 const TableNames* names, std::unique_ptr<DeadlockStore>* store,
                 const std::vector<int>& otherTraceFds = {});

// Before the run reads its next trace, traceName whose content traceFd
// reads: the deadlocks the store takes from now on are that trace's
// (DeadlockStore::nextTrace). Nothing without a store; a store that fails
// here takes nothing more, and the run's end says so (tellStoreFailure).
void storeNextTrace(DeadlockStore* store, const std::string& traceName,
                    int traceFd);

// After the run's writers are finished: when store holds other deadlocks
// than the run read at some of the same offsets of the same trace, says
// so ("Note: N deadlocks read differ from those the store holds at their
// offsets of the trace: the store keeps its own.").
void tellStoreDiffering(const DeadlockStore* store);

// After the run's writers are finished: when store failed, says so
// ("Error writing the deadlock store: what it committed stays." and
// "'NAME': REASON") and returns true.
bool tellStoreFailure(const DeadlockStore* store, const RunOptions& options);

#endif  // VORNKAPE_DRIVER_RUN_STORE_H_
