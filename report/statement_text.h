// How the replay shows a static statement's text from the catalog: as
// lines of at most about 68 characters, each indented by 11 blanks.
#ifndef VORNKAPE_REPORT_STATEMENT_TEXT_H_
#define VORNKAPE_REPORT_STATEMENT_TEXT_H_

#include <string>
#include <vector>

// The lines of text, without indent or line feed. Blanks before a line are
// dropped; a run of blanks ends a line (the run's first blank stays on it);
// a line that reaches 68 characters ends at its last blank (the blank is
// dropped), or runs on to the next blank when it has none. Text of blanks
// only gives no line.
std::vector<std::string> statementLines(const std::string& text);

// Appends to *out the lines of text, each with the indent and a line feed.
void appendStatementText(std::string* out, const std::string& text);

#endif  // VORNKAPE_REPORT_STATEMENT_TEXT_H_
