/*
 * Keeps a store in PostgreSQL through a libpq loaded at run time: openPostgresStore loads it,
 * connects, and passes the connection to a backend that owns it. Inside a transaction, execute
 * only queues prepared statements in a pipeline, and their failures show when it is drained: when
 * it is full, before a query, COPY or script, or at the commit. A failed statement, query or COPY
 * marks the batch, and commit then rolls back and returns false. Messages from libpq have known
 * passwords replaced before a caller sees them.
 */
#include "store/postgres_backend.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// libpq is loaded when a run first uses a PostgreSQL store, not with the
// program: it brings some twenty libraries of its own (TLS, Kerberos,
// LDAP), which doubled the memory of every run and were a fifth of a short
// run's time, store or not.
constexpr char kLibpqName[] = "libpq.so.5";

// The functions of libpq this file calls.
#define VORNKAPE_LIBPQ_FUNCTIONS(X) \
  X(PQclear)                        \
  X(PQcmdStatus)                    \
  X(PQconnectdb)                    \
  X(PQconninfoFree)                 \
  X(PQconninfoParse)                \
  X(PQenterPipelineMode)            \
  X(PQerrorMessage)                 \
  X(PQexec)                         \
  X(PQexecParams)                   \
  X(PQexitPipelineMode)             \
  X(PQfinish)                       \
  X(PQfreemem)                      \
  X(PQftype)                        \
  X(PQgetResult)                    \
  X(PQgetisnull)                    \
  X(PQgetlength)                    \
  X(PQgetvalue)                     \
  X(PQnfields)                      \
  X(PQntuples)                      \
  X(PQpipelineSync)                 \
  X(PQputCopyData)                  \
  X(PQputCopyEnd)                   \
  X(PQresultErrorMessage)           \
  X(PQresultStatus)                 \
  X(PQsendPrepare)                  \
  X(PQsendQueryPrepared)            \
  X(PQsetClientEncoding)            \
  X(PQsetNoticeProcessor)           \
  X(PQstatus)

// One pointer for each name in the list, with its type taken from libpq-fe.h. Calls through it are
// type-checked as usual, yet the program needs no link to the library. A function used below must
// be in the list first.
struct Libpq {
#define VORNKAPE_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  VORNKAPE_LIBPQ_FUNCTIONS(VORNKAPE_LIBPQ_POINTER)
#undef VORNKAPE_LIBPQ_POINTER
};

// Filled by loadLibpq and read through lib(); the pointers are null until then.
Libpq loadedLibpq;

// Loads libpq once for the process. False, with *error the loader's
// reason, when it cannot be loaded or lacks a function.
bool loadLibpq(std::string* error) {
  // A static's initialiser runs once, even when several threads arrive together. The outcome is
  // kept: after a failed load, later calls give the same reason without trying again. Empty means
  // loaded.
  static std::string failure = [] {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some
    // later call. The handle is not closed, because the pointers must stay valid for the life of
    // the process.
    void* handle = dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      return std::string(reason != nullptr ? reason : kLibpqName);
    }
// The return leaves the lambda, so the first function not found becomes the failure, for example
// "libpq.so.5 has no function PQclear".
#define VORNKAPE_LIBPQ_RESOLVE(name)                             \
  loadedLibpq.name =                                             \
      reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (loadedLibpq.name == nullptr) {                             \
    return std::string(kLibpqName) + " has no function " #name;  \
  }
    VORNKAPE_LIBPQ_FUNCTIONS(VORNKAPE_LIBPQ_RESOLVE)
#undef VORNKAPE_LIBPQ_RESOLVE
    return std::string();
  }();
  // error may be null: postgresName only needs to know whether libpq is there.
  if (!failure.empty() && error != nullptr) *error = failure;
  return failure.empty();
}

// The loaded libpq; only after loadLibpq succeeded.
const Libpq& lib() { return loadedLibpq; }

// Statements sent in a pipeline before their answers are read, so that
// neither side's buffers fill while the other waits.
constexpr int kPipelineDepth = 256;

// Bytes of COPY data handed to libpq at a time.
constexpr size_t kCopyChunk = 256 * 1024;

// The OIDs of PostgreSQL's integer types.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;

// The keywords by which isPostgresDestination knows a "keyword=value" destination. Only the first
// word is compared, so a destination that opens with a keyword not listed here is not taken for
// PostgreSQL.
const char* const kConninfoKeywords[] = {"host",
                                         "hostaddr",
                                         "port",
                                         "dbname",
                                         "user",
                                         "password",
                                         "passfile",
                                         "service",
                                         "options",
                                         "sslmode",
                                         "connect_timeout",
                                         "application_name",
                                         "target_session_attrs",
                                         "channel_binding",
                                         "gssencmode",
                                         "sslrootcert",
                                         "sslcert",
                                         "sslkey",
                                         "client_encoding",
                                         "keepalives"};

// The password dest gives, or PGPASSWORD's: the texts no message may show.
std::vector<std::string> secretsOf(const std::string& dest) {
  std::vector<std::string> secrets;
  char* error = nullptr;
  // Only parses the text, without connecting. On a malformed dest it returns null and allocates a
  // message, which is freed unread; PQfreemem accepts null for the other case.
  PQconninfoOption* options = lib().PQconninfoParse(dest.c_str(), &error);
  lib().PQfreemem(error);
  if (options != nullptr) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      // Empty passwords are left out here and below: scrubbed would find an empty text at every
      // position and never finish.
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr &&
          o->val[0] != '\0') {
        secrets.emplace_back(o->val);
      }
    }
    lib().PQconninfoFree(options);
  }
  // Taken even when dest has a password of its own, so both are hidden.
  const char* environment = std::getenv("PGPASSWORD");
  if (environment != nullptr && environment[0] != '\0') {
    secrets.emplace_back(environment);
  }
  return secrets;
}

// text in one line, each secret replaced by "***".
std::string scrubbed(std::string text,
                     const std::vector<std::string>& secrets) {
  // The secrets go before the line breaks are flattened, since a secret with a tab in it would no
  // longer be found afterwards. With the secret "abc", "login abc refused" followed by a line feed
  // becomes "login *** refused".
  for (const std::string& secret : secrets) {
    for (size_t at; (at = text.find(secret)) != std::string::npos;) {
      text.replace(at, secret.size(), "***");
    }
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// sql with each "?" as "$1", "$2", ... (the store's statements have no "?"
// inside a literal).
std::string numbered(const std::string& sql) {
  // "a = ? AND b = ?" becomes "a = $1 AND b = $2", so the parameters keep the order of the
  // question marks.
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces libpq's default processor, which prints the server's notices to stderr.
void noNotices(void*, const char*) {}

// pipelined_ is set only by an execute within a transaction. PQexec and COPY are not allowed in
// pipeline mode, hence the leavePipeline calls ahead of them.
class PostgresBackend : public StoreBackend {
 public:
  PostgresBackend(PGconn* conn, std::vector<std::string> secrets)
      : conn_(conn), secrets_(std::move(secrets)) {}
  ~PostgresBackend() override { lib().PQfinish(conn_); }

  StoreDialect dialect() const override { return StoreDialect::kPostgres; }

  // Outside a transaction the statement runs at once and the result is its own. Inside one, true
  // means only that it was sent: its failure may be returned by a later call or by commit.
  bool execute(const std::string& sql, const StoreRow& params) override {
    if (!inTransaction_) {
      std::vector<StoreRow> rows;
      return query(sql, params, &rows);
    }
    if (!pipelined_ && !enterPipeline()) return false;
    const std::string& name = preparedName(sql);
    if (name.empty()) return false;
    Params p(params);
    if (!lib().PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values(),
                                   nullptr, nullptr, 0)) {
      return failConnection();
    }
    // A statement's first use counts twice, for the prepare and the execution. A batch that
    // repeats one new statement is therefore drained after 255 executions: 1 + 255 = 256.
    ++pending_;
    if (pending_ >= kPipelineDepth) return drain();
    return true;
  }

  bool insertRows(const std::string& table,
                  const std::vector<std::string>& columns,
                  const StoreRows& rows) override {
    if (rows.rows() == 0) return true;
    // Also brings in the answers of the statements queued before, so the rows are not copied after
    // one that failed.
    if (pipelined_ && !leavePipeline()) return false;
    std::string sql = "COPY " + table + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      sql += c > 0 ? ", " : "";
      sql += columns[c];
    }
    sql += ") FROM STDIN";
    PGresult* result = lib().PQexec(conn_, sql.c_str());
    if (lib().PQresultStatus(result) != PGRES_COPY_IN) {
      setError(result);
      lib().PQclear(result);
      failedInBatch_ = true;
      return false;
    }
    lib().PQclear(result);
    // COPY's text format: a row a line, columns by tabs, \N for NULL, and
    // a backslash, tab, line feed or carriage return in a text escaped.
    std::string data;
    data.reserve(kCopyChunk + 4096);
    bool sent = true;
    // The longest 64-bit integer, -9223372036854775808, has 20 characters, so to_chars can't run
    // out of room.
    char digits[24];
    for (size_t r = 0; r < rows.rows() && sent; ++r) {
      for (int c = 0; c < rows.columns(); ++c) {
        if (c > 0) data += '\t';
        const StoreRows::Cell& cell = rows.cell(r, c);
        if (cell.kind == StoreRows::Cell::kInteger) {
          auto [end, ec] =
              std::to_chars(digits, digits + sizeof digits, cell.number);
          data.append(digits, end);
        } else if (cell.kind == StoreRows::Cell::kText) {
          // Without the escapes, a tab in a text would begin a new column and a line feed a new
          // row. A text that reads \N gets its backslash doubled and so stays a text, not NULL.
          for (char ch : rows.text(cell)) {
            switch (ch) {
              case '\\':
                data += "\\\\";
                break;
              case '\t':
                data += "\\t";
                break;
              case '\n':
                data += "\\n";
                break;
              case '\r':
                data += "\\r";
                break;
              default:
                data += ch;
            }
          }
        } else {
          data += "\\N";
        }
      }
      data += '\n';
      // Checked after whole rows, so a chunk may exceed kCopyChunk by part of a row. clear keeps
      // the capacity for the next chunk.
      if (data.size() >= kCopyChunk) {
        sent = putCopy(data);
        data.clear();
      }
    }
    if (sent && !data.empty()) sent = putCopy(data);
    // A message in place of null makes the server fail the COPY, so the chunks already sent are
    // not kept as a partial insert.
    if (lib().PQputCopyEnd(conn_, sent ? nullptr : "the store's run failed") !=
        1) {
      return failConnection();
    }
    // Starting from sent keeps the error putCopy recorded from being overwritten by the server's
    // report of the broken-off COPY. The results are read down to null in any case, as the
    // connection takes no new command before that.
    bool ok = sent;
    while ((result = lib().PQgetResult(conn_)) != nullptr) {
      if (lib().PQresultStatus(result) != PGRES_COMMAND_OK && ok) {
        setError(result);
        ok = false;
      }
      lib().PQclear(result);
    }
    if (!ok) failedInBatch_ = true;
    return ok;
  }

  bool query(const std::string& sql, const StoreRow& params,
             std::vector<StoreRow>* rows) override {
    // Cleared before anything can fail, so the caller never finds rows of an earlier query here.
    rows->clear();
    // Queued statements are finished first, so the query sees their effects; if one of them
    // failed, the query is not sent.
    if (pipelined_ && !leavePipeline()) return false;
    Params p(params);
    PGresult* result =
        lib().PQexecParams(conn_, numbered(sql).c_str(), p.count(), nullptr,
                           p.values(), nullptr, nullptr, 0);
    bool ok = takeResult(result, rows);
    if (!ok && inTransaction_) failedInBatch_ = true;
    return ok;
  }

  bool begin() override {
    // The flags change only once the server has accepted BEGIN; until then execute goes on running
    // statements directly.
    if (!plain("BEGIN")) return false;
    inTransaction_ = true;
    failedInBatch_ = false;
    return true;
  }

  bool commit() override {
    // The last answers are read here. If any statement failed, the whole batch is rolled back, and
    // rollback keeps the message for error().
    if (pipelined_ && !leavePipeline()) {
      rollback();
      return false;
    }
    if (failedInBatch_) {
      rollback();
      return false;
    }
    inTransaction_ = false;
    PGresult* result = lib().PQexec(conn_, "COMMIT");
    // PostgreSQL answers the COMMIT of an aborted transaction without an error but with the tag
    // ROLLBACK. The status alone would report a batch as stored that was discarded.
    bool ok = lib().PQresultStatus(result) == PGRES_COMMAND_OK &&
              std::strcmp(lib().PQcmdStatus(result), "COMMIT") == 0;
    if (!ok) setError(result);
    lib().PQclear(result);
    return ok;
  }

  void rollback() override {
    // Draining and ROLLBACK may set errors of their own; the caller should still read the one that
    // caused the rollback.
    std::string kept = error_;
    if (pipelined_) leavePipeline();
    PGresult* result = lib().PQexec(conn_, "ROLLBACK");
    lib().PQclear(result);
    inTransaction_ = false;
    failedInBatch_ = false;
    error_ = kept;
  }

  // PQexec accepts several statements separated by semicolons, which PQexecParams does not, so a
  // script can't have parameters.
  bool executeScript(const std::string& sql) override {
    if (pipelined_ && !leavePipeline()) return false;
    return plain(sql.c_str());
  }

  std::string error() const override { return error_; }

 private:
  // The parameters as libpq takes them: texts, nullptr for NULL.
  class Params {
   public:
    // values_ points into texts_, so it is filled in a second pass, when texts_ no longer grows
    // and moves its strings. The object has to outlive the libpq call that uses it.
    explicit Params(const StoreRow& params) {
      texts_.reserve(params.size());
      for (const StoreValue& value : params) {
        if (const int64_t* number = std::get_if<int64_t>(&value)) {
          texts_.push_back(std::to_string(*number));
          null_.push_back(false);
        } else if (const std::string* text = std::get_if<std::string>(&value)) {
          texts_.push_back(*text);
          null_.push_back(false);
        } else {
          texts_.emplace_back();
          null_.push_back(true);
        }
      }
      for (size_t i = 0; i < texts_.size(); ++i) {
        // NULL and an empty text both have an empty string in texts_; null_ tells them apart, and
        // only NULL becomes a null pointer.
        values_.push_back(null_[i] ? nullptr : texts_[i].c_str());
      }
    }
    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }

   private:
    std::vector<std::string> texts_;
    std::vector<bool> null_;
    std::vector<const char*> values_;
  };

  bool putCopy(const std::string& data) {
    if (lib().PQputCopyData(conn_, data.data(),
                            static_cast<int>(data.size())) == 1) {
      return true;
    }
    // There is no result to ask at this point, so the message comes from the connection.
    setError(nullptr);
    return false;
  }

  // Prefers the result's own message, then the connection's, then a fixed text, so error() is not
  // empty after a failure. The passwords are removed here for every caller.
  void setError(const PGresult* result) {
    const char* message =
        result != nullptr ? lib().PQresultErrorMessage(result) : "";
    if (message == nullptr || message[0] == '\0')
      message = lib().PQerrorMessage(conn_);
    error_ = scrubbed(message, secrets_);
    if (error_.empty()) error_ = "the server did not answer";
  }

  // For failures of the connection or of sending. It returns false so that callers can pass it
  // straight on.
  bool failConnection() {
    setError(nullptr);
    failedInBatch_ = true;
    return false;
  }

  bool plain(const char* sql) {
    PGresult* result = lib().PQexec(conn_, sql);
    ExecStatusType status = lib().PQresultStatus(result);
    // PGRES_TUPLES_OK counts as success too, since a script may end in a SELECT; PQexec returns
    // the result of the last statement it ran.
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) setError(result);
    lib().PQclear(result);
    return ok;
  }

  // Takes over result and clears it on both paths; callers must not use it afterwards.
  bool takeResult(PGresult* result, std::vector<StoreRow>* rows) {
    ExecStatusType status = lib().PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      setError(result);
      lib().PQclear(result);
      return false;
    }
    int columns = lib().PQnfields(result);
    for (int r = 0; r < lib().PQntuples(result); ++r) {
      StoreRow row;
      for (int c = 0; c < columns; ++c) {
        // Asked first because PQgetvalue gives an empty string for NULL, which would be stored as
        // an empty text.
        if (lib().PQgetisnull(result, r, c)) {
          row.emplace_back(std::monostate{});
          continue;
        }
        const char* text = lib().PQgetvalue(result, r, c);
        Oid type = lib().PQftype(result, c);
        // Values arrive as text, and only these three types become integers: a count(*) of "12"
        // gives 12. Any other type stays text, including the numeric that a sum over int8 yields,
        // so such a query needs a cast to give an integer.
        if (type == kInt8 || type == kInt4 || type == kInt2) {
          row.emplace_back(
              static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
        } else {
          row.emplace_back(std::string(
              text, static_cast<size_t>(lib().PQgetlength(result, r, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    lib().PQclear(result);
    return true;
  }

  // The name of sql's prepared statement, prepared (in the pipeline) on
  // its first use; "" on failure.
  const std::string& preparedName(const std::string& sql) {
    // Static, so that the reference returned on failure stays valid.
    static const std::string kNone;
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second;
    // Entries are not removed from prepared_, so its size gives a new number each time:
    // vornkape_1, vornkape_2 and so on.
    std::string name = "vornkape_" + std::to_string(prepared_.size() + 1);
    if (!lib().PQsendPrepare(conn_, name.c_str(), numbered(sql).c_str(), 0,
                             nullptr)) {
      failConnection();
      return kNone;
    }
    // The prepare has an answer of its own, which drain has to read.
    ++pending_;
    return prepared_.emplace(sql, name).first->second;
  }

  bool enterPipeline() {
    if (!lib().PQenterPipelineMode(conn_)) return failConnection();
    pipelined_ = true;
    return true;
  }

  // Reads the answers of every statement sent so far.
  bool drain() {
    if (pending_ == 0) return !failedInBatch_;
    // The sync marks the end of what was sent. Its answer, PGRES_PIPELINE_SYNC, is what ends the
    // loop below, and after an error it is also the point from which the server takes statements
    // again.
    if (!lib().PQpipelineSync(conn_)) return failConnection();
    for (;;) {
      PGresult* result = lib().PQgetResult(conn_);
      if (result == nullptr) {
        // A null normally separates two statements' answers, but a lost connection gives nulls
        // without end; this test keeps the loop from running forever.
        if (lib().PQstatus(conn_) == CONNECTION_BAD) return failConnection();
        continue;  // the end of one statement's answer
      }
      ExecStatusType status = lib().PQresultStatus(result);
      if (status == PGRES_PIPELINE_SYNC) {
        lib().PQclear(result);
        break;
      }
      if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
          status == PGRES_NONFATAL_ERROR) {
        // Only the batch's first error is kept. Later ones usually just say that the transaction
        // is already aborted.
        if (!failedInBatch_) setError(result);
        failedInBatch_ = true;
      } else if (status == PGRES_PIPELINE_ABORTED) {
        failedInBatch_ = true;
      }
      lib().PQclear(result);
      if (lib().PQstatus(conn_) == CONNECTION_BAD) return failConnection();
    }
    pending_ = 0;
    return !failedInBatch_;
  }

  bool leavePipeline() {
    // libpq refuses to leave pipeline mode while answers are unread, so they are drained first.
    // Their outcome is returned even when leaving succeeds.
    bool ok = drain();
    pipelined_ = false;
    if (!lib().PQexitPipelineMode(conn_)) return failConnection();
    return ok;
  }

  PGconn* conn_;
  std::vector<std::string> secrets_;
  // From a statement's text, still with its question marks, to its name on the server. Prepared
  // statements belong to the session, so the map lives as long as the connection, across
  // transactions.
  std::map<std::string, std::string> prepared_;
  bool inTransaction_ = false;
  bool pipelined_ = false;
  // Set when a statement, query or COPY fails; cleared by begin and rollback. While it is set,
  // commit rolls back.
  bool failedInBatch_ = false;
  // Prepares and executions sent whose answers have not been read yet.
  int pending_ = 0;
  std::string error_;
};

}  // namespace

bool isPostgresDestination(const std::string& dest) {
  if (dest.rfind("postgresql://", 0) == 0 ||
      dest.rfind("postgres://", 0) == 0) {
    return true;
  }
  // Takes the text before the first "=" as a keyword. " host = db1" gives "host" and is
  // PostgreSQL; "/data/a=b.db" gives "/data/a" and is not. This needs no libpq, so other kinds of
  // store don't load it.
  size_t start = dest.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  size_t equals = dest.find('=', start);
  if (equals == std::string::npos) return false;
  std::string word = dest.substr(start, equals - start);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (const char* keyword : kConninfoKeywords) {
    if (word == keyword) return true;
  }
  return false;
}

std::string postgresName(const std::string& dest) {
  // Without libpq the name is the scheme alone; opening the store then
  // says why.
  if (!loadLibpq(nullptr)) return "postgresql://";
  char* error = nullptr;
  PQconninfoOption* options = lib().PQconninfoParse(dest.c_str(), &error);
  lib().PQfreemem(error);
  std::string user, host, port, dbname, service;
  if (options != nullptr) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      // The parser lists every keyword it knows, with a null value for those dest does not give.
      if (o->val == nullptr) continue;
      std::string key = o->keyword;
      if (key == "user") user = o->val;
      if (key == "host") host = o->val;
      if (key == "port") port = o->val;
      if (key == "dbname") dbname = o->val;
      if (key == "service") service = o->val;
    }
    lib().PQconninfoFree(options);
  }
  std::string name = "postgresql://";
  if (!user.empty()) name += user + "@";
  name += host;
  if (!port.empty()) name += ":" + port;
  if (!dbname.empty()) name += "/" + dbname;
  if (!service.empty()) name += "?service=" + service;
  return name;
}

std::unique_ptr<StoreBackend> openPostgresStore(const std::string& dest,
                                                std::string* error) {
  std::string reason;
  if (!loadLibpq(&reason)) {
    *error = "the PostgreSQL client library cannot be loaded: " + reason;
    return nullptr;
  }
  // Collected before connecting, since a failed connection's message has to be scrubbed as well.
  std::vector<std::string> secrets = secretsOf(dest);
  PGconn* conn = lib().PQconnectdb(dest.c_str());
  if (conn == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  // A failed connection is still an object that holds the message, so the text is copied out
  // before PQfinish frees it.
  if (lib().PQstatus(conn) != CONNECTION_OK) {
    *error = scrubbed(lib().PQerrorMessage(conn), secrets);
    lib().PQfinish(conn);
    return nullptr;
  }
  lib().PQsetNoticeProcessor(conn, noNotices, nullptr);
  // Returns 0 on success. From here on texts pass in both directions as UTF-8, whatever encoding
  // the environment or the database uses.
  if (lib().PQsetClientEncoding(conn, "UTF8") != 0) {
    *error = scrubbed(lib().PQerrorMessage(conn), secrets);
    lib().PQfinish(conn);
    return nullptr;
  }
  // The backend now owns conn and closes it in its destructor; the failure paths above had to do
  // so themselves.
  return std::make_unique<PostgresBackend>(conn, std::move(secrets));
}
