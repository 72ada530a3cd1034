// Two runs of the program compared byte for byte: the exit code, the
// console, standard error, the report and every further file, with the
// first difference shown as a line rather than megabytes.
#ifndef VORNKAPE_TESTS_SUPPORT_SAME_RUN_H_
#define VORNKAPE_TESTS_SUPPORT_SAME_RUN_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/golden_case.h"

// Success when single and several hold the same bytes; else what differs,
// named what, and where.
testing::AssertionResult sameBytes(const std::string& what,
                                   const std::string& single,
                                   const std::string& several);

// Expects the run several (described by how) to have given what the run
// single with --jobs=1 gave.
void expectSameRun(const GoldenRun& single, const GoldenRun& several,
                   const std::string& how);

#endif  // VORNKAPE_TESTS_SUPPORT_SAME_RUN_H_
