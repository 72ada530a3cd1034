// What a run has already asked the catalog: the table behind a file id,
// the statement text of a plan's section and the isolation level of a
// plan, each with the SQLCA the engine left in queryCa; and what the
// row-data service answered for a row (the same row deadlocks again and
// again: a lock-dense trace asks for each row some thirty times).
//
// The answers hold for one state of the database: useLookupCacheAt takes
// the data version of the batch of reads just opened (db/lookup_batch.h)
// and clears the cache when it differs from the version the answers were
// kept under. Only answers the engine gave (a row, or no row) are kept;
// every failure is asked again. A lookup that finds its answer here
// leaves queryCa as the engine left it and writes the console lines the
// engine's answer would have brought. Nothing here throws: an answer that
// finds no memory is not kept, and is asked again the next time.
#ifndef VORNKAPE_DB_LOOKUP_CACHE_H_
#define VORNKAPE_DB_LOOKUP_CACHE_H_

#include <cstdint>
#include <string>

#include "db/catalog_queries.h"
#include "trace/deadlock_model.h"

// The most answers of each kind the cache holds; when one more comes, the
// cache of that kind is cleared and filled again from there.
constexpr size_t kMaxCachedAnswers = 4096;
// Rows are many more (about 150 bytes each).
constexpr size_t kMaxCachedRows = 8192;

// Clears the cache when version is not the one its answers were kept
// under, and keeps version for the answers that follow.
void useLookupCacheAt(uint64_t version);

// Forgets every answer, and the version.
void clearLookupCache();

// The scan in progress is over: what it kept stays with its engine
// (DbScan::engine, when it has one of its own) for the engine's next scan,
// which takes it at its first use of the cache.
void keepLookupsForNextScan();

// Finds an answer kept for the same question; on success sets *reply and
// queryCa as the engine left them. The plan's creator and name count up
// to 8 characters, as the lookups use them.
bool findCachedTableName(uint16_t fileId, TableNameReply* reply);
bool findCachedStatementText(const char* planCreator, const char* planName,
                             int16_t section, StatementTextReply* reply);
bool findCachedIsolation(const char* planCreator, const char* planName,
                         IsolationReply* reply);

// Keeps reply (result 0 or 100; others are not kept) with queryCa as it
// is now.
void keepTableName(uint16_t fileId, const TableNameReply& reply);
void keepStatementText(const char* planCreator, const char* planName,
                       int16_t section, const StatementTextReply& reply);
void keepIsolation(const char* planCreator, const char* planName,
                   const IsolationReply& reply);

// The row-data service's answer for the row of lock (its file id, page
// and slot): on success sets queryCa as the service left it.
bool findCachedRowData(const LockEntry& lock);
// Keeps queryCa, the service's answer for the row of lock, when its
// SQLCODE is 0 or 100.
void keepRowData(const LockEntry& lock);

#endif  // VORNKAPE_DB_LOOKUP_CACHE_H_
