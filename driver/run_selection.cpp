/*
 * Takes each deadlock through the names, the filters and the counters of a run. After setUp
 * succeeds, prepare changes only the deadlock it is given, while count and add update the state
 * that summary and closingLine read. A deadlock the filters drop still counts as found.
 */
#include "driver/run_selection.h"

namespace {

std::string deadlocksText(int64_t count) {
  return std::to_string(count) + (count == 1 ? " deadlock" : " deadlocks");
}

}  // namespace

bool RunSelection::setUp(const RunOptions& options, std::string* error) {
  if (!options.namesFile.empty() && !names_.load(options.namesFile, error)) {
    return false;
  }
  FilterSettings settings;
  settings.from = options.from;
  settings.to = options.to;
  settings.tables = options.tables;
  settings.apps = options.apps;
  settings.victimsOnly = options.victimsOnly;
  settings.minParties = options.minParties;
  if (!filter_.setUp(settings, error)) return false;
  filter_.useNames(&names_);
  summary_.useNames(&names_);
  top_ = options.top;
  bucket_ = options.bucket;
  // Only the summary, the JSON Lines and the HTML page show the summary;
  // without them it is not gathered.
  gathering_ =
      options.summary || !options.jsonFile.empty() || !options.htmlFile.empty();
  return true;
}

bool RunSelection::take(Deadlock* deadlock) {
  bool kept = prepare(deadlock);
  count(kept);
  return kept;
}

bool RunSelection::prepare(Deadlock* deadlock) const {
  // The names go in first, so the filters judge the deadlock with them; a dropped deadlock keeps
  // the names but is not narrowed.
  names_.apply(deadlock);
  if (!filter_.keeps(*deadlock)) return false;
  filter_.narrow(deadlock);
  return true;
}

void RunSelection::count(bool kept) {
  ++found_;
  summary_.countFound();
  if (kept) ++kept_;
}

void RunSelection::countFoundElsewhere(int64_t count) {
  // found_ and the summary's count rise together, here as in count.
  found_ += count;
  summary_.countFound(count);
}

void RunSelection::add(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  lookupFailures_.add(deadlock);
  if (gathering_) summary_.add(deadlock, analysis);
}

Summary RunSelection::summary() const {
  return summary_.summary(top_, bucket_, filter_.active());
}

std::string RunSelection::closingLine(bool* keptNone) const {
  *keptNone = found_ > 0 && kept_ == 0;
  // One found and none kept gives "1 deadlock found, none kept."; with nothing found, keptNone is
  // false and the line below is used.
  if (*keptNone) {
    return "No deadlock kept by the filters: " + deadlocksText(found_) +
           " found, none kept.\n";
  }
  return "Formatting complete: " + deadlocksText(found_) + " found, " +
         std::to_string(kept_) + " kept by the filters.\n";
}
