#include "driver/output_writers.h"

#include "report/classic_report.h"

bool buildWriters(const RunOptions& /*options*/, FILE* report,
                  WriterList* writers, std::string* /*error*/) {
  writers->clear();
  writers->push_back(std::make_unique<ClassicReport>(report));
  return true;
}
