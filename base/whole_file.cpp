#include "base/whole_file.h"

#include <cstdio>

bool readWholeFile(const std::string& path, std::string* text) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::string contents;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    contents.append(buffer, got);
  }
  bool sound = std::ferror(in) == 0;
  std::fclose(in);
  if (sound) *text = std::move(contents);
  return sound;
}
