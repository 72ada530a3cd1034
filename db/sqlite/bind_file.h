// The tool's static-SQL package in its two written forms: the package
// source (the SQL of the sections, db/vornbind.sql) and the bind file
// "vornbind.bnd" that the build makes from it and DbBind reads.
//
// Source: comment lines start with "--"; a line
//   -- section N in TYPE:LENGTH ... out TYPE:LENGTH ...
// opens a section, and the statement follows it up to a line ending in ';'.
// The input host variables are the statement's parameters ?1, ?2, ... in
// order; its result columns fill the output variables in order.
//
// Bind file (text, one item a line):
//   VORNBIND BIND FILE 1
//   program HEADER CREATOR PACKAGE TOKEN
//   section N in TYPE:LENGTH ... out TYPE:LENGTH ...
//   sql STATEMENT
//   ... (one section line and one sql line per section)
//   end CHECKSUM
// The consistency token is derived from the sections alone, so the same SQL
// always gives the same token; the checksum (16 hex digits) covers every
// byte before the "end" line, so a truncated or edited file is refused.
#ifndef VORNKAPE_DB_SQLITE_BIND_FILE_H_
#define VORNKAPE_DB_SQLITE_BIND_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

// The header field of the program id and of the bind file: format and
// level marks of the package record.
constexpr char kPackageHeader[9] = "VKPKG001";
constexpr char kPackageCreator[] = "NULLID";
constexpr char kPackageName[] = "VORNBIND";
constexpr int kTokenLength = 8;

struct HostVariableDecl {
  int16_t sqlType;
  int16_t length;
};

struct PackageSection {
  int16_t number = 0;
  std::vector<HostVariableDecl> inputs;
  std::vector<HostVariableDecl> outputs;
  std::string sql;  // one line, blanks between words as in the source
};

struct BindPackage {
  std::string header = kPackageHeader;
  std::string creator = kPackageCreator;
  std::string name = kPackageName;
  std::string token;  // kTokenLength characters
  std::vector<PackageSection> sections;
};

// Reads the package source text into package->sections and sets
// package->token from them. Returns false, with a reason in *error, when the
// source holds no section, a malformed section line, a section number used
// twice or a statement without its ';'.
bool parsePackageSource(const std::string& source, BindPackage* package,
                        std::string* error);

// The consistency token of these sections: kTokenLength characters.
std::string packageToken(const std::vector<PackageSection>& sections);

// The bind file text of package.
std::string writeBindFile(const BindPackage& package);

// Reads a bind file's text into *package. Returns false, with a reason in
// *error, when the file is cut short, its checksum or its token does not
// match its contents, or any line is malformed.
bool readBindFile(const std::string& text, BindPackage* package,
                  std::string* error);

#endif  // VORNKAPE_DB_SQLITE_BIND_FILE_H_
