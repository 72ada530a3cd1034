// What the outputs of a run say when its trace could not be read to its
// end: every output then holds only what was read before, and says so in
// its own form (the report and the summary file with a closing or opening
// line, the HTML page with a banner, the DOT file with a comment and a
// label, the JSON Lines with fields of the summary object). All of them
// give the same reason, the one the console gives.
#ifndef VORNKAPE_REPORT_INCOMPLETE_TEXT_H_
#define VORNKAPE_REPORT_INCOMPLETE_TEXT_H_

#include <string>

// "the input file 'NAME' could not be read to its end: READERROR", without
// a full stop. traceName names the trace as the console does (its bytes as
// they are); readError is why and where the reading stopped ("Input/output
// error (at offset 65536)").
std::string unreadEndText(const std::string& traceName,
                          const std::string& readError);

// "*** This WHAT is incomplete: " unreadEndText ". ***", without line feed:
// the line the report ("report") and the summary file ("summary") carry.
std::string incompleteLine(const char* what, const std::string& traceName,
                           const std::string& readError);

#endif  // VORNKAPE_REPORT_INCOMPLETE_TEXT_H_
