/*
 * Assembles the package's identity from constants, with creator and last field padded with blanks.
 */
#include "db/package.h"

#include "db/sqlite/bind_file.h"
#include "db/vornbind_token.h"  // generated from db/vornbind.sql

namespace {

constexpr ProgramId makeProgramId() {
  ProgramId id{};
  for (int i = 0; i < 8; ++i) {
    id.header[i] = kPackageHeader[i];
    id.creator[i] = ' ';
    id.package[i] = kPackageName[i];
    id.token[i] = kVornbindToken[i];
    id.last[i] = ' ';
  }
  // Stops before the terminator, so a six-letter creator keeps two trailing blanks.
  for (int i = 0; kPackageCreator[i] != '\0'; ++i) {
    id.creator[i] = kPackageCreator[i];
  }
  id.last[0] = '0';
  return id;
}

}  // namespace

const ProgramId programId = makeProgramId();
