/*
 * Turns one deadlock and its wait analysis into a single line of JSON and puts it on a stdio
 * stream. Small builders make the parts (locks, requests, edges, victim) as values, and
 * deadlockJson joins them. The JSON type keeps keys in the order they are added, so the order of
 * the assignments is the order of the output. Where a name, time or answer may be lacking, a null
 * or a left-out key stands for it, mostly beside the raw code it came from. The writer's own state
 * is the running number and the stream.
 */
#include "report/json_writer.h"

#include <nlohmann/json.hpp>

#include "report/iso_time.h"
#include "report/latin1.h"
#include "report/row_key_fields.h"
#include "trace/deadlock_model.h"

namespace {

using Json = nlohmann::ordered_json;

// Keeps the low 16 bits of the count: a field of 0x10003 is shown as 3. The unmasked field goes
// out beside it as lock_count_field.
constexpr uint32_t kLockCountMask = 0xFFFF;
constexpr uint8_t kRowLock = 'R';
constexpr uint8_t kTableLock = 'T';
constexpr const char* kRefusedReason =
    "more than 255 transactions or 4096 locks";

// Bytes above 0x7F are not valid UTF-8 by themselves, so texts from the trace or the database pass
// through here before they enter the JSON: byte 0xE9 becomes C3 A9.
Json text(std::string_view bytes) { return latin1ToUtf8(bytes); }

// Cuts blanks at both ends only; inner blanks and other white space stay. For " IX " first is 1
// and last is 2, so two characters are taken. A name of blanks alone gives the empty text.
std::string trimmed(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = name.find_last_not_of(' ');
  return std::string(name.substr(first, last - first + 1));
}

// A lock mode's name without its alignment blanks ("IX"), or null for a
// mode without a name.
Json modeName(uint8_t mode) {
  // The mode comes as a raw byte, so it is checked before it indexes the table of names.
  if (mode >= kLockModeNames) return nullptr;
  return trimmed(lockModeNames[mode]);
}

// An empty text from isoLocalTime means the seconds have no calendar form; that becomes null.
// Callers write the epoch seconds as well, so the number is not lost.
Json timeOf(int64_t seconds, int milliseconds) {
  std::string iso = isoLocalTime(seconds, milliseconds);
  if (iso.empty()) return nullptr;
  return iso;
}

Json lookupOf(const LookupAnswer& answer) {
  // The starting value stands if the outcome matches none of the cases.
  const char* outcome = "not_asked";
  switch (answer.outcome) {
    case LookupOutcome::kNotAsked: outcome = "not_asked"; break;
    case LookupOutcome::kAnswered: outcome = "answered"; break;
    case LookupOutcome::kNoRow: outcome = "no_row"; break;
    case LookupOutcome::kFailed: outcome = "failed"; break;
  }
  // A braced list of pairs that each begin with a string is taken by the library as an object, not
  // as an array of arrays. The other builders rely on this too.
  return Json{{"outcome", outcome}, {"code", answer.code}};
}

// Gives two upper-case digits a byte, high half first: 0x4F becomes "4F". No bytes give an empty
// text.
std::string hexOf(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

// The type byte becomes a text of one character. As it goes through text(), a value above 0x7F
// still yields valid UTF-8, and a zero byte is escaped when dumped.
Json lockName(uint16_t fileId, uint32_t page, uint16_t row, uint8_t type) {
  return Json{{"file_id", fileId},
              {"page", page},
              {"row", row},
              {"type", text(std::string(1, static_cast<char>(type)))}};
}

// The creator and name keys are left out, not null, when the table is not known; readers must test
// "known" or the presence of the keys.
Json tableOf(const TableName& table) {
  Json json{{"lookup", lookupOf(table.answer)}, {"known", table.known}};
  if (table.known) {
    json["creator"] = text(table.creator);
    json["name"] = text(table.name);
  }
  json["catalog_index"] = table.catalogIndex;
  return json;
}

// The index is signed, so both ends are checked before the table is read.
Json catalogTableOf(int16_t index) {
  if (index < 0 || index >= kCatalogTables) return nullptr;
  return catalogTableNames[index];
}

// Without data the object ends after "present". With data the raw bytes are written in hex whether
// or not they could be decoded, so a null "fields" loses nothing.
Json rowDataOf(const RowKeyData& data) {
  Json json{{"lookup", lookupOf(data.answer)}, {"present", data.present}};
  if (!data.present) return json;
  json["catalog_index"] = data.catalogIndex;
  json["catalog_table"] = catalogTableOf(data.catalogIndex);
  std::vector<RowKeyField> fields;
  bool decoded =
      decodeCatalogRow(data.fixed.data(), static_cast<int>(data.fixed.size()),
                       data.variable.data(),
                       static_cast<int>(data.variable.size()),
                       data.catalogIndex, &fields);
  if (decoded) {
    // Starts as an explicit array because a default Json value is null: a row decoded to no fields
    // must show [] and not null, which means not decoded.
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
  json["fixed_hex"] = hexOf(data.fixed);
  json["variable_hex"] = hexOf(data.variable);
  return json;
}

// The "table" key is there only for lock type 'T' and "row_data" only for 'R'; other types have
// neither. The type code is the raw byte behind the text in "type".
Json lockOf(const DeadlockLock& lock) {
  Json json = lockName(lock.fileId, lock.page, lock.row, lock.lockType);
  json["type_code"] = lock.lockType;
  json["held_mode"] = modeName(lock.heldMode);
  json["held_mode_code"] = lock.heldMode;
  // A convert mode of 0 is written as null without asking the name table, while its code still
  // shows 0. A held mode of 0 does go through the table.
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
  for (const DeadlockLock& lock : t.locks) locks.push_back(lockOf(lock));
  return Json{{"index", index},
              {"pid", t.pid},
              {"tid", t.tid},
              {"victim", t.victim},
              {"lock_count", t.lockCount & kLockCountMask},
              {"lock_count_field", t.lockCount},
              {"wait_lock", lockName(t.waitFileId, t.waitPage, t.waitRow,
                                     t.waitLockType)},
              {"locks", std::move(locks)}};
}

// A request carries only a tick, so its time is reckoned from the seconds and tick of its
// deadlock. Without a tick the same four keys are written as null, which keeps the shape of the
// object constant.
Json requestOf(const ReplayedRequest& r, const Deadlock& deadlock) {
  Json json{{"offset", r.offset}, {"tid", r.tid}};
  if (r.hasTime) {
    EventTime when = eventTimeOf(deadlock.seconds, deadlock.tick, r.tick);
    json["tick"] = r.tick;
    json["time"] = timeOf(when.seconds, when.milliseconds);
    json["epoch_seconds"] = when.seconds;
    json["milliseconds"] = when.milliseconds;
  } else {
    json["tick"] = nullptr;
    json["time"] = nullptr;
    json["epoch_seconds"] = nullptr;
    json["milliseconds"] = nullptr;
  }
  // A kind outside the table borrows the name of the kRequestUnknown row, as the number is used as
  // an index below. "kind_code" keeps the number as it came.
  int kind = r.kind >= 0 && r.kind < kRequestTableRows
                 ? r.kind
                 : static_cast<int>(kRequestUnknown);
  json["kind"] = trimmed(requestTable[kind].name);
  json["kind_code"] = r.kind;
  json["listed"] = r.listed;
  json["plan_creator"] = text(r.planCreator);
  json["plan_name"] = text(r.planName);
  json["section"] = r.section;
  json["isolation_lookup"] = lookupOf(r.isolationAnswer);
  // The value is shown only for an answered lookup; otherwise it is null and the lookup object
  // before it tells why. The statement text follows the same rule.
  json["isolation"] = r.isolationAnswer.outcome == LookupOutcome::kAnswered
                          ? text(std::string(1, r.isolation))
                          : Json(nullptr);
  json["statement_lookup"] = lookupOf(r.textAnswer);
  json["statement_text"] = r.textAnswer.outcome == LookupOutcome::kAnswered
                               ? text(r.statementText)
                               : Json(nullptr);
  Json lines = Json::array();
  for (const std::string& line : r.textLines) {
    std::string_view shown = line;
    // Drops one newline at most: "a\n" gives "a", "a\n\n" keeps its first newline. The view only
    // narrows, so the stored line is unchanged.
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
  // The transaction number may lie outside the deadlock's list. Then pid and tid are left out, and
  // "transaction" still shows the number.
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

Json edgeOf(const WaitEdge& e) {
  Json json{{"waiter", e.waiter}, {"holder", e.holder}};
  json["lock"] = lockName(e.fileId, e.page, e.row, e.lockType);
  json["holder_lock"] = e.holderLock;
  // kUnknownMode is caught before modeName and before the code is written, so an unknown mode
  // shows as null in both keys and not as a number.
  json["asked_mode"] = e.askedMode == kUnknownMode ? Json(nullptr)
                                                   : modeName(e.askedMode);
  json["asked_mode_code"] =
      e.askedMode == kUnknownMode ? Json(nullptr) : Json(e.askedMode);
  json["held_mode"] = modeName(e.heldMode);
  json["held_mode_code"] = e.heldMode;
  return json;
}

// Collects the indices of the flagged transactions. With 0 and 2 flagged, "transactions" is [0,2],
// the pid is that of 0, and "ambiguous" is true. With none flagged the pid is null. The tid comes
// from the deadlock itself, not from the list.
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

// Returns the edges and fills the other two lists through the pointers, which must not be null.
// The caller can then add the three as keys of their own.
Json analysisOf(const WaitAnalysis& analysis, Json* cycles, Json* bystanders) {
  Json edges = Json::array();
  for (const WaitEdge& e : analysis.edges) edges.push_back(edgeOf(e));
  *cycles = Json::array();
  for (const WaitCycle& c : analysis.cycles) {
    cycles->push_back(Json{{"transactions", c.transactions},
                           {"edges", c.edges},
                           {"victims", c.victims}});
  }
  *bystanders = Json::array();
  for (const Bystander& b : analysis.bystanders) {
    bystanders->push_back(
        Json{{"transaction", b.transaction}, {"edges", b.edges}});
  }
  return edges;
}

}  // namespace

std::string deadlockJson(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         int number) {
  Json json{{"schema", kJsonSchemaVersion},
            {"kind", "deadlock"},
            {"number", number},
            {"offset", deadlock.offset},
            {"refused", deadlock.refused}};
  // A refused deadlock gets only the head and the reason; time, victim, transactions and the rest
  // are absent, so readers must test "refused" first.
  if (deadlock.refused) {
    json["reason"] = kRefusedReason;
    // An indent of -1 puts everything on one line, and newlines inside texts are escaped, so a
    // record cannot spread over two lines. The replace handler puts U+FFFD for invalid UTF-8,
    // where the default would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  json["time"] = timeOf(deadlock.seconds, 0);
  json["epoch_seconds"] = deadlock.seconds;
  json["tick"] = deadlock.tick;
  json["victim"] = victimOf(deadlock, analysis);
  json["used_database"] = deadlock.usedDatabase;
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
    applications.push_back(applicationOf(a, deadlock));
  }
  json["applications"] = std::move(applications);
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool JsonWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  // Counted before the write, so a refused deadlock or a failed write uses up a number too.
  ++written_;
  return writeLine(deadlockJson(deadlock, analysis, written_));
}

// Output is buffered by stdio, so an error such as a full disk may show only at this flush. The
// stream stays open.
bool JsonWriter::finish(const Summary&) { return std::fflush(out_) == 0; }

// The newline ends the record and is written only if the whole line was taken. True means stdio
// accepted the bytes, not that they have reached the file.
bool JsonWriter::writeLine(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out_) == line.size() &&
         std::fputc('\n', out_) != EOF;
}
