/*
 * Words the reason a trace was cut off in one place, and wraps that same sentence in the starred
 * line.
 */
#include "report/incomplete_text.h"

std::string unreadEndText(const std::string& traceName,
                          const std::string& readError) {
  return "the input file '" + traceName +
         "' could not be read to its end: " + readError;
}

std::string incompleteLine(const char* what, const std::string& traceName,
                           const std::string& readError) {
  // Starting from a std::string is what lets + join two C strings.
  return std::string("*** This ") + what +
         " is incomplete: " + unreadEndText(traceName, readError) + ". ***";
}
