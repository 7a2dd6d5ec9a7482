#pragma once
// Sets (or, given no value, removes) an environment variable for the life of the object and puts
// back what was there before. Header-only.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<QByteArray>& value)
      : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
  ~ScopedEnv() {
    if (FHad) qputenv(FName, FOld);
    else qunsetenv(FName);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* FName;
  bool FHad;
  QByteArray FOld;
};
