/*
 * Copies the old value before setenv can invalidate getenv's pointer, and keeps "unset" distinct
 * from "set but empty" through `wasSet`.
 */
#include "support/scopedenvironment.h"

#include <cstdlib>

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name(name) {
    const char* old = getenv(name);
    wasSet = old != nullptr;
    if (wasSet)
        previous = old;
    setenv(name, value, 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (wasSet)
        setenv(name.c_str(), previous.c_str(), 1);
    else
        unsetenv(name.c_str());
}
