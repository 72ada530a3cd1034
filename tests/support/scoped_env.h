// Environment variables set for a test and brought back afterwards.
//
// The environment is the process's: a test that changes it must bring it
// back, also when it fails on the way, or every later test runs in its
// leftovers. These objects do it in their destructors.
#ifndef VORNKAPE_TESTS_SUPPORT_SCOPED_ENV_H_
#define VORNKAPE_TESTS_SUPPORT_SCOPED_ENV_H_

#include <string>

// Sets the variable name to value (nullptr: removes it) for the lifetime of
// the object; the destructor gives it back the value it had before, or
// removes it when it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value)
      : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable again (nullptr: removes it); the destructor still
  // brings back the value from before the construction.
  void set(const char* value);
  // Brings back the value from before the construction now.
  void restore();

 private:
  std::string name_;
  std::string saved_;
  bool hadValue_;
};

// TZ set to zone (nullptr: removed) and taken into use (tzset) for the
// lifetime of the object; the zone from before is brought back and taken
// into use again afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Changes the zone again (and takes it into use).
  void set(const char* zone);

 private:
  ScopedEnv tz_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_SCOPED_ENV_H_
