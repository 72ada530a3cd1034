/*
 * Saves a variable's old value at construction and puts it back through restore, which the
 * destructor also calls.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>
#include <ctime>

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  hadValue_ = old != nullptr;
  if (hadValue_) saved_ = old;
  set(value);
}

ScopedEnv::~ScopedEnv() { restore(); }

void ScopedEnv::restore() { set(hadValue_ ? saved_.c_str() : nullptr); }

void ScopedEnv::set(const char* value) {
  if (value != nullptr) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : tz_("TZ", zone) { tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
  // Restored explicitly, because tz_'s own destructor runs only after this body, too late for
  // tzset.
  tz_.restore();
  tzset();
}

void ScopedTimeZone::set(const char* zone) {
  tz_.set(zone);
  tzset();
}
