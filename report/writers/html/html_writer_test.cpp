#include "report/writers/html/html_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "report/analysis/summary.h"
#include "report/writers/html/html_deadlock.h"
#include "report/writers/html/wait_graph_svg.h"
#include "tests/support/deadlock_values.h"
#include "tests/support/scoped_env.h"

namespace {

// A ring of n transactions, each waiting for a row the next one holds in
// X, and one more that waits behind the first; the first is the victim.
void ringDeadlock(int n, Deadlock* d, WaitAnalysis* w) {
  d->seconds = 699804429;
  d->victimTid = 1;
  WaitCycle cycle;
  for (int i = 0; i <= n; ++i) {
    DeadlockTransaction t;
    t.pid = static_cast<int16_t>(100 + i);
    t.tid = static_cast<int16_t>(i == 0 ? 1 : 2);
    t.victim = i == 0;
    int next = i == n ? 0 : (i + 1) % n;
    t.waitFileId = 12;
    t.waitPage = static_cast<uint32_t>(next);
    t.waitLockType = 'R';
    if (i < n) t.locks.push_back(rowLockOf(12, static_cast<uint32_t>(i), 0, 5));
    d->transactions.push_back(t);
    WaitEdge e{i, next, 12, static_cast<uint32_t>(next), 0, 'R', 0, 5, 5};
    w->edges.push_back(e);
    if (i < n) {
      cycle.transactions.push_back(i);
      cycle.edges.push_back(i);
    }
  }
  cycle.victims = {0};
  w->cycles.push_back(cycle);
  w->bystanders.push_back(Bystander{n, {n}});
  w->victims = {0};
}

std::string pageOf(const std::vector<Deadlock>& deadlocks,
                   const std::vector<WaitAnalysis>& analyses,
                   const std::string& title = "trace.trc") {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  HtmlWriter writer(out, title);
  for (size_t i = 0; i < deadlocks.size(); ++i) {
    EXPECT_TRUE(writer.write(deadlocks[i], analyses[i]));
  }
  Summary summary;
  summary.deadlocks = static_cast<int64_t>(deadlocks.size());
  EXPECT_TRUE(writer.finish(summary));
  std::fclose(out);
  std::string page(buffer, size);
  std::free(buffer);
  return page;
}

// The page without its deflated blocks, and the sections the blocks hold,
// joined by line feeds.
struct PageParts {
  std::string page;
  std::string sections;
};

// A block's string (base64 of zlib's format) inflated.
std::string inflatedBlock(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kDigits.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  z_stream stream{};
  EXPECT_EQ(inflateInit(&stream), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    size_t at = out.size();
    out.resize(at + (1 << 20));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    stream.avail_out = 1 << 20;
    result = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // nothing after the stream's end
  inflateEnd(&stream);
  return out;
}

PageParts partsOf(const std::string& page) {
  PageParts parts;
  std::regex block(",\n\"([A-Za-z0-9+/=]+)\"");
  auto begin = std::sregex_iterator(page.begin(), page.end(), block);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    parts.page += page.substr(last, it->position() - last);
    last = it->position() + it->length();
    std::string sections = inflatedBlock((*it)[1]);
    for (char& c : sections) {
      if (c == '\x1E') c = '\n';
    }
    parts.sections += sections + "\n";
  }
  parts.page += page.substr(last);
  return parts;
}

int countOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

bool validUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80         ? 0
                : (c >> 5) == 6  ? 1
                : (c >> 4) == 14 ? 2
                : (c >> 3) == 30 ? 3
                                 : -1;
    if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += 1 + extra;
  }
  return true;
}

// Each deadlock is one entry of the data block, its section (escaped for
// JSON) with its permalink's id inside.
TEST(HtmlWriterTest, EveryDeadlockHasItsEntrySectionAndPicture) {
  std::vector<Deadlock> ds(3);
  std::vector<WaitAnalysis> ws(3);
  for (int i = 0; i < 3; ++i) ringDeadlock(2 + i, &ds[i], &ws[i]);
  ds[1] = Deadlock{};
  ds[1].refused = true;
  ds[1].offset = 777;
  ws[1] = WaitAnalysis{};
  std::string page = pageOf(ds, ws);
  PageParts parts = partsOf(page);
  for (int n : {1, 2, 3}) {
    std::string number = std::to_string(n);
    EXPECT_EQ(countOf(parts.page, "\n{\"n\":" + number + ","), 1) << n;
    EXPECT_EQ(countOf(parts.sections, "id=\"deadlock-" + number + "\""), 1)
        << n;
  }
  EXPECT_NE(parts.page.find("\"r\":1"), std::string::npos);  // the refused one
  EXPECT_EQ(countOf(parts.sections, "<svg class=\"graph\""), 2);
  EXPECT_EQ(countOf(parts.sections, "<details class=\"deadlock\" open>"), 3);
  EXPECT_NE(parts.sections.find("offset 777"), std::string::npos);
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
}

// A deadlock of a run of several traces says which trace its offset is
// in, escaped; one of a run of one trace says only the offset.
TEST(HtmlWriterTest, OnlyADeadlockOfSeveralTracesNamesItsTrace) {
  for (bool refused : {false, true}) {
    Deadlock d;
    WaitAnalysis w;
    if (!refused) ringDeadlock(2, &d, &w);
    d.refused = refused;
    d.offset = 777;
    size_t openAt = 0;
    std::string alone = deadlockSectionHtml(d, w, 1, &openAt);
    EXPECT_NE(alone.find("Trace offset 777"), std::string::npos) << refused;
    EXPECT_EQ(alone.find("class=\"trace\""), std::string::npos) << refused;
    d.traceName = "a<b>.trc";
    std::string named = deadlockSectionHtml(d, w, 1, &openAt);
    EXPECT_NE(named.find("Trace offset 777 of <span class=\"trace\">"
                         "a&lt;b&gt;.trc</span>"),
              std::string::npos)
        << named;
  }
}

// The page must open from a file on a machine without a network.
TEST(HtmlWriterTest, ThePageFetchesNothing) {
  std::vector<Deadlock> ds(1);
  std::vector<WaitAnalysis> ws(1);
  ringDeadlock(3, &ds[0], &ws[0]);
  PageParts parts = partsOf(pageOf(ds, ws));
  ASSERT_FALSE(parts.sections.empty());
  for (const std::string& text : {parts.page, parts.sections}) {
    for (const char* fetch : {"http:", "https:", "src=", "<link", "@import",
                              "href=\"/", "//", "@font-face"}) {
      EXPECT_EQ(text.find(fetch), std::string::npos) << fetch;
    }
    std::regex url("url\\((?!#arrow-deadlock-[0-9]+\\))");
    EXPECT_FALSE(std::regex_search(text, url));
  }
}

TEST(HtmlWriterTest, TextsFromTheTraceCannotMakeMarkup) {
  constexpr char kHostile[] =
      "</script><script>alert(1)</script><img src=x>\"'&\0\x1B\xFF\x85";
  const std::string hostile(kHostile, sizeof kHostile - 1);
  std::vector<Deadlock> ds(1);
  std::vector<WaitAnalysis> ws(1);
  ringDeadlock(2, &ds[0], &ws[0]);
  DeadlockLock table = tableLockOf(12, 2);
  table.table.known = true;
  table.table.creator = hostile;
  table.table.name = hostile;
  ds[0].transactions[0].locks.push_back(table);
  ds[0].transactions[0].locks[0].rowData.present = true;
  ds[0].transactions[0].locks[0].rowData.catalogIndex = 9;  // SYSDBAUTH
  ds[0].transactions[0].locks[0].rowData.fixed.assign(8, 'x');
  ds[0].transactions[0].locks[0].rowData.fixed.insert(
      ds[0].transactions[0].locks[0].rowData.fixed.end(), hostile.begin(),
      hostile.begin() + 8);
  ReplayedApplication app;
  ReplayedRequest r;
  r.listed = true;
  r.kind = 5;
  r.planCreator = hostile;
  r.planName = hostile;
  r.textAnswer = {LookupOutcome::kAnswered, 0};
  r.statementText = hostile;
  r.textLines = {hostile + "\n"};
  app.requests.push_back(r);
  ds[0].applications.push_back(app);
  std::string whole = pageOf(ds, ws, hostile);
  PageParts parts = partsOf(whole);
  std::string page = parts.page + parts.sections;
  EXPECT_EQ(countOf(page, "<script"), 2);  // the data block, the script
  EXPECT_EQ(countOf(page, "</script>"), 2);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("alert(1)</"), std::string::npos);
  EXPECT_TRUE(validUtf8(page));
  for (char c : whole) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << int(byte);
  }
}

// Key data without a catalog layout shows as hex with its bytes as text
// beside it, as the classic report's dump does; markup in it stays text.
TEST(HtmlWriterTest, RowDataShowsItsBytesAsTextBesideTheHex) {
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  RowKeyData& data = d.transactions[0].locks[0].rowData;
  data.present = true;
  data.catalogIndex = -1;
  data.fixed = {0x86, 0x87, 'C', '-', '0', '8', '1', '5'};
  data.variable = {'<', 'b', '>', 0x00};
  size_t openAt = 0;
  std::string html = deadlockSectionHtml(d, w, 1, &openAt);
  EXPECT_NE(
      html.find("Fix 8687432D30383135 <span class=\"chars\">..C-0815</span>"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("Var 3C623E00 <span class=\"chars\">&lt;b&gt;.</span>"),
            std::string::npos)
      << html;
}

TEST(HtmlWriterTest, AHiddenTransactionShowsNeitherLocksNorReplay) {
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  d.transactions[1].locks[0].page = 4711;
  d.transactions[1].hidden = true;
  ReplayedApplication app;
  app.transaction = 1;
  ReplayedRequest r;
  r.listed = true;
  r.kind = 5;
  r.planName = "HIDDENPL";
  app.requests.push_back(r);
  d.applications.push_back(app);
  size_t openAt = 0;
  std::string html = deadlockSectionHtml(d, w, 1, &openAt);
  EXPECT_EQ(html.find("4711"), std::string::npos);
  EXPECT_EQ(html.find("HIDDENPL"), std::string::npos);
  EXPECT_NE(html.find("left out (--victims-only)"), std::string::npos);
  EXPECT_NE(html.find("#2 PID 101"), std::string::npos);  // still in the graph
}

// A deadlock the trace gave no time record for has no time: not 1970's
// (1969's west of Greenwich), in its heading, its contents row, its replay.
TEST(HtmlWriterTest, ADeadlockWithoutItsTimeRecordShowsNoTime) {
  ScopedTimeZone zone("EST5EDT");
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  d.seconds = 0;
  d.tick = 0;
  d.hasTime = false;
  ReplayedApplication app;
  app.transaction = 0;
  ReplayedRequest r;
  r.listed = true;
  r.kind = 5;
  r.hasTime = true;
  r.tick = 1500000;
  app.requests.push_back(r);
  d.applications.push_back(app);
  size_t openAt = 0;
  std::string section = deadlockSectionHtml(d, w, 1, &openAt);
  std::string entry = deadlockEntryJson(d, w, 1, "");
  EXPECT_NE(entry.find("\"s\":-1,"), std::string::npos) << entry;
  for (const std::string& html : {section, entry}) {
    EXPECT_NE(html.find("unknown time"), std::string::npos) << html;
    EXPECT_EQ(html.find("1969"), std::string::npos) << html;
    EXPECT_EQ(html.find("1970"), std::string::npos) << html;
  }
  EXPECT_EQ(countOf(section, "unknown time"), 2);  // the heading, the request
  EXPECT_NE(section.find("no time record"), std::string::npos);
  EXPECT_EQ(section.find("tick 0"), std::string::npos);
}

// A request's time shows the time of day, and the date too when it is not
// the deadlock's; a whole second shows ".000" after the seconds, before the
// zone, whichever day it is.
TEST(HtmlWriterTest, RequestTimesKeepTheirColumnOnAnyDay) {
  ScopedTimeZone zone("UTC0");
  constexpr int32_t kTick = 100000;  // at 1992-03-05 14:07:09
  constexpr int32_t kToMidnight = (14 * 3600 + 7 * 60 + 9 + 1) * 1000;
  struct Case {
    int32_t before;  // milliseconds before the deadlock
    const char* shown;
  } cases[] = {
      {250, "14:07:08.750 +00:00"},
      {2000, "14:07:07.000 +00:00"},
      {kToMidnight, "1992-03-04 23:59:59.000 +00:00"},
      {kToMidnight - 500, "1992-03-04 23:59:59.500 +00:00"},
  };
  for (const Case& c : cases) {
    Deadlock d;
    WaitAnalysis w;
    ringDeadlock(2, &d, &w);
    d.seconds = 699804429;
    d.tick = kTick;
    d.hasTime = true;
    ReplayedApplication app;
    app.transaction = 0;
    ReplayedRequest r;
    r.listed = true;
    r.kind = 5;
    r.hasTime = true;
    r.tick = kTick - c.before;
    app.requests.push_back(r);
    d.applications.push_back(app);
    size_t openAt = 0;
    std::string section = deadlockSectionHtml(d, w, 1, &openAt);
    EXPECT_NE(section.find(std::string(">") + c.shown + "  TID "),
              std::string::npos)
        << c.shown << "\n"
        << section;
  }
}

// Without a database every lookup fails: the page says nothing of it; with
// one, a failure is worth showing.
TEST(HtmlWriterTest, LookupFailuresShowOnlyWithADatabase) {
  for (bool database : {false, true}) {
    Deadlock d;
    WaitAnalysis w;
    ringDeadlock(2, &d, &w);
    d.usedDatabase = database;
    d.transactions[0].locks[0].rowData.answer = {LookupOutcome::kFailed, -1024};
    size_t openAt = 0;
    std::string html = deadlockSectionHtml(d, w, 1, &openAt);
    EXPECT_EQ(html.find("lookup failed (-1024)") != std::string::npos, database)
        << database;
  }
}

// The page reaches the file while the deadlocks arrive, a write of at most
// 64 KiB at a time and each block once it is full (the writer keeps no
// more than a write's worth of entries and one block's sections), and it
// is whole only after finish.
TEST(HtmlWriterTest, EntriesAreWrittenAsTheDeadlocksArrive) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  HtmlWriter writer(out, "trace.trc");
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  constexpr int kDeadlocks = 3000;
  constexpr size_t kMostWaiting = 64 * 1024 + 4096;
  size_t lastSize = 0;
  int lastGrowth = 0;
  for (int n = 1; n <= kDeadlocks; ++n) {
    ASSERT_TRUE(writer.write(d, w));
    std::fflush(out);
    std::string sofar(buffer, size);
    EXPECT_EQ(sofar.find("</html>"), std::string::npos);
    if (size != lastSize) {
      // What waited came out whole: it ends after an entry or a block.
      EXPECT_TRUE(sofar.back() == '}' || sofar.back() == '"') << n;
      lastSize = size;
      lastGrowth = n;
    }
    // Entry n is about 150 bytes: the writer never held more than a
    // write's worth of them.
    ASSERT_LT(static_cast<size_t>(n - lastGrowth) * 150, kMostWaiting) << n;
  }
  EXPECT_NE(std::string(buffer, size)
                .find("{\"n\":" + std::to_string(kDeadlocks / 2) + ","),
            std::string::npos);
  ASSERT_TRUE(writer.finish(Summary{}));
  std::fclose(out);
  std::string page(buffer, size);
  std::free(buffer);
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
  PageParts parts = partsOf(page);
  EXPECT_EQ(countOf(parts.sections, "<section class=\"deadlock\""), kDeadlocks);
}

// On several cores the scan's threads make each deadlock's entry and
// section before its number is known: the page from those texts is the
// page write makes, byte for byte, past a block's end and with texts
// from the trace that hold the bytes the formatter marks with.
TEST(HtmlWriterTest, TextsMadeAheadGiveThePageWriteGives) {
  std::vector<std::pair<Deadlock, WaitAnalysis>> deadlocks;
  for (int n = 1; n <= 4 * kSectionsPerBlock + 5; ++n) {
    Deadlock d;
    WaitAnalysis w;
    ringDeadlock(1 + n % 4, &d, &w);
    d.offset = 1000 * n;
    d.tick = 5000;
    d.hasTime = n % 3 != 0;
    d.refused = n == 7;
    ReplayedApplication app;
    app.transaction = 0;
    ReplayedRequest r;
    r.listed = true;
    r.kind = 5;
    r.hasTime = true;
    r.tick = 4000 - n;
    r.planCreator = "A\x01\x02";
    r.planName = std::string("P\x01") + std::to_string(n);
    app.requests.push_back(r);
    d.applications.push_back(app);
    deadlocks.emplace_back(d, w);
  }
  std::string pages[2];
  for (int made = 0; made < 2; ++made) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    HtmlWriter writer(out, "trace\x01.trc");
    ASSERT_TRUE(writer.formatter());
    for (const auto& [d, w] : deadlocks) {
      ASSERT_TRUE(made == 1 ? writer.writeFormatted(writer.formatter()(d, w))
                            : writer.write(d, w));
    }
    ASSERT_TRUE(writer.finish(Summary{}));
    std::fclose(out);
    pages[made] = std::string(buffer, size);
    std::free(buffer);
  }
  EXPECT_EQ(pages[1], pages[0]);
  PageParts parts = partsOf(pages[1]);
  EXPECT_EQ(parts.page.find('\x01'), std::string::npos);
  EXPECT_EQ(parts.sections.find('\x01'), std::string::npos);
  std::string last = std::to_string(deadlocks.size());
  EXPECT_NE(parts.sections.find("id=\"deadlock-" + last + "\""),
            std::string::npos);
  EXPECT_NE(parts.page.find("{\"n\":" + last + ","), std::string::npos);
}

// A long replay's section goes to its drain in pieces of about 64 KiB as
// it is made; the pieces make the section made whole, and the page written
// that way, with texts made ahead around it, is the page write makes.
TEST(HtmlWriterTest, ALongReplayIsDeflatedAsItIsMade) {
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  ReplayedApplication app;
  app.transaction = 0;
  for (int i = 0; i < 20000; ++i) {
    ReplayedRequest r;
    r.listed = true;
    r.kind = 5;
    r.planCreator = "APPL";
    r.planName = "PLAN" + std::to_string(i % 7);
    r.section = static_cast<int16_t>(i % 11);
    app.requests.push_back(r);
  }
  d.applications.push_back(app);
  PageTimes times;
  std::string whole, left, pieces;
  size_t largest = 0;
  int handed = 0;
  appendDeadlockSectionHtml(&whole, d, w, "1", true, &times);
  appendDeadlockSectionHtml(&left, d, w, "1", true, &times,
                            [&](std::string* text) {
                              largest = std::max(largest, text->size());
                              ++handed;
                              pieces += *text;
                              text->clear();
                            });
  pieces += left;
  EXPECT_EQ(pieces, whole);
  EXPECT_GT(handed, 10);
  EXPECT_LT(largest, 64 * 1024 + 1024);

  std::string pages[2];
  for (int made = 0; made < 2; ++made) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    HtmlWriter writer(out, "trace.trc");
    Deadlock small;
    WaitAnalysis smallAnalysis;
    ringDeadlock(3, &small, &smallAnalysis);
    for (int n = 1; n <= 2 * kSectionsPerBlock + 3; ++n) {
      bool viaText = made == 1 && n != 5 && n != kSectionsPerBlock;
      const Deadlock& at = n == 5 || n == kSectionsPerBlock ? d : small;
      const WaitAnalysis& atAnalysis =
          n == 5 || n == kSectionsPerBlock ? w : smallAnalysis;
      ASSERT_TRUE(
          viaText ? writer.writeFormatted(writer.formatter()(at, atAnalysis))
                  : writer.write(at, atAnalysis));
    }
    ASSERT_TRUE(writer.finish(Summary{}));
    std::fclose(out);
    pages[made] = std::string(buffer, size);
    std::free(buffer);
  }
  EXPECT_EQ(pages[1], pages[0]);
}

// The sections the page's script finds for each deadlock, as it finds
// them: the data block's entries and strings each in their own order,
// deadlock n's section the (n - 1) % per-block'th of string
// (n - 1) / per-block, inflated and split at U+001E. Each is checked to be
// deadlock n's; returns how many entries there are.
size_t checkSectionsAsTheScriptFindsThem(const std::string& page) {
  size_t begin = page.find("data-per-block=\"");
  EXPECT_NE(begin, std::string::npos);
  int perBlock = std::atoi(page.c_str() + begin + 16);
  begin = page.find('[', begin);
  size_t end = page.find("\n]</script>", begin);
  nlohmann::json data = nlohmann::json::parse(
      page.substr(begin, end + 2 - begin), nullptr, false);
  EXPECT_TRUE(data.is_array());
  std::vector<nlohmann::json> entries;
  std::vector<std::string> blocks;
  for (const auto& item : data) {
    if (item.is_string()) {
      blocks.push_back(item.get<std::string>());
    } else {
      entries.push_back(item);
    }
  }
  EXPECT_EQ(blocks.size(), (entries.size() + perBlock - 1) / perBlock);
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::vector<std::string> sections;
    std::string inflated = inflatedBlock(blocks[b]);
    for (size_t at = 0;;) {
      size_t next = inflated.find('\x1E', at);
      sections.push_back(inflated.substr(at, next - at));
      if (next == std::string::npos) break;
      at = next + 1;
    }
    for (size_t i = 0; i < sections.size(); ++i) {
      size_t n = b * perBlock + i + 1;
      EXPECT_NE(sections[i].find("id=\"deadlock-" + std::to_string(n) + "\""),
                std::string::npos)
          << n;
      if (n <= entries.size()) {
        EXPECT_EQ(entries[n - 1]["n"], n);
      }
    }
    EXPECT_EQ(sections.size(),
              std::min<size_t>(perBlock, entries.size() - b * perBlock));
  }
  return entries.size();
}

// A block whose sections are too long to wait for its end (a replay of
// 20,000 requests) is written while it is made: when that deadlock's
// write returns, little of the block's string waits, and
// each deadlock's section is still where the script looks for it, on
// one core and with texts made ahead alike, the long replay first in its
// block, in the middle or last.
TEST(HtmlWriterTest, ALongBlockIsWrittenWhileItIsMade) {
  Deadlock longOne;
  WaitAnalysis longAnalysis;
  ringDeadlock(2, &longOne, &longAnalysis);
  ReplayedApplication app;
  app.transaction = 0;
  for (int i = 0; i < 20000; ++i) {
    ReplayedRequest r;
    r.listed = true;
    r.kind = 5;
    r.hasTime = true;
    r.tick = 100 + i;
    r.planCreator = "APPL";
    r.planName = "PLAN" + std::to_string(i * 7919 % 100003);
    r.section = static_cast<int16_t>(i % 11);
    app.requests.push_back(r);
  }
  longOne.applications.push_back(app);
  Deadlock small;
  WaitAnalysis smallAnalysis;
  ringDeadlock(3, &small, &smallAnalysis);
  const std::vector<int> longOnes = {1, kSectionsPerBlock / 2,
                                     2 * kSectionsPerBlock,
                                     2 * kSectionsPerBlock + 2};
  std::string pages[2];
  for (int made = 0; made < 2; ++made) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    HtmlWriter writer(out, "trace.trc");
    std::vector<size_t> writtenAfter;
    for (int n = 1; n <= 2 * kSectionsPerBlock + 5; ++n) {
      bool isLong = std::count(longOnes.begin(), longOnes.end(), n) > 0;
      if (isLong) {
        ASSERT_TRUE(writer.write(longOne, longAnalysis));
        std::fflush(out);
        writtenAfter.push_back(size);
      } else if (made == 1) {
        ASSERT_TRUE(
            writer.writeFormatted(writer.formatter()(small, smallAnalysis)));
      } else {
        ASSERT_TRUE(writer.write(small, smallAnalysis));
      }
    }
    ASSERT_TRUE(writer.finish(Summary{}));
    std::fclose(out);
    pages[made] = std::string(buffer, size);
    std::free(buffer);
    EXPECT_EQ(checkSectionsAsTheScriptFindsThem(pages[made]),
              2 * kSectionsPerBlock + 5u);
    // The first block, with two long replays: most of its string was out
    // when the second one's write returned (the deflate stream keeps
    // some, in its memory of a fixed size).
    size_t string = pages[made].find(",\n\"", pages[made].find("{\"n\":1,"));
    size_t stringEnd = pages[made].find('"', string + 3);
    ASSERT_NE(stringEnd, std::string::npos);
    EXPECT_GT(stringEnd - string, 200u * 1024);
    EXPECT_GT(writtenAfter[1], string + (stringEnd - string) / 2) << made;
  }
  EXPECT_EQ(pages[1], pages[0]);
}

// The header names the filters the run was given; a page without them
// says nothing of filters.
TEST(HtmlWriterTest, TheHeaderNamesTheFiltersInForce) {
  for (const std::string& filters :
       {std::string(), std::string("--app=7 --table=A<B")}) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    HtmlWriter writer(out, "trace.trc", filters);
    ASSERT_TRUE(writer.finish(Summary{}));
    std::fclose(out);
    std::string page(buffer, size);
    std::free(buffer);
    bool named = page.find("<strong>Filtered:</strong>") != std::string::npos;
    EXPECT_EQ(named, !filters.empty());
    if (named) {
      EXPECT_NE(page.find("--app=7 --table=A&lt;B"), std::string::npos);
    }
  }
}

struct Box {
  double x, y, w, h;
};

std::vector<Box> nodeBoxes(const std::string& svg) {
  std::regex rect(
      "<rect x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" "
      "height=\"([0-9.]+)\"");
  std::vector<Box> boxes;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect);
       it != std::sregex_iterator(); ++it) {
    boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]),
                     std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return boxes;
}

TEST(WaitGraphSvgTest, EveryTransactionIsOneBoxAndNoBoxesOverlap) {
  for (int n : {2, 3, 5, 12, 40}) {
    Deadlock d;
    WaitAnalysis w;
    ringDeadlock(n, &d, &w);
    std::string svg = waitGraphSvg(d, w, "x");
    std::vector<Box> boxes = nodeBoxes(svg);
    ASSERT_EQ(boxes.size(), static_cast<size_t>(n + 1)) << n;
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        bool apart = boxes[i].x + boxes[i].w <= boxes[j].x ||
                     boxes[j].x + boxes[j].w <= boxes[i].x ||
                     boxes[i].y + boxes[i].h <= boxes[j].y ||
                     boxes[j].y + boxes[j].h <= boxes[i].y;
        EXPECT_TRUE(apart) << n << ": boxes " << i << " and " << j;
      }
    }
    EXPECT_EQ(countOf(svg, "<g class=\"edge\">"), n + 1) << n;
    EXPECT_EQ(countOf(svg, "class=\"node victim\""), 1) << n;
  }
}

TEST(WaitGraphSvgTest, ATransactionTwiceInACycleIsDrawnOnce) {
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(3, &d, &w);
  w.cycles[0].transactions = {0, 1, 0, 2};  // a closed walk
  EXPECT_EQ(nodeBoxes(waitGraphSvg(d, w, "x")).size(), 4u);
}

TEST(WaitGraphSvgTest, EdgesOutsideTheDeadlockAreLeftOut) {
  Deadlock d;
  WaitAnalysis w;
  ringDeadlock(2, &d, &w);
  w.edges.push_back(WaitEdge{0, 9, 1, 0, 0, 'T', 0, 1, 1});
  w.edges.push_back(WaitEdge{-1, 0, 1, 0, 0, 'T', 0, 1, 1});
  EXPECT_EQ(countOf(waitGraphSvg(d, w, "x"), "<g class=\"edge\">"), 3);
}

TEST(WaitGraphSvgTest, NoTransactionsGiveASmallPictureThatSaysSo) {
  std::string svg = waitGraphSvg(Deadlock{}, WaitAnalysis{}, "x");
  EXPECT_NE(svg.find("No transactions"), std::string::npos);
}

TEST(WaitGraphSvgTest, LabelsNameTheTableWhenTheDeadlockKnowsIt) {
  Deadlock d;
  DeadlockTransaction t;
  DeadlockLock table = tableLockOf(12, 2);
  table.table.known = true;
  table.table.creator = "APPL";
  table.table.name = "ORDERS";
  t.locks.push_back(table);
  d.transactions.push_back(t);
  EXPECT_EQ(waitedObjectLabel(d, 12, 230, 4, 'R'), "APPL.ORDERS row 230:4");
  EXPECT_EQ(waitedObjectLabel(d, 12, 0, 0, 'T'), "APPL.ORDERS table");
  EXPECT_EQ(waitedObjectLabel(d, 14, 88, 2, 'R'), "file 14 row 88:2");
  EXPECT_EQ(waitedObjectLabel(d, 14, 1, 2, 'Q'), "file 14 lock 'Q' 1:2");
}

// An edge's label says in words what the waiter waits for; a mode the
// analysis does not know is left out rather than shown as a sign.
TEST(WaitGraphSvgTest, EdgeLabelsSayTheWaitInWords) {
  struct Case {
    uint8_t asked, held;
    const char* label;
  } kCases[] = {
      {5, 3, ">waits for file 12 row 1:0 in X held in S<"},
      {kUnknownMode, 5, ">waits for file 12 row 1:0 held in X<"},
      {kUnknownMode, kUnknownMode, ">waits for file 12 row 1:0<"},
  };
  for (const Case& c : kCases) {
    Deadlock d;
    WaitAnalysis w;
    ringDeadlock(2, &d, &w);
    w.edges.resize(1);
    w.edges[0].askedMode = c.asked;
    w.edges[0].heldMode = c.held;
    std::string svg = waitGraphSvg(d, w, "deadlock-1");
    EXPECT_NE(svg.find(c.label), std::string::npos) << c.label << "\n" << svg;
    EXPECT_EQ(svg.find("asks"), std::string::npos);
  }
}

}  // namespace
