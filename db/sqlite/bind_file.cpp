/*
 * Turns package source into a BindPackage, writes a package as bind file text and reads that text
 * back. Both written forms share one section grammar: parseSectionLine reads what sectionLine
 * writes, and packageToken hashes the same line, so a change to its spacing changes the tokens
 * too. The checksum covers the file's bytes, while the token ties the program line to the
 * sections. No state is kept between calls, and a failed parse may leave the package partly
 * filled.
 */
#include "db/sqlite/bind_file.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

constexpr char kBindFileMagic[] = "VORNBIND BIND FILE 1";
// The trailing blank belongs to each mark. Readers cut a mark off with sizeof minus 1, since
// sizeof also counts the terminating zero.
constexpr char kSectionMark[] = "section ";
constexpr char kSourceSectionMark[] = "-- section ";
constexpr char kSqlMark[] = "sql ";
constexpr char kProgramMark[] = "program ";
constexpr char kEndMark[] = "end ";
constexpr int kChecksumDigits = 16;

// The standard 64-bit FNV-1a constants; another value would change every checksum and token.
constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// Token characters: 32 letters and digits that cannot be mistaken for one
// another (no I, O, U, Z).
constexpr char kTokenAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTVWXY";

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = kFnvOffset;
  // Bytes are taken as unsigned so that values from 0x80 up do not sign-extend into the hash. The
  // multiplication wraps modulo 2^64, as the algorithm expects.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string trim(const std::string& text) {
  // Carriage return is in the set so that source lines ending in CR LF parse like the others.
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// "TYPE:LENGTH" into *decl.
bool parseDecl(const std::string& word, HostVariableDecl* decl) {
  int type = 0;
  int length = 0;
  char tail = 0;
  // The extra %c catches trailing characters: "500:4" converts two items and passes, "500:4x"
  // converts three and "500" only one, so both are refused.
  if (std::sscanf(word.c_str(), "%d:%d%c", &type, &length, &tail) != 2) {
    return false;
  }
  // The range is checked while the values are still int; after narrowing, 40000 would no longer be
  // recognisable as too large.
  if (type <= 0 || type > INT16_MAX || length <= 0 || length > INT16_MAX) {
    return false;
  }
  decl->sqlType = static_cast<int16_t>(type);
  decl->length = static_cast<int16_t>(length);
  return true;
}

// "N in DECL... out DECL..." (what follows the section mark).
bool parseSectionLine(const std::string& rest, PackageSection* section) {
  std::istringstream words(rest);
  std::string word;
  if (!(words >> word)) return false;
  char* end = nullptr;
  long number = std::strtol(word.c_str(), &end, 10);
  // A word such as "3x" stops the conversion early and is refused. A number too large for long is
  // clamped by strtol and then fails the range check.
  if (*end != '\0' || number <= 0 || number > INT16_MAX) return false;
  section->number = static_cast<int16_t>(number);
  std::vector<HostVariableDecl>* list = nullptr;
  bool sawOut = false;
  while (words >> word) {
    // A second "in", or an "out" before "in", falls through to the last branch and is refused
    // there.
    if (word == "in" && list == nullptr) {
      list = &section->inputs;
    } else if (word == "out" && !sawOut && list != nullptr) {
      list = &section->outputs;
      sawOut = true;
    } else {
      HostVariableDecl decl{};
      if (list == nullptr || !parseDecl(word, &decl)) return false;
      list->push_back(decl);
    }
  }
  // "3 in out" is valid, with both lists empty; "3 in" is not, because "out" is required.
  return sawOut;
}

// Each declaration brings its own leading blank, so an empty list adds nothing and the line reads
// "3 in out".
std::string declList(const std::vector<HostVariableDecl>& decls) {
  std::string text;
  for (const HostVariableDecl& decl : decls) {
    text += ' ';
    text += std::to_string(decl.sqlType);
    text += ':';
    text += std::to_string(decl.length);
  }
  return text;
}

std::string sectionLine(const PackageSection& section) {
  return std::to_string(section.number) + " in" + declList(section.inputs) +
         " out" + declList(section.outputs);
}

// Zero padding keeps the width fixed at 16 digits, and the digits are upper case; readBindFile
// compares the text exactly.
std::string checksumText(const std::string& text) {
  char digits[kChecksumDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llX",
                static_cast<unsigned long long>(fnv1a(text)));
  return digits;
}

bool fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

}  // namespace

// The order of the sections counts as well as their content; header, creator and name do not enter
// the token.
std::string packageToken(const std::vector<PackageSection>& sections) {
  std::string canonical;
  for (const PackageSection& section : sections) {
    canonical += sectionLine(section) + "\n" + section.sql + "\n";
  }
  uint64_t hash = fnv1a(canonical);
  std::string token;
  // Each character takes the lowest five bits, so eight use 40 of the hash's 64 bits. Low bits of
  // 18, for example, give 'J'.
  for (int i = 0; i < kTokenLength; ++i) {
    token += kTokenAlphabet[hash & 31];
    hash >>= 5;
  }
  return token;
}

bool parsePackageSource(const std::string& source, BindPackage* package,
                        std::string* error) {
  package->sections.clear();
  std::istringstream lines(source);
  std::string line;
  std::set<int16_t> numbers;
  PackageSection* open = nullptr;  // a section whose statement is not ended
  while (std::getline(lines, line)) {
    std::string text = trim(line);
    // Tested before the comment check below, because a section mark also starts with "--".
    if (startsWith(text, kSourceSectionMark)) {
      // Besides refusing the source, this ensures that no statement is open when push_back may
      // move the sections and leave the pointer dangling.
      if (open != nullptr) {
        return fail(error, "section " + std::to_string(open->number) +
                               ": statement without ';'");
      }
      PackageSection section;
      if (!parseSectionLine(text.substr(sizeof kSourceSectionMark - 1),
                            &section)) {
        return fail(error, "malformed section line: " + text);
      }
      if (!numbers.insert(section.number).second) {
        return fail(error, "section " + std::to_string(section.number) +
                               " given twice");
      }
      package->sections.push_back(section);
      open = &package->sections.back();
      continue;
    }
    if (text.empty() || startsWith(text, "--")) continue;
    if (open == nullptr) return fail(error, "statement outside a section");
    // Only a ';' at the end of a line closes the statement; one inside a line stays in the SQL.
    bool last = text.back() == ';';
    if (last) text = trim(text.substr(0, text.size() - 1));
    // Lines are joined by one blank: "SELECT A" and "FROM T;" give "SELECT A FROM T". A line
    // holding only ";" adds no blank.
    if (!open->sql.empty() && !text.empty()) open->sql += ' ';
    open->sql += text;
    if (last) {
      // The bind file reader refuses an empty statement, so one must not get into a package here.
      if (open->sql.empty()) return fail(error, "empty statement");
      open = nullptr;
    }
  }
  if (open != nullptr) {
    return fail(error, "section " + std::to_string(open->number) +
                           ": statement without ';'");
  }
  if (package->sections.empty()) return fail(error, "no section");
  package->token = packageToken(package->sections);
  return true;
}

// The program line is split at blanks when read, so its four fields must be non-empty and hold
// none. Each statement must be a single line, as parsePackageSource makes it.
std::string writeBindFile(const BindPackage& package) {
  std::string text = std::string(kBindFileMagic) + "\n";
  text += kProgramMark + package.header + " " + package.creator + " " +
          package.name + " " + package.token + "\n";
  for (const PackageSection& section : package.sections) {
    text += kSectionMark + sectionLine(section) + "\n";
    text += kSqlMark + section.sql + "\n";
  }
  // The checksum is taken once everything before the end line is in place, including the last line
  // break.
  return text + kEndMark + checksumText(text) + "\n";
}

bool readBindFile(const std::string& text, BindPackage* package,
                  std::string* error) {
  // The last end line is the trailer. The body keeps the line break before it, matching the bytes
  // writeBindFile hashed.
  size_t endLine = text.rfind(std::string("\n") + kEndMark);
  if (endLine == std::string::npos) return fail(error, "bind file cut short");
  std::string body = text.substr(0, endLine + 1);
  std::string trailer = text.substr(endLine + 1);
  // The whole trailer must match, so text after the checksum or a missing final line break is
  // refused too.
  if (trailer != kEndMark + checksumText(body) + "\n") {
    return fail(error, "bind file checksum does not match");
  }

  std::istringstream lines(body);
  std::string line;
  if (!std::getline(lines, line) || line != kBindFileMagic) {
    return fail(error, "not a bind file");
  }
  if (!std::getline(lines, line) || !startsWith(line, kProgramMark)) {
    return fail(error, "program line missing");
  }
  std::istringstream program(line.substr(sizeof kProgramMark - 1));
  std::string extra;
  if (!(program >> package->header >> package->creator >> package->name >>
        package->token) ||
      (program >> extra)) {
    return fail(error, "malformed program line");
  }
  package->sections.clear();
  std::set<int16_t> numbers;
  while (std::getline(lines, line)) {
    PackageSection section;
    // The order matters: parseSectionLine must fill in the number before the set can check it for
    // a duplicate.
    if (!startsWith(line, kSectionMark) ||
        !parseSectionLine(line.substr(sizeof kSectionMark - 1), &section) ||
        !numbers.insert(section.number).second) {
      return fail(error, "malformed section line: " + line);
    }
    if (!std::getline(lines, line) || !startsWith(line, kSqlMark) ||
        line.size() == sizeof kSqlMark - 1) {
      return fail(error, "section " + std::to_string(section.number) +
                             ": statement missing");
    }
    // Taken without trimming, because the token was computed over the exact statement text.
    section.sql = line.substr(sizeof kSqlMark - 1);
    package->sections.push_back(section);
  }
  if (package->sections.empty()) return fail(error, "no section");
  // The token is computed again from the sections just read. A matching checksum does not prove
  // this, as it covers whatever token the program line holds.
  if (package->header.size() != sizeof kPackageHeader - 1 ||
      package->token.size() != kTokenLength ||
      package->token != packageToken(package->sections)) {
    return fail(error, "consistency token does not match the statements");
  }
  return true;
}
