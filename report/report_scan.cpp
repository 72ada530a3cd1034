/*
 * Gives each thread its own scan pointer, null before any code of that thread runs.
 */
#include "report/report_scan.h"

thread_local constinit ReportScan* currentReportScan = nullptr;
