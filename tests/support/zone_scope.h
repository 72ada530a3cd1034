// Sets TZ for the life of a scope and puts the old value back afterwards,
// so that a test of local times never depends on the machine's zone.
#ifndef VORNKAPE_TESTS_SUPPORT_ZONE_SCOPE_H_
#define VORNKAPE_TESTS_SUPPORT_ZONE_SCOPE_H_

#include <cstdlib>
#include <ctime>
#include <string>

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_ZONE_SCOPE_H_
