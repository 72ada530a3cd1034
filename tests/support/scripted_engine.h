// A scripted engine for tests: it answers each call with the codes and rows
// a test sets, and records every call and its arguments.
//
// A test fills the answer queues, installs the engine with
// useEngine(&engine), runs the code under test and compares engine.calls
// with the calls it expects; useEngine(nullptr) restores the embedded
// engine. Each queue answers its calls in order; an empty queue answers
// success (SQLCODE 0, result 0, no row data). The engine keeps no database:
// whatever it delivers comes from the queues.
#ifndef VORNKAPE_TESTS_SUPPORT_SCRIPTED_ENGINE_H_
#define VORNKAPE_TESTS_SUPPORT_SCRIPTED_ENGINE_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "db/engine.h"

class ScriptedEngine : public Engine {
 public:
  // The answer of a static statement: its SQLCODE and, when that is 0, the
  // values of the output variables in index order (a type 500 variable
  // takes the decimal number of its text, a type 460 variable at most
  // length - 1 bytes and a terminator, a type 452 variable length bytes,
  // blank-padded).
  struct StatementAnswer {
    int32_t sqlcode = 0;
    std::vector<std::string> outputs;
  };
  // The answer of the row-data service: SQLCODE, token length and the
  // bytes put at the start of the token area (at most 70 are copied).
  struct RowAnswer {
    int32_t sqlcode = 0;
    int16_t tokenLength = 0;
    std::string tokens;
  };
  // The answer of a bind: its result and the SQLCODE left in the SQLCA.
  struct BindAnswer {
    int16_t result = 0;
    int32_t sqlcode = 0;
  };

  // Answer queues, one per operation.
  std::deque<int32_t> startUsingCodes;
  std::deque<int16_t> startManagerResults;
  std::deque<int32_t> restartCodes;
  std::deque<int32_t> stopUsingCodes;
  std::deque<BindAnswer> bindAnswers;
  std::deque<StatementAnswer> statementAnswers;
  std::deque<RowAnswer> rowAnswers;

  // The message service answers messageResult; when that is not negative it
  // stores messageText (cut to the buffer size given).
  int16_t messageResult = 0;
  std::string messageText = "Scripted message.";

  // Batches of reads: with readBatches off (the default) the engine holds
  // none and records nothing for them: DbBeginReads answers -1 with SQLCODE
  // 0, as an engine without batches does, and the lookups read on their
  // own. With it on, "DbBeginReads" and "DbEndReads" are recorded; each
  // DbBeginReads answers the next of beginReadsCodes (0 when empty: the
  // batch opens) and, when it opens, the next of dataVersions (when empty,
  // the last version answered, 1 at first: the database unchanged).
  bool readBatches = false;
  std::deque<int32_t> beginReadsCodes;
  std::deque<uint64_t> dataVersions;
  // With readBatches on, each DbWritersWaiting is recorded and answers the
  // next of writersWaitingAnswers (false when empty: nobody waits).
  std::deque<bool> writersWaitingAnswers;

  // The install path service answers installResult and, on 0, installPath.
  int16_t installResult = 0;
  std::string installPath = "/opt/orvane/bin";

  // Every call in order, one line each, for example "DbStartUsing SAMPLE ''
  // S" or "StmtRtSetVariable 1 0 500 2 =7" (see scripted_engine.cpp for
  // each form). A reserved argument that is not null adds " !reserved".
  std::vector<std::string> calls;

  // What the calls received, for the checks the call lines do not show.
  SQLCA* statementCa = nullptr;  // the SQLCA of the last StmtRtStart
  const ProgramId* programId = nullptr;
  std::vector<SQLCA*> connectionCas;  // the SQLCA of every connection call
  std::vector<RowDataRequest> rowRequests;  // a copy of each request area
  std::vector<LockEntry> rowLocks;          // the LockEntry each one named

  // A connection call stamps the SQLCA's function name with the call that
  // wrote it ("STARTUSE", "RESTART ", "STOPUSE "), so that a dump shows
  // which call's SQLCA it is; it writes nothing else but the SQLCODE.
  void startUsing(const char* databaseName, const char* password, char useMode,
                  SQLCA* ca) override;
  int16_t startManager() override;
  void restart(const char* databaseName, const char* password,
               SQLCA* ca) override;
  void stopUsing(SQLCA* ca) override;
  int16_t getErrorMessage(char* buffer, int16_t bufferSize, int16_t lineWidth,
                          const char* messageFile, SQLCA* ca) override;
  int16_t bind(const char* bindFile, const char* databaseName,
               const char* messageFile, const BindOptions* options,
               SQLCA* ca) override;
  void stmtStart(const ProgramId* program, void* reserved, SQLCA* ca) override;
  void stmtAllocDescriptor(int16_t descriptorId, int16_t count,
                           int16_t allocation, void* reserved) override;
  void stmtSetVariable(int16_t descriptorId, int16_t index, int16_t sqlType,
                       int16_t length, void* address, void* indicator,
                       void* reserved) override;
  void stmtCall(int16_t callType, int16_t section, int16_t inputDescriptor,
                int16_t outputDescriptor, void* reserved) override;
  void stmtStop(void* reserved) override;
  int16_t readRowData(RowDataRequest* request) override;
  int16_t getInstallPath(char* buffer) override;
  int16_t beginReads(SQLCA* ca, uint64_t* dataVersion) override;
  void endReads() override;
  bool writersWaiting() override;

 private:
  std::vector<HostVariable> outputVariables_;
  uint64_t lastVersion_ = 1;
};

#endif  // VORNKAPE_TESTS_SUPPORT_SCRIPTED_ENGINE_H_
