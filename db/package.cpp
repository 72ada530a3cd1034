#include "db/package.h"

// Placeholder until the build derives the token from the package's SQL.
const ProgramId programId = {
    {'V', 'K', 'P', 'K', 'G', '0', '0', '1'},
    {'N', 'U', 'L', 'L', 'I', 'D', ' ', ' '},
    {'V', 'O', 'R', 'N', 'B', 'I', 'N', 'D'},
    {'0', '0', '0', '0', '0', '0', '0', '0'},
    {'0', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
};
