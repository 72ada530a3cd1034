// The top of the HTML page: the run's summary (totals, time span, the
// most-deadlocked tables and statements, the applications most often
// chosen as victim) and the deadlocks over time as an SVG bar chart.
#ifndef VORNKAPE_REPORT_WRITERS_HTML_HTML_SUMMARY_H_
#define VORNKAPE_REPORT_WRITERS_HTML_HTML_SUMMARY_H_

#include <string>

#include "report/analysis/summary.h"

// The summary's <section id="summary">, every text escaped.
std::string summaryHtml(const Summary& summary);

// The bar chart of summary.buckets as an <svg> element; a chart without
// buckets says that there is nothing to show.
std::string bucketChartSvg(const Summary& summary);

#endif  // VORNKAPE_REPORT_WRITERS_HTML_HTML_SUMMARY_H_
