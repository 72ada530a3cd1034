#include "report/writers/json_writer.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary.h"
#include "report/iso_time.h"
#include "report/latin1.h"
#include "report/row_key_text.h"
#include "report/vocabulary.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kRefusedReason =
    "more than 255 transactions or 4096 locks";

Json text(std::string_view bytes) { return latin1ToUtf8(bytes); }

// One line of JSON. Every text went through latin1ToUtf8, so the dump never
// meets invalid UTF-8; replacing is the guard that keeps it from throwing.
// The dump escapes the control characters below U+0020; DEL and the C1
// controls U+0080 to U+009F (the bytes 0x80 to 0x9F) are escaped here, so
// that no control character reaches a terminal that shows the line. They
// occur only inside strings.
std::string dumped(const Json& json) {
  std::string line = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (line.find('\x7F') == std::string::npos &&
      line.find('\xC2') == std::string::npos) {
    return line;
  }
  std::string escaped;
  escaped.reserve(line.size() + 16);
  for (size_t i = 0; i < line.size(); ++i) {
    auto byte = static_cast<unsigned char>(line[i]);
    unsigned code = 0;
    if (byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(line[++i]);
    } else {
      escaped.push_back(line[i]);
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    escaped += text;
  }
  return escaped;
}

std::string trimmed(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = name.find_last_not_of(' ');
  return std::string(name.substr(first, last - first + 1));
}

// A lock mode's name without its alignment blanks ("IX"), or null for a
// mode without a name.
Json modeName(uint8_t mode) {
  if (lockModeName(mode) == nullptr) return nullptr;
  return lockModeWord(mode);
}

Json timeOf(int64_t seconds, int milliseconds) {
  std::string iso = isoLocalTime(seconds, milliseconds);
  if (iso.empty()) return nullptr;
  return iso;
}

Json lookupOf(const LookupAnswer& answer) {
  const char* outcome = "not_asked";
  switch (answer.outcome) {
    case LookupOutcome::kNotAsked: outcome = "not_asked"; break;
    case LookupOutcome::kAnswered: outcome = "answered"; break;
    case LookupOutcome::kNoRow: outcome = "no_row"; break;
    case LookupOutcome::kFailed: outcome = "failed"; break;
  }
  return Json{{"outcome", outcome}, {"code", answer.code}};
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

Json lockName(uint16_t fileId, uint32_t page, uint16_t row, uint8_t type) {
  return Json{{"file_id", fileId},
              {"page", page},
              {"row", row},
              {"type", text(std::string(1, static_cast<char>(type)))}};
}

Json tableOf(const TableName& table) {
  Json json{{"lookup", lookupOf(table.answer)}, {"known", table.known}};
  if (table.known) {
    json["creator"] = text(table.creator);
    json["name"] = text(table.name);
  }
  json["catalog_index"] = table.catalogIndex;
  return json;
}

RowKeyBytes rowKeyBytesOf(const RowKeyData& data) {
  return RowKeyBytes{data.fixed.data(), static_cast<int>(data.fixed.size()),
                     data.variable.data(),
                     static_cast<int>(data.variable.size()), data.fixedCut};
}

Json catalogTableOf(int16_t index) {
  const char* name = catalogTableName(index);
  if (name == nullptr) return nullptr;
  return name;
}

Json rowDataOf(const RowKeyData& data) {
  Json json{{"lookup", lookupOf(data.answer)}, {"present", data.present}};
  if (!data.present) return json;
  json["catalog_index"] = data.catalogIndex;
  json["catalog_table"] = catalogTableOf(data.catalogIndex);
  std::vector<RowKeyField> fields;
  bool decoded = catalogRowFields(rowKeyBytesOf(data), data.catalogIndex,
                                  &fields);
  if (decoded) {
    Json list = Json::array();
    for (const RowKeyField& field : fields) {
      if (field.isNumber) {
        list.push_back(field.number);
      } else {
        list.push_back(text(field.text));
      }
    }
    json["fields"] = std::move(list);
  } else {
    json["fields"] = nullptr;
  }
  json["fixed_cut"] = data.fixedCut;
  json["fixed_hex"] = hexOf(data.fixed);
  json["variable_hex"] = hexOf(data.variable);
  return json;
}

Json lockOf(const DeadlockLock& lock) {
  Json json = lockName(lock.fileId, lock.page, lock.row, lock.lockType);
  json["type_code"] = lock.lockType;
  json["held_mode"] = modeName(lock.heldMode);
  json["held_mode_code"] = lock.heldMode;
  json["convert_mode"] =
      lock.convertMode == 0 ? Json(nullptr) : modeName(lock.convertMode);
  json["convert_mode_code"] = lock.convertMode;
  json["waiters"] = lock.waiters;
  if (lock.lockType == kTableLock) json["table"] = tableOf(lock.table);
  if (lock.lockType == kRowLock) json["row_data"] = rowDataOf(lock.rowData);
  return json;
}

Json transactionOf(const DeadlockTransaction& t, int index) {
  Json locks = Json::array();
  if (!t.hidden) {
    for (const DeadlockLock& lock : t.locks) locks.push_back(lockOf(lock));
  }
  return Json{{"index", index},
              {"pid", t.pid},
              {"tid", t.tid},
              {"victim", t.victim},
              {"hidden", t.hidden},
              {"lock_count", t.lockCount & kLockCountMask},
              {"lock_count_field", t.lockCount},
              {"wait_lock", lockName(t.waitFileId, t.waitPage, t.waitRow,
                                     t.waitLockType)},
              {"locks", std::move(locks)}};
}

Json requestOf(const ReplayedRequest& r, const Deadlock& deadlock) {
  Json json{{"offset", r.offset}, {"tid", r.tid}};
  json["tick"] = r.hasTime ? Json(r.tick) : Json(nullptr);
  // The request's time is reckoned from the deadlock's: without either
  // there is none.
  if (r.hasTime && deadlock.hasTime) {
    EventTime when = eventTimeOf(deadlock.seconds, deadlock.tick, r.tick);
    json["time"] = timeOf(when.seconds, when.milliseconds);
    json["epoch_seconds"] = when.seconds;
    json["milliseconds"] = when.milliseconds;
  } else {
    json["time"] = nullptr;
    json["epoch_seconds"] = nullptr;
    json["milliseconds"] = nullptr;
  }
  json["kind"] = trimmed(requestKindName(r.kind));
  json["kind_code"] = r.kind;
  json["listed"] = r.listed;
  json["plan_creator"] = text(r.planCreator);
  json["plan_name"] = text(r.planName);
  json["section"] = r.section;
  json["isolation_lookup"] = lookupOf(r.isolationAnswer);
  json["isolation"] = r.isolationAnswer.outcome == LookupOutcome::kAnswered
                          ? text(std::string(1, r.isolation))
                          : Json(nullptr);
  json["statement_lookup"] = lookupOf(r.textAnswer);
  json["statement_text"] = r.textAnswer.outcome == LookupOutcome::kAnswered
                               ? text(r.statementText)
                               : Json(nullptr);
  Json lines = Json::array();
  for (std::string_view shown : r.textLines.lines()) {
    if (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
    lines.push_back(text(shown));
  }
  json["text_lines"] = std::move(lines);
  return json;
}

Json applicationOf(const ReplayedApplication& a, const Deadlock& deadlock) {
  Json requests = Json::array();
  for (const ReplayedRequest& r : a.requests) {
    requests.push_back(requestOf(r, deadlock));
  }
  Json json{{"transaction", a.transaction}};
  if (a.transaction >= 0 &&
      a.transaction < static_cast<int>(deadlock.transactions.size())) {
    json["pid"] = deadlock.transactions[a.transaction].pid;
    json["tid"] = deadlock.transactions[a.transaction].tid;
  }
  json["unit_of_work_start"] = a.unitOfWorkStart;
  json["positioned"] = a.positioned;
  json["requests"] = std::move(requests);
  return json;
}

// A transaction --victims-only leaves out: its locks and replay are not
// written.
bool isHidden(const Deadlock& deadlock, int transaction) {
  return transaction >= 0 &&
         transaction < static_cast<int>(deadlock.transactions.size()) &&
         deadlock.transactions[transaction].hidden;
}

Json edgeOf(const WaitEdge& e) {
  Json json{{"waiter", e.waiter}, {"holder", e.holder}};
  json["lock"] = lockName(e.fileId, e.page, e.row, e.lockType);
  json["holder_lock"] = e.holderLock;
  json["asked_mode"] = e.askedMode == kUnknownMode ? Json(nullptr)
                                                   : modeName(e.askedMode);
  json["asked_mode_code"] =
      e.askedMode == kUnknownMode ? Json(nullptr) : Json(e.askedMode);
  json["held_mode"] = modeName(e.heldMode);
  json["held_mode_code"] = e.heldMode;
  return json;
}

Json victimOf(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  std::vector<int> victims;
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    if (deadlock.transactions[i].victim) victims.push_back(static_cast<int>(i));
  }
  Json pid = nullptr;
  if (!victims.empty()) pid = deadlock.transactions[victims.front()].pid;
  return Json{{"tid", deadlock.victimTid},
              {"pid", pid},
              {"transactions", victims},
              {"ambiguous", victims.size() > 1 || analysis.victimAmbiguous}};
}

Json analysisOf(const WaitAnalysis& analysis, Json* cycles, Json* bystanders) {
  Json edges = Json::array();
  for (const WaitEdge& e : analysis.edges) edges.push_back(edgeOf(e));
  *cycles = Json::array();
  for (const WaitCycle& c : analysis.cycles) {
    cycles->push_back(Json{{"transactions", c.transactions},
                           {"edges", c.edges},
                           {"other_edges", c.otherEdges},
                           {"victims", c.victims}});
  }
  *bystanders = Json::array();
  for (const Bystander& b : analysis.bystanders) {
    bystanders->push_back(
        Json{{"transaction", b.transaction}, {"edges", b.edges}});
  }
  return edges;
}

Json withCounts(Json json, const SummaryCounts& c) {
  json["count"] = c.count;
  json["victim_count"] = c.victimCount;
  json["share"] = c.share;
  return json;
}

Json shapeStepOf(const ShapeStep& step) {
  return Json{{"file_id", step.fileId},
              {"table", text(step.table)},
              {"type", text(std::string(1, static_cast<char>(step.lockType)))},
              {"asked_mode", step.askedMode == kUnknownMode
                                 ? Json(nullptr)
                                 : modeName(step.askedMode)},
              {"held_mode", step.heldMode == kUnknownMode
                                ? Json(nullptr)
                                : modeName(step.heldMode)},
              {"plan_creator", text(step.statement.planCreator)},
              {"plan_name", text(step.statement.planName)},
              {"section", step.statement.section}};
}

Json applicationsOf(const std::vector<SummaryApplication>& list) {
  Json json = Json::array();
  for (const SummaryApplication& a : list) {
    json.push_back(withCounts(Json{{"pid", a.pid}}, a.counts));
  }
  return json;
}

void addRanked(const Summary& s, Json* json) {
  Json tables = Json::array();
  for (const SummaryTable& t : s.tables) {
    tables.push_back(withCounts(
        Json{{"file_id", t.fileId},
             {"name", t.name.empty() ? Json(nullptr) : text(t.name)}},
        t.counts));
  }
  Json statements = Json::array();
  for (const SummaryStatement& st : s.statements) {
    statements.push_back(withCounts(
        Json{{"plan_creator", text(st.planCreator)},
             {"plan_name", text(st.planName)},
             {"section", st.section},
             {"first_line",
              st.firstLine.empty() ? Json(nullptr) : text(st.firstLine)}},
        st.counts));
  }
  Json shapes = Json::array();
  for (const SummaryShape& shape : s.shapes) {
    Json cycles = Json::array();
    for (const auto& cycle : shape.cycles) {
      Json steps = Json::array();
      for (const ShapeStep& step : cycle) steps.push_back(shapeStepOf(step));
      cycles.push_back(std::move(steps));
    }
    shapes.push_back(Json{{"shape_key", shape.key},
                          {"cycles", std::move(cycles)},
                          {"count", shape.count},
                          {"first_offset", shape.firstOffset},
                          {"last_offset", shape.lastOffset}});
  }
  (*json)["tables"] = std::move(tables);
  (*json)["statements"] = std::move(statements);
  (*json)["applications"] = applicationsOf(s.applications);
  (*json)["victim_applications"] = applicationsOf(s.victimApplications);
  (*json)["shapes"] = std::move(shapes);
}

}  // namespace

std::string summaryJson(const Summary& s) {
  Json json{{"schema", kJsonSchemaVersion},
            {"kind", "summary"}};
  // Only a run whose trace could not be read to its end says so: the
  // summary of a whole trace stays as it always was.
  if (!s.readError.empty()) {
    json["complete"] = false;
    json["incomplete_reason"] = text(s.readError);
  }
  json["deadlocks_found"] = s.deadlocksFound;
  json["deadlocks"] = s.deadlocks;
  json["refused"] = s.refused;
  json["transactions"] = s.transactions;
  // The same two counts under names no deadlock object uses for another
  // type: a loader that types a column by its name reads these (docs/JSON.md).
  json["deadlocks_refused"] = s.refused;
  json["transactions_total"] = s.transactions;
  json["deadlocks_untimed"] = s.untimed;
  json["victims"] = s.victims;
  json["filtered"] = s.filtered;
  bool spanned = s.deadlocks > s.untimed;  // the span is valid
  json["first_time"] = spanned ? timeOf(s.firstSeconds, 0) : Json(nullptr);
  json["first_epoch_seconds"] = spanned ? Json(s.firstSeconds) : Json(nullptr);
  json["last_time"] = spanned ? timeOf(s.lastSeconds, 0) : Json(nullptr);
  json["last_epoch_seconds"] = spanned ? Json(s.lastSeconds) : Json(nullptr);
  json["top"] = s.top;
  addRanked(s, &json);
  json["distinct_tables"] = s.distinctTables;
  json["distinct_statements"] = s.distinctStatements;
  json["distinct_applications"] = s.distinctApplications;
  json["distinct_victim_applications"] = s.distinctVictimApplications;
  json["distinct_shapes"] = s.distinctShapes;
  json["bucket"] = s.bucket;
  json["bucket_seconds"] = s.bucketSeconds;
  Json buckets = Json::array();
  for (const SummaryBucket& b : s.buckets) {
    buckets.push_back(Json{{"start_epoch_seconds", b.start},
                           {"start_time", timeOf(b.start, 0)},
                           {"count", b.count}});
  }
  json["buckets"] = std::move(buckets);
  return dumped(json);
}

std::string deadlockJson(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         int number, const TableNames* names) {
  return numberedDeadlockJson(number,
                              deadlockJsonFields(deadlock, analysis, names));
}

std::string numberedDeadlockJson(int number, const std::string& fields) {
  // The object's first fields, as the JSON dump writes them.
  return "{\"schema\":" + std::to_string(kJsonSchemaVersion) +
         ",\"kind\":\"deadlock\",\"number\":" + std::to_string(number) + "," +
         fields;
}

std::string deadlockJsonFields(const Deadlock& deadlock,
                               const WaitAnalysis& analysis,
                               const TableNames* names) {
  Json json{{"offset", deadlock.offset}, {"refused", deadlock.refused}};
  if (deadlock.refused) {
    json["reason"] = kRefusedReason;
    return dumped(json).substr(1);  // without the opening brace
  }
  json["cut_short"] = deadlock.cutShort;
  // Without its time record the deadlock has no time, not 1970's.
  bool timed = deadlock.hasTime;
  json["time"] = timed ? timeOf(deadlock.seconds, 0) : Json(nullptr);
  json["epoch_seconds"] = timed ? Json(deadlock.seconds) : Json(nullptr);
  json["tick"] = timed ? Json(deadlock.tick) : Json(nullptr);
  json["victim"] = victimOf(deadlock, analysis);
  json["used_database"] = deadlock.usedDatabase;
  json["shape_key"] = shapeId(deadlockShape(deadlock, analysis, names));
  Json transactions = Json::array();
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    transactions.push_back(
        transactionOf(deadlock.transactions[i], static_cast<int>(i)));
  }
  json["transactions"] = std::move(transactions);
  Json cycles, bystanders;
  json["edges"] = analysisOf(analysis, &cycles, &bystanders);
  json["cycles"] = std::move(cycles);
  json["bystanders"] = std::move(bystanders);
  Json applications = Json::array();
  for (const ReplayedApplication& a : deadlock.applications) {
    if (isHidden(deadlock, a.transaction)) continue;
    applications.push_back(applicationOf(a, deadlock));
  }
  json["applications"] = std::move(applications);
  return dumped(json).substr(1);  // without the opening brace
}

JsonWriter::JsonWriter(FILE* out, const TableNames* names)
    : out_(out), names_(names) {
  setFormatter([names](const Deadlock& deadlock, const WaitAnalysis& analysis) {
    return deadlockJsonFields(deadlock, analysis, names);
  });
}

bool JsonWriter::writeFormatted(const std::string& fields) {
  ++written_;
  return writeLine(numberedDeadlockJson(written_, fields));
}

bool JsonWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  ++written_;
  return writeLine(deadlockJson(deadlock, analysis, written_, names_));
}

bool JsonWriter::finish(const Summary& summary) {
  return writeLine(summaryJson(summary)) && std::fflush(out_) == 0;
}

bool JsonWriter::writeLine(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out_) == line.size() &&
         std::fputc('\n', out_) != EOF;
}
