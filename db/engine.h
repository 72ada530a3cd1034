// The database engine interface: every operation the tool asks of the
// engine, and the records that pass through it.
//
// The tool calls the engine only through the Db... and StmtRt... functions
// below. They forward to the Engine now in use (useEngine): the embedded
// engine over SQLite in every real run, a scripted engine in tests. The
// records keep the engine's layouts byte for byte (static_asserts below).
#ifndef VORNKAPE_DB_ENGINE_H_
#define VORNKAPE_DB_ENGINE_H_

#include <climits>
#include <cstdint>
#include <memory>

#include "trace/deadlock_model.h"

#pragma pack(push, 1)
// The SQL communication area, 136 bytes, integers little-endian.
struct SQLCA {
  char sqlcaid[8];  // eye-catcher
  int32_t sqlcabc;  // length of the area
  int32_t sqlcode;
  int16_t sqlerrml;    // token length
  char sqlerrmc[70];   // tokens
  char sqlerrp[8];     // producing function
  int32_t sqlerrd[6];  // diagnostic words
  char sqlwarn[11];    // warning flags
  char sqlstate[5];
};

// The byte that separates the tokens in sqlerrmc; the console shows it as
// " \xfe " and the message texts split the tokens at it.
constexpr char kSqlTokenSeparator = '\xff';

// The 40-byte record that names the tool's package to the static-SQL run
// time: header, creator, package, consistency token, last field.
struct ProgramId {
  char header[8];
  char creator[8];
  char package[8];
  char token[8];
  char last[8];
};

// The request area of the row-data service, 96 bytes. The two address
// fields hold 32-bit handles (engineHandle) that the engine resolves, since
// a 64-bit address does not fit them.
struct RowDataRequest {
  char eyeCatcher[8];  // "SQLRA   "
  int32_t length;      // 96
  char flags[2];       // 0, then 1
  int16_t version;     // 16
  char creator[8];     // "NULLID  "
  char package[8];     // "VORNBIND"
  char requestId[8];   // identification word of the request
  char reserved1[16];
  uint32_t replyArea;    // handle of the SQLCA that receives the reply
  int16_t lockLength;    // 11
  int16_t reserved2;     // 0
  uint32_t lockAddress;  // handle of the LockEntry of the row lock
  int16_t reserved3;     // 0
  int16_t reserved4;     // 0
  uint8_t requestType;   // 'R'
  uint8_t requestCode;   // 12
  char blanks[2];        // two blanks
  char reserved5[20];
};

// The identification word the tool puts in every row-data request
// (offset 32 of the request area); the embedded engine accepts no other.
constexpr char kRowDataRequestId[9] = "KEYDATA ";
// The eye-catcher of the request area.
constexpr char kRowDataEyeCatcher[9] = "SQLRA   ";

// Bind options: allocated count, used count, then one option (type, value).
struct BindOptions {
  int32_t allocated;
  int32_t used;
  int32_t type;
  int32_t value;
};
#pragma pack(pop)

static_assert(sizeof(SQLCA) == 136, "SQLCA is 136 bytes");
static_assert(sizeof(ProgramId) == 40, "programId is 40 bytes");
static_assert(sizeof(RowDataRequest) == 96, "the request area is 96 bytes");
static_assert(sizeof(BindOptions) == 16, "bind options are four 32-bit words");

// The lock length of every row-data request: one LockEntry.
constexpr int16_t kRowDataLockLength = static_cast<int16_t>(sizeof(LockEntry));
// The most row bytes a row-data reply holds in sqlerrmc after byte 0 (which
// gives the fixed part's length): 69.
constexpr int kRowDataReplyBytes =
    static_cast<int>(sizeof(SQLCA::sqlerrmc)) - 1;

// One host variable of a static statement, as StmtRtSetVariable describes
// it: its SQL type, its length in bytes and where its value lives (the
// caller's storage; the engine reads inputs from it and writes outputs to
// it during StmtRtCall).
struct HostVariable {
  int16_t sqlType = 0;
  int16_t length = 0;
  void* address = nullptr;
};

// Path buffers follow the platform's limits.
constexpr int kPathBufferSize = PATH_MAX;
constexpr int kFileNameSize = NAME_MAX + 1;

// A path split into its directory part and its file name.
struct PathRecord {
  char directory[kPathBufferSize];
  char fileName[kFileNameSize];
};

// SQL types of host variables.
constexpr int16_t kSqlTypeFixedChar = 452;  // fixed length, no terminator
constexpr int16_t kSqlTypeString = 460;     // NUL-terminated
constexpr int16_t kSqlTypeSmallInt = 500;   // 16-bit signed, length 2

// SQLCODE values the tool tells apart.
constexpr int32_t kSqlOk = 0;
constexpr int32_t kSqlNoRow = 100;
constexpr int32_t kSqlObjectUndefined = -204;  // e.g. a catalog table missing
constexpr int32_t kSqlPackageNotFound = -805;
constexpr int32_t kSqlLockTimeout = -911;
constexpr int32_t kSqlTokenMismatch = -818;
constexpr int32_t kSqlNeedsRestart = -1015;
constexpr int32_t kSqlNoDatabase = -1024;
constexpr int32_t kSqlManagerNotStarted = -1032;
// DbBind: the bind file cannot be used. For a file refused for its kind or
// its size, the SQLCA's second diagnostic word says which.
constexpr int32_t kSqlBindFileInvalid = -1036;
constexpr int32_t kBindFileNotRegular = 1;  // a device, FIFO, directory
constexpr int32_t kBindFileTooLarge = 2;

// Results of DbGetErrorMessage besides a text length.
constexpr int16_t kMessageFileMissing = -1;  // unreadable or not a message file
constexpr int16_t kMessageMissing = -2;      // no message for the code
constexpr int16_t kMessageBadArguments = -3;
constexpr int16_t kMessageFileNotRegular = -4;  // a device, FIFO, directory
constexpr int16_t kMessageFileTooLarge = -5;
constexpr int16_t kMessageServiceFailed = -6;  // e.g. out of memory

constexpr int16_t kCallTypeExecute = 24;
constexpr int16_t kInputDescriptor = 1;
constexpr int16_t kOutputDescriptor = 2;

// The answers the lookups keep (db/lookup_cache.cpp).
struct LookupCache;
struct LookupCacheDeleter {
  void operator()(LookupCache* cache) const;
};

// What stands in the engine's place. The Db.../StmtRt... functions below
// forward to the one in use; each method has the arguments and results of
// the function of the same name.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual void startUsing(const char* databaseName, const char* password,
                          char useMode, SQLCA* ca) = 0;
  virtual int16_t startManager() = 0;
  virtual void restart(const char* databaseName, const char* password,
                       SQLCA* ca) = 0;
  virtual void stopUsing(SQLCA* ca) = 0;
  virtual int16_t getErrorMessage(char* buffer, int16_t bufferSize,
                                  int16_t lineWidth, const char* messageFile,
                                  SQLCA* ca) = 0;
  virtual int16_t bind(const char* bindFile, const char* databaseName,
                       const char* messageFile, const BindOptions* options,
                       SQLCA* ca) = 0;
  virtual void stmtStart(const ProgramId* programId, void* reserved,
                         SQLCA* ca) = 0;
  virtual void stmtAllocDescriptor(int16_t descriptorId, int16_t count,
                                   int16_t allocation, void* reserved) = 0;
  virtual void stmtSetVariable(int16_t descriptorId, int16_t index,
                               int16_t sqlType, int16_t length, void* address,
                               void* indicator, void* reserved) = 0;
  virtual void stmtCall(int16_t callType, int16_t section,
                        int16_t inputDescriptor, int16_t outputDescriptor,
                        void* reserved) = 0;
  virtual void stmtStop(void* reserved) = 0;
  virtual int16_t readRowData(RowDataRequest* request) = 0;
  virtual int16_t getInstallPath(char* buffer) = 0;
  virtual int16_t beginReads(SQLCA* ca, uint64_t* dataVersion) = 0;
  virtual void endReads() = 0;
  virtual bool writersWaiting() = 0;

  // The answers the last scan on this engine's connection kept
  // (keepLookupsForNextScan), for the next scan on it: a thread of the
  // scan on several cores scans one stretch after another. They hold
  // while the connection's data version does.
  std::unique_ptr<LookupCache, LookupCacheDeleter> answersKept;
};

// The engine in use; the embedded engine unless a test chose another.
Engine& currentEngine();
// Makes engine the one in use (nullptr: back to the embedded engine). The
// caller keeps ownership.
void useEngine(Engine* engine);
// The embedded engine (defined with it).
Engine& embeddedEngine();
// Whether the embedded engine is the one in use: no test chose another.
bool embeddedEngineInUse();
// A further embedded engine, with no database in use, for a thread that
// scans beside the main one (its own connection).
std::unique_ptr<Engine> newEmbeddedEngine();
// Makes engine the one the calling thread's scan in progress uses
// (db/db_scan.h), ahead of useEngine's choice (nullptr: that choice again).
// The caller keeps ownership.
void useScanEngine(Engine* engine);

// 32-bit handles for the address fields of the row-data request area, kept
// by the scan in progress.
uint32_t engineHandle(void* address);
void* resolveEngineHandle(uint32_t handle);

void DbStartUsing(const char* databaseName, const char* password, char useMode,
                  SQLCA* ca);
int16_t DbStartManager();
void DbRestart(const char* databaseName, const char* password, SQLCA* ca);
void DbStopUsing(SQLCA* ca);
// The text of ca's SQLCODE from the message file: its length, or one of the
// negative results below.
int16_t DbGetErrorMessage(char* buffer, int16_t bufferSize, int16_t lineWidth,
                          const char* messageFile, SQLCA* ca);
int16_t DbBind(const char* bindFile, const char* databaseName,
               const char* messageFile, const BindOptions* options, SQLCA* ca);
void StmtRtStart(const ProgramId* programId, void* reserved, SQLCA* ca);
void StmtRtAllocDescriptor(int16_t descriptorId, int16_t count,
                           int16_t allocation, void* reserved);
void StmtRtSetVariable(int16_t descriptorId, int16_t index, int16_t sqlType,
                       int16_t length, void* address, void* indicator,
                       void* reserved);
void StmtRtCall(int16_t callType, int16_t section, int16_t inputDescriptor,
                int16_t outputDescriptor, void* reserved);
void StmtRtStop(void* reserved);
int16_t DbReadRowData(RowDataRequest* request);
// Begins a batch of reads: every statement and row-data request up to
// DbEndReads reads one state of the database, under one read lock, and
// other processes cannot write it meanwhile. Returns 0 when the batch is
// open, with ca answered 0 and *dataVersion set: a value that is the same
// at a later batch only if nothing has changed the database in between
// (on the same connection). Otherwise returns -1 and nothing is begun; ca
// then says why: -911 while another process holds the database locked
// (after the engine's busy wait; the caller may try again), another code
// when the batch cannot be held (no database in use, a database that
// needs a restart), or 0 from an engine that holds no batches. Without a
// batch every statement and request reads on its own, as it does outside
// one.
int16_t DbBeginReads(SQLCA* ca, uint64_t* dataVersion);
// Ends the batch of reads, if one is open; other processes may write
// again.
void DbEndReads();
// Inside an open batch of reads: whether another process has begun to
// write the database and will wait for the batch's read lock to go (it
// holds the database's reserved lock). False outside a batch, and from an
// engine that cannot tell; a database in WAL mode never makes a writer
// wait for a reader, and answers false.
bool DbWritersWaiting();
// The engine's installation directory, into a kPathBufferSize buffer.
int16_t DbGetInstallPath(char* buffer);
// The parent directory of path, into record->directory.
int16_t DbGetParentPath(const char* path, PathRecord* record);
// record->directory joined with record->fileName, into a kPathBufferSize
// buffer.
int16_t DbConcatPath(const PathRecord* record, char* output);
// Upper-cases the ASCII letters of the first length bytes of buffer.
void DbUpperCase(int16_t length, int16_t reserved, char* buffer);
// Rings the terminal bell, only when standard output is a terminal.
void DbBeep(int16_t frequency, int16_t duration);

#endif  // VORNKAPE_DB_ENGINE_H_
