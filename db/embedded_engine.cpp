// The embedded engine. Until databases are kept, it holds no database: every
// connection call and static statement answers kSqlNoDatabase and the
// row-data service a nonzero code, which is what a run without a database
// shows.
#include <cstring>

#include "db/engine.h"

namespace {

void answer(SQLCA* ca, int32_t code) {
  if (ca != nullptr) ca->sqlcode = code;
}

class EmbeddedEngine : public Engine {
 public:
  void startUsing(const char*, const char*, char, SQLCA* ca) override {
    answer(ca, kSqlNoDatabase);
  }
  int16_t startManager() override { return 0; }
  void restart(const char*, const char*, SQLCA* ca) override {
    answer(ca, kSqlNoDatabase);
  }
  void stopUsing(SQLCA* ca) override { answer(ca, kSqlNoDatabase); }
  int16_t getErrorMessage(char*, int16_t, int16_t, const char*,
                          SQLCA*) override {
    return -1;
  }
  int16_t bind(const char*, const char*, const char*, const BindOptions*,
               SQLCA* ca) override {
    answer(ca, kSqlNoDatabase);
    return -1;
  }
  void stmtStart(const ProgramId*, void*, SQLCA* ca) override {
    statementCa = ca;
  }
  void stmtAllocDescriptor(int16_t, int16_t, int16_t, void*) override {}
  void stmtSetVariable(int16_t, int16_t, int16_t, int16_t, void*, void*,
                       void*) override {}
  void stmtCall(int16_t, int16_t, int16_t, int16_t, void*) override {
    answer(statementCa, kSqlNoDatabase);
  }
  void stmtStop(void*) override {}
  int16_t readRowData(RowDataRequest* request) override {
    auto* ca = static_cast<SQLCA*>(resolveEngineHandle(request->replyArea));
    answer(ca, kSqlNoDatabase);
    return -1;
  }
  int16_t getInstallPath(char*) override { return -1; }

 private:
  SQLCA* statementCa = nullptr;
};

}  // namespace

Engine& embeddedEngine() {
  static EmbeddedEngine engine;
  return engine;
}
