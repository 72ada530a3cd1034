#include "store/postgres_backend.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Statements sent in a pipeline before their answers are read, so that
// neither side's buffers fill while the other waits.
constexpr int kPipelineDepth = 256;

// The OIDs of PostgreSQL's integer types.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;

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
  PQconninfoOption* options = PQconninfoParse(dest.c_str(), &error);
  PQfreemem(error);
  if (options != nullptr) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr &&
          o->val[0] != '\0') {
        secrets.emplace_back(o->val);
      }
    }
    PQconninfoFree(options);
  }
  const char* environment = std::getenv("PGPASSWORD");
  if (environment != nullptr && environment[0] != '\0') {
    secrets.emplace_back(environment);
  }
  return secrets;
}

// text in one line, each secret replaced by "***".
std::string scrubbed(std::string text,
                     const std::vector<std::string>& secrets) {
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

void noNotices(void*, const char*) {}

class PostgresBackend : public StoreBackend {
 public:
  PostgresBackend(PGconn* conn, std::vector<std::string> secrets)
      : conn_(conn), secrets_(std::move(secrets)) {}
  ~PostgresBackend() override { PQfinish(conn_); }

  StoreDialect dialect() const override { return StoreDialect::kPostgres; }

  bool execute(const std::string& sql, const StoreRow& params) override {
    if (!inTransaction_) {
      std::vector<StoreRow> rows;
      return query(sql, params, &rows);
    }
    if (!pipelined_ && !enterPipeline()) return false;
    const std::string& name = preparedName(sql);
    if (name.empty()) return false;
    Params p(params);
    if (!PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values(),
                             nullptr, nullptr, 0)) {
      return failConnection();
    }
    ++pending_;
    if (pending_ >= kPipelineDepth) return drain();
    return true;
  }

  bool query(const std::string& sql, const StoreRow& params,
             std::vector<StoreRow>* rows) override {
    rows->clear();
    if (pipelined_ && !leavePipeline()) return false;
    Params p(params);
    PGresult* result = PQexecParams(conn_, numbered(sql).c_str(), p.count(),
                                    nullptr, p.values(), nullptr, nullptr, 0);
    bool ok = takeResult(result, rows);
    if (!ok && inTransaction_) failedInBatch_ = true;
    return ok;
  }

  bool begin() override {
    if (!plain("BEGIN")) return false;
    inTransaction_ = true;
    failedInBatch_ = false;
    return true;
  }

  bool commit() override {
    if (pipelined_ && !leavePipeline()) {
      rollback();
      return false;
    }
    if (failedInBatch_) {
      rollback();
      return false;
    }
    inTransaction_ = false;
    PGresult* result = PQexec(conn_, "COMMIT");
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK &&
              std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    if (!ok) setError(result);
    PQclear(result);
    return ok;
  }

  void rollback() override {
    std::string kept = error_;
    if (pipelined_) leavePipeline();
    PGresult* result = PQexec(conn_, "ROLLBACK");
    PQclear(result);
    inTransaction_ = false;
    failedInBatch_ = false;
    error_ = kept;
  }

  bool executeScript(const std::string& sql) override {
    if (pipelined_ && !leavePipeline()) return false;
    return plain(sql.c_str());
  }

  std::string error() const override { return error_; }

 private:
  // The parameters as libpq takes them: texts, nullptr for NULL.
  class Params {
   public:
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

  void setError(const PGresult* result) {
    const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
    if (message == nullptr || message[0] == '\0')
      message = PQerrorMessage(conn_);
    error_ = scrubbed(message, secrets_);
    if (error_.empty()) error_ = "the server did not answer";
  }

  bool failConnection() {
    setError(nullptr);
    failedInBatch_ = true;
    return false;
  }

  bool plain(const char* sql) {
    PGresult* result = PQexec(conn_, sql);
    ExecStatusType status = PQresultStatus(result);
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) setError(result);
    PQclear(result);
    return ok;
  }

  bool takeResult(PGresult* result, std::vector<StoreRow>* rows) {
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      setError(result);
      PQclear(result);
      return false;
    }
    int columns = PQnfields(result);
    for (int r = 0; r < PQntuples(result); ++r) {
      StoreRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          row.emplace_back(std::monostate{});
          continue;
        }
        const char* text = PQgetvalue(result, r, c);
        Oid type = PQftype(result, c);
        if (type == kInt8 || type == kInt4 || type == kInt2) {
          row.emplace_back(
              static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
        } else {
          row.emplace_back(std::string(
              text, static_cast<size_t>(PQgetlength(result, r, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    PQclear(result);
    return true;
  }

  // The name of sql's prepared statement, prepared (in the pipeline) on
  // its first use; "" on failure.
  const std::string& preparedName(const std::string& sql) {
    static const std::string kNone;
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second;
    std::string name = "vornkape_" + std::to_string(prepared_.size() + 1);
    if (!PQsendPrepare(conn_, name.c_str(), numbered(sql).c_str(), 0,
                       nullptr)) {
      failConnection();
      return kNone;
    }
    ++pending_;
    return prepared_.emplace(sql, name).first->second;
  }

  bool enterPipeline() {
    if (!PQenterPipelineMode(conn_)) return failConnection();
    pipelined_ = true;
    return true;
  }

  // Reads the answers of every statement sent so far.
  bool drain() {
    if (pending_ == 0) return !failedInBatch_;
    if (!PQpipelineSync(conn_)) return failConnection();
    for (;;) {
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) {
        if (PQstatus(conn_) == CONNECTION_BAD) return failConnection();
        continue;  // the end of one statement's answer
      }
      ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_PIPELINE_SYNC) {
        PQclear(result);
        break;
      }
      if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
          status == PGRES_NONFATAL_ERROR) {
        if (!failedInBatch_) setError(result);
        failedInBatch_ = true;
      } else if (status == PGRES_PIPELINE_ABORTED) {
        failedInBatch_ = true;
      }
      PQclear(result);
      if (PQstatus(conn_) == CONNECTION_BAD) return failConnection();
    }
    pending_ = 0;
    return !failedInBatch_;
  }

  bool leavePipeline() {
    bool ok = drain();
    pipelined_ = false;
    if (!PQexitPipelineMode(conn_)) return failConnection();
    return ok;
  }

  PGconn* conn_;
  std::vector<std::string> secrets_;
  std::map<std::string, std::string> prepared_;
  bool inTransaction_ = false;
  bool pipelined_ = false;
  bool failedInBatch_ = false;
  int pending_ = 0;
  std::string error_;
};

}  // namespace

bool isPostgresDestination(const std::string& dest) {
  if (dest.rfind("postgresql://", 0) == 0 ||
      dest.rfind("postgres://", 0) == 0) {
    return true;
  }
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
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(dest.c_str(), &error);
  PQfreemem(error);
  std::string user, host, port, dbname, service;
  if (options != nullptr) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      std::string key = o->keyword;
      if (key == "user") user = o->val;
      if (key == "host") host = o->val;
      if (key == "port") port = o->val;
      if (key == "dbname") dbname = o->val;
      if (key == "service") service = o->val;
    }
    PQconninfoFree(options);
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
  std::vector<std::string> secrets = secretsOf(dest);
  PGconn* conn = PQconnectdb(dest.c_str());
  if (conn == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = scrubbed(PQerrorMessage(conn), secrets);
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, noNotices, nullptr);
  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    *error = scrubbed(PQerrorMessage(conn), secrets);
    PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<PostgresBackend>(conn, std::move(secrets));
}
