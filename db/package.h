// The tool's static-SQL package "vornbind" (creator NULLID) as the program
// names it to the static-SQL run time.
#ifndef VORNKAPE_DB_PACKAGE_H_
#define VORNKAPE_DB_PACKAGE_H_

#include "db/engine.h"

// Header, creator "NULLID  ", package "VORNBIND", the consistency token of
// this build's package (the same as in the bind file), "0       ".
extern const ProgramId programId;

constexpr const char* kBindFileName = "vornbind.bnd";

#endif  // VORNKAPE_DB_PACKAGE_H_
