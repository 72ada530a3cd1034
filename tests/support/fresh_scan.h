// Every test runs inside a scan of its own (driver/scan_state.h): a fresh
// ScanState is the calling thread's scan in progress from the test's start
// to its end, so that no test sees another's tables, cursor or lookups.
#ifndef VORNKAPE_TESTS_SUPPORT_FRESH_SCAN_H_
#define VORNKAPE_TESTS_SUPPORT_FRESH_SCAN_H_

#include "driver/scan_state.h"

// Replaces the running test's scan with a fresh one, as a second run in the
// same process starts; the files the old one named stay open.
void startFreshScan();

// The running test's scan.
ScanState& testScan();

#endif  // VORNKAPE_TESTS_SUPPORT_FRESH_SCAN_H_
