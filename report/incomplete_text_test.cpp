/*
 * Checks how outputs say that their trace was not read to its end: first the shared wording
 * itself, then what the JSON, HTML, summary and DOT writers make of it. Each writer is run without
 * any deadlock through finished(), which returns its output as a string. The runs use two
 * summaries that differ only in readError, so the notice has to appear with the one and be absent
 * with the other.
 */
#include "report/incomplete_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "report/analysis/summary.h"
#include "report/writers/dot_writer.h"
#include "report/writers/html/html_writer.h"
#include "report/writers/json_writer.h"
#include "report/writers/summary_text.h"
#include "tests/support/scoped_env.h"

namespace {

// A trace name with bytes that each output must make safe in its own way.
const std::string kTraceName = "t<b>'\"\\\xD6\n.trc";
// The number in this text is also searched for in the outputs of complete runs, so change it
// together with that check and the expected texts.
constexpr char kReadError[] = "Input/output error (at offset 65536)";

TEST(IncompleteTextTest, TheReportsWords) {
  EXPECT_EQ(unreadEndText("big.trc", kReadError),
            "the input file 'big.trc' could not be read to its end: "
            "Input/output error (at offset 65536)");
  EXPECT_EQ(incompleteLine("report", "big.trc", kReadError),
            "*** This report is incomplete: the input file 'big.trc' could "
            "not be read to its end: Input/output error (at offset "
            "65536). ***");
}

// What a writer that saw no deadlock writes at its finish.
std::string finished(
    const std::function<std::unique_ptr<DeadlockWriter>(FILE*)>& make,
    const Summary& summary) {
  char* buffer = nullptr;
  size_t size = 0;
  // buffer and size are reliable only after the stream is flushed or closed, so they are not read
  // before fclose.
  FILE* out = open_memstream(&buffer, &size);
  std::unique_ptr<DeadlockWriter> writer = make(out);
  // An ASSERT_ macro could not be used here, as it needs a function that returns void.
  EXPECT_TRUE(writer->finish(summary));
  // The writer was given the stream, so it is destroyed while the stream is still open; anything
  // its destructor might write would also be caught.
  writer.reset();
  std::fclose(out);
  // The text is copied by its size, so a NUL byte would not cut it short, and before the buffer,
  // which the caller of open_memstream must release, is freed.
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Every output of a trace that could not be read to its end says so, with
// the reason the report gives, in its own form and escaping; the output of
// a trace read whole has none of it.
TEST(IncompleteTextTest, EveryOutputSaysItIsIncompleteAndWhy) {
  ScopedTimeZone zone("UTC0");
  using Make = std::function<std::unique_ptr<DeadlockWriter>(FILE*)>;
  // make is a factory and not a finished writer because each case runs at least twice, and each
  // run needs a new writer on its own stream.
  const struct {
    const char* output;
    Make make;
    std::string says;  // "" : the output says nothing of it
  } kCases[] = {
      {"JSON Lines: fields of the summary object, after its kind",
       [](FILE* out) { return std::make_unique<JsonWriter>(out); },
       "{\"schema\":2,\"kind\":\"summary\",\"complete\":false,"
       "\"incomplete_reason\":\"Input/output error (at offset 65536)\","
       "\"deadlocks_found\":0,"},
      // After the data block; the page's script moves it first.
      {"the HTML page: a banner above its summary",
       [](FILE* out) { return std::make_unique<HtmlWriter>(out, kTraceName); },
       "\n]</script>\n<p class=\"incomplete\" role=\"alert\""},
      {"the HTML page: the banner's words, escaped",
       [](FILE* out) { return std::make_unique<HtmlWriter>(out, kTraceName); },
       "This page is incomplete:</strong> the input file "
       "&#39;t&lt;b&gt;&#39;&quot;\\\xC3\x96\n.trc&#39; could not be read to "
       "its end: Input/output error (at offset 65536). It shows only the "
       "deadlocks read before that point.</p>\n<section id=\"summary\""},
      {"the summary in a file of its own: a line under its title",
       [](FILE* out) { return std::make_unique<SummaryText>(out); },
       "======= Summary =================================\n\n*** This "
       "summary is incomplete: the input file '" +
           kTraceName +
           "' could not be read to its end: Input/output error (at offset "
           "65536). ***\n\nDeadlocks reported:"},
      {"the summary at the end of the report: the report's line says it",
       [](FILE* out) { return std::make_unique<SummaryText>(out, true); }, ""},
      {"DOT: a comment and the root graph's label, ASCII, before its end",
       [](FILE* out) { return std::make_unique<DotWriter>(out); },
       "  // This graph is incomplete: the input file "
       "'t<b>'\\\"\\\\\\\\\\\\xD6\\\\x0A.trc' could not be read to its end: "
       "Input/output error (at offset 65536).\n"
       "  label=\"This graph is incomplete: the input file "
       "'t<b>'\\\"\\\\\\\\\\\\xD6\\\\x0A.trc' could not be read to its end: "
       "Input/output error (at offset 65536).\";\n  labelloc=t;\n}\n"},
  };
  // Both summaries carry the same trace name, so the awkward name alone must not bring out the
  // notice.
  Summary whole;
  whole.traceName = kTraceName;
  Summary cut = whole;
  cut.readError = kReadError;
  for (const auto& c : kCases) {
    std::string written = finished(c.make, cut);
    // An empty text would be found in any output, so this case compares the whole output with that
    // of the complete run instead: the read error must change nothing.
    if (c.says.empty()) {
      EXPECT_EQ(written, finished(c.make, whole)) << c.output;
    } else {
      EXPECT_NE(written.find(c.says), std::string::npos) << c.output << "\n"
                                                         << written;
    }
    // The trace name contains neither of the two searched texts, so a match can only come from the
    // notice. The first search also catches the JSON field "incomplete_reason", while a field
    // named "complete" does not match it.
    std::string complete = finished(c.make, whole);
    EXPECT_EQ(complete.find("incomplete"), std::string::npos) << c.output;
    EXPECT_EQ(complete.find("65536"), std::string::npos) << c.output;
  }
}

}  // namespace
