// The picture of one deadlock's wait-for graph, as inline SVG for the HTML
// page.
//
// Layout, built in (the graphs of one deadlock are small, and a layout of
// our own keeps each cycle recognisable as a ring): each cycle of the
// analysis lies on a circle of its own, its transactions in wait order
// clockwise from the top; the circles stand side by side. Transactions in
// no cycle (those that only wait behind a cycle, then the others) stand in
// columns to the right. A transaction in several cycles is drawn once, in
// the first. Each node shows its index, PID and TID; victims (the
// transactions on the victim's thread) are drawn in red with "victim".
// Each edge is an arrow from the waiter to the holder, curved so that the
// two directions between a pair stay apart, and labelled in words:
// "waits for APPL.ORDERS row 230:4 in X held in S" (the waited object as
// waitedObjectLabel names it; a mode the analysis does not know left out).
#ifndef VORNKAPE_REPORT_WRITERS_HTML_WAIT_GRAPH_SVG_H_
#define VORNKAPE_REPORT_WRITERS_HTML_WAIT_GRAPH_SVG_H_

#include <string>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

// The <svg> element of the graph; id makes its marker ids unique on the
// page. A deadlock without transactions gives a small picture that says
// so.
std::string waitGraphSvg(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         const std::string& id);

// The label of a waited object: "APPL.ORDERS row 230:4", "file 12 table",
// from the table name the deadlock knows for the file id.
std::string waitedObjectLabel(const Deadlock& deadlock, uint16_t fileId,
                              uint32_t page, uint16_t row, uint8_t lockType);

#endif  // VORNKAPE_REPORT_WRITERS_HTML_WAIT_GRAPH_SVG_H_
