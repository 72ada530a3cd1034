// The explanation block of a deadlock's section in the report (--explain):
// the wait-for analysis in plain words, written after the lock section.
//
//   ------- Start of Explanation --------------------
//
//   Cycle 1: 2051 -> 1204 -> 2051
//      2051 waits for 1204 on APPL.STOCK page 91 row 7: asks X converting
//      from S, 1204 holds S
//      1204 waits for 2051 on APPL.STOCK page 88 row 2: mode asked not in
//      the trace, 2051 holds X              (each wait is one line)
//
//   Waiting, not in a cycle: 1590 on APPL.STOCK (held by 2051 in IX)
//
//   Victim: 1204 (TID 2), in cycle 1.
//
//   ------- End of Explanation ----------------------
//
// Transactions are named by pid (report/wait_text.h). A cycle that is no
// simple cycle lists the waits its walk does not take as "also" lines. A
// deadlock without a cycle says so in the place of the cycles; one without
// bystanders has no "Waiting" lines. The victim part names every
// transaction on the victim's thread and says so when that is more than one;
// it then names each cycle none of whose transactions runs on that thread.
// Names from the database are shown as the report shows such bytes
// (base/text.h: shownText).
#ifndef VORNKAPE_REPORT_WRITERS_EXPLANATION_H_
#define VORNKAPE_REPORT_WRITERS_EXPLANATION_H_

#include <cstdio>
#include <string>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

// The block of deadlock with its analysis, each line ended, the last one an
// empty line. Nothing for a refused deadlock.
std::string explanationText(const Deadlock& deadlock,
                            const WaitAnalysis& analysis);

// Writes explanationText to out.
void writeExplanation(FILE* out, const Deadlock& deadlock,
                      const WaitAnalysis& analysis);

#endif  // VORNKAPE_REPORT_WRITERS_EXPLANATION_H_
