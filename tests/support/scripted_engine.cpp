/*
 * Stands in for the database engine by writing down each call as a line of text and answering it
 * from queues the test filled. A static statement spans several calls: stmtStart keeps the SQLCA
 * and forgets the old output variables, stmtSetVariable remembers where each output goes, and
 * stmtCall takes one answer and writes its values there. The order therefore matters, since
 * stmtCall can only fill variables set after the latest stmtStart. The other operations are each
 * complete in one call.
 */
#include "tests/support/scripted_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Removes and returns the oldest answer, or gives otherwise once the queue is empty. With {-911,
// 0} queued and otherwise 0, the first call gets -911, the second the queued 0, and later ones the
// fallback.
template <typename T>
T takeAnswer(std::deque<T>& queue, T otherwise) {
  if (queue.empty()) return otherwise;
  T answer = queue.front();
  queue.pop_front();
  return answer;
}

std::string reservedMark(const void* reserved) {
  return reserved != nullptr ? " !reserved" : "";
}

// The copy fills the whole sqlerrp field and looks for no terminator, so function must be at least
// as long as the field. That is why the callers pad shorter names with a blank to eight
// characters.
void answerConnection(SQLCA* ca, int32_t code, const char* function) {
  if (ca == nullptr) return;
  ca->sqlcode = code;
  std::memcpy(ca->sqlerrp, function, sizeof ca->sqlerrp);
}

// The value of an input variable as the call line shows it.
std::string variableValue(int16_t sqlType, int16_t length,
                          const void* address) {
  if (address == nullptr) return "null";
  if (sqlType == kSqlTypeSmallInt) {
    int16_t value;
    std::memcpy(&value, address, sizeof value);
    return "=" + std::to_string(value);
  }
  const char* text = static_cast<const char*>(address);
  // A string variable ends at its first zero byte or at length, whichever comes first. The types
  // handled below it show exactly length bytes, trailing blanks included, and a negative length
  // shows as an empty value.
  if (sqlType == kSqlTypeString) {
    return "='" + std::string(text, strnlen(text, length)) + "'";
  }
  return "='" + std::string(text, length > 0 ? length : 0) + "'";
}

// Writes one scripted text into a host variable in the form its type calls for. With length 5,
// "ABCDEFG" becomes "ABCD" and a terminator in a string variable but "ABCDE" in a blank-padded
// one, where "AB" becomes "AB" and three blanks. A null address or a length of zero or less leaves
// memory untouched.
void deliver(int16_t sqlType, int16_t length, void* address,
             const std::string& value) {
  if (address == nullptr || length <= 0) return;
  char* out = static_cast<char*>(address);
  if (sqlType == kSqlTypeSmallInt) {
    int16_t number = static_cast<int16_t>(std::atoi(value.c_str()));
    std::memcpy(out, &number, sizeof number);
  } else if (sqlType == kSqlTypeString) {
    size_t kept = value.size() < static_cast<size_t>(length - 1)
                      ? value.size()
                      : static_cast<size_t>(length - 1);
    std::memcpy(out, value.data(), kept);
    out[kept] = '\0';
  } else {
    // The blanks go in first so that a value shorter than the variable leaves them behind it.
    std::memset(out, ' ', length);
    std::memcpy(out, value.data(),
                value.size() < static_cast<size_t>(length)
                    ? value.size()
                    : static_cast<size_t>(length));
  }
}

}  // namespace

void ScriptedEngine::startUsing(const char* databaseName, const char* password,
                                char useMode, SQLCA* ca) {
  calls.push_back(std::string("DbStartUsing ") + databaseName + " '" +
                  password + "' " + useMode);
  // The pointer is kept even when it is null, so connectionCas has one entry for each connection
  // call, in call order.
  connectionCas.push_back(ca);
  answerConnection(ca, takeAnswer(startUsingCodes, 0), "STARTUSE");
}

int16_t ScriptedEngine::startManager() {
  calls.push_back("DbStartManager");
  return takeAnswer<int16_t>(startManagerResults, 0);
}

void ScriptedEngine::restart(const char* databaseName, const char* password,
                             SQLCA* ca) {
  calls.push_back(std::string("DbRestart ") + databaseName + " '" + password +
                  "'");
  connectionCas.push_back(ca);
  answerConnection(ca, takeAnswer(restartCodes, 0), "RESTART ");
}

void ScriptedEngine::stopUsing(SQLCA* ca) {
  calls.push_back("DbStopUsing");
  connectionCas.push_back(ca);
  answerConnection(ca, takeAnswer(stopUsingCodes, 0), "STOPUSE ");
}

int16_t ScriptedEngine::getErrorMessage(char* buffer, int16_t bufferSize,
                                        int16_t lineWidth,
                                        const char* messageFile, SQLCA* ca) {
  // The last number on the line is the SQLCODE the caller passed in, or 0 without an SQLCA; this
  // call does not change it.
  calls.push_back("DbGetErrorMessage " + std::to_string(bufferSize) + " " +
                  std::to_string(lineWidth) + " " + messageFile + " " +
                  std::to_string(ca != nullptr ? ca->sqlcode : 0));
  // snprintf keeps room for the terminator, so a buffer of 10 bytes receives at most 9 characters
  // of the text. A negative result leaves the buffer as it was.
  if (messageResult >= 0 && bufferSize > 0) {
    std::snprintf(buffer, bufferSize, "%s", messageText.c_str());
  }
  return messageResult;
}

int16_t ScriptedEngine::bind(const char* bindFile, const char* databaseName,
                             const char* messageFile,
                             const BindOptions* options, SQLCA* ca) {
  std::string line = std::string("DbBind ") + bindFile + " " + databaseName +
                     " " + messageFile;
  // Without options the line ends after the message file, which tells such a bind from one that
  // passes them.
  if (options != nullptr) {
    line += " " + std::to_string(options->allocated) + " " +
            std::to_string(options->used) + " " +
            std::to_string(options->type) + " " +
            std::to_string(options->value);
  }
  calls.push_back(line);
  BindAnswer answer = takeAnswer(bindAnswers, BindAnswer{});
  if (ca != nullptr) ca->sqlcode = answer.sqlcode;
  return answer.result;
}

void ScriptedEngine::stmtStart(const ProgramId* program, void* reserved,
                               SQLCA* ca) {
  calls.push_back("StmtRtStart" + reservedMark(reserved));
  programId = program;
  statementCa = ca;
  // Addresses from the previous statement may no longer be valid, so they must not receive this
  // statement's values.
  outputVariables_.clear();
}

void ScriptedEngine::stmtAllocDescriptor(int16_t descriptorId, int16_t count,
                                         int16_t allocation, void* reserved) {
  calls.push_back("StmtRtAllocDescriptor " + std::to_string(descriptorId) +
                  " " + std::to_string(count) + " " +
                  std::to_string(allocation) + reservedMark(reserved));
}

void ScriptedEngine::stmtSetVariable(int16_t descriptorId, int16_t index,
                                     int16_t sqlType, int16_t length,
                                     void* address, void* indicator,
                                     void* reserved) {
  std::string line = "StmtRtSetVariable " + std::to_string(descriptorId) + " " +
                     std::to_string(index) + " " + std::to_string(sqlType) +
                     " " + std::to_string(length);
  // An input value is read now, not at stmtCall, so the line shows what the variable held when it
  // was described.
  if (descriptorId == kInputDescriptor) {
    line += " " + variableValue(sqlType, length, address);
  } else {
    if (index >= 0) {
      // The list grows to fit the index, so variables may be set in any order: index 2 set first
      // makes three entries.
      if (outputVariables_.size() <= static_cast<size_t>(index)) {
        outputVariables_.resize(index + 1);
      }
      outputVariables_[index] = HostVariable{sqlType, length, address};
    }
  }
  if (indicator != nullptr) line += " !indicator";
  calls.push_back(line + reservedMark(reserved));
}

void ScriptedEngine::stmtCall(int16_t callType, int16_t section,
                              int16_t inputDescriptor, int16_t outputDescriptor,
                              void* reserved) {
  calls.push_back("StmtRtCall " + std::to_string(callType) + " " +
                  std::to_string(section) + " " +
                  std::to_string(inputDescriptor) + " " +
                  std::to_string(outputDescriptor) + reservedMark(reserved));
  // One answer is used up by each call, even when no SQLCA was given to take its code.
  StatementAnswer answer = takeAnswer(statementAnswers, StatementAnswer{});
  if (statementCa != nullptr) statementCa->sqlcode = answer.sqlcode;
  // A code other than 0, warnings included, leaves the output variables as they were.
  if (answer.sqlcode != 0) return;
  // The shorter list decides: with two outputs for three variables, the third variable keeps its
  // old contents.
  for (size_t i = 0; i < answer.outputs.size() && i < outputVariables_.size();
       ++i) {
    const HostVariable& v = outputVariables_[i];
    deliver(v.sqlType, v.length, v.address, answer.outputs[i]);
  }
}

void ScriptedEngine::stmtStop(void* reserved) {
  calls.push_back("StmtRtStop" + reservedMark(reserved));
}

int16_t ScriptedEngine::readRowData(RowDataRequest* request) {
  calls.push_back("DbReadRowData");
  // The request and the lock it names are copied, so a test can check them after the caller has
  // reused its own areas.
  rowRequests.push_back(*request);
  const auto* lock =
      static_cast<const LockEntry*>(resolveEngineHandle(request->lockAddress));
  // A handle that resolves to nothing still adds an empty entry, which keeps rowLocks in step with
  // rowRequests.
  rowLocks.push_back(lock != nullptr ? *lock : LockEntry{});
  auto* ca = static_cast<SQLCA*>(resolveEngineHandle(request->replyArea));
  RowAnswer answer = takeAnswer(rowAnswers, RowAnswer{});
  // The answer has already left its queue here, so a call without a reply area uses one up as
  // well.
  if (ca == nullptr) return -1;
  ca->sqlcode = answer.sqlcode;
  // The length comes from the script and not from the size of tokens, so a test can make the two
  // differ.
  ca->sqlerrml = answer.tokenLength;
  std::memset(ca->sqlerrmc, 0, sizeof ca->sqlerrmc);
  std::memcpy(ca->sqlerrmc, answer.tokens.data(),
              answer.tokens.size() < sizeof ca->sqlerrmc ? answer.tokens.size()
                                                         : sizeof ca->sqlerrmc);
  return 0;
}

int16_t ScriptedEngine::getInstallPath(char* buffer) {
  calls.push_back("DbGetInstallPath");
  if (installResult == 0) {
    std::snprintf(buffer, kPathBufferSize, "%s", installPath.c_str());
  }
  return installResult;
}

int16_t ScriptedEngine::beginReads(SQLCA* ca, uint64_t* dataVersion) {
  if (!readBatches) {
    if (ca != nullptr) ca->sqlcode = 0;
    return -1;
  }
  calls.push_back("DbBeginReads");
  int32_t code = takeAnswer<int32_t>(beginReadsCodes, 0);
  if (ca != nullptr) ca->sqlcode = code;
  if (code != 0) return -1;
  // A version is taken only when the batch opens. With dataVersions {5}, the first batch that
  // opens gets 5 and the later ones get 5 again.
  lastVersion_ = takeAnswer(dataVersions, lastVersion_);
  *dataVersion = lastVersion_;
  return 0;
}

void ScriptedEngine::endReads() {
  if (readBatches) calls.push_back("DbEndReads");
}

bool ScriptedEngine::writersWaiting() {
  if (!readBatches) return false;
  calls.push_back("DbWritersWaiting");
  return takeAnswer<bool>(writersWaitingAnswers, false);
}
