#pragma once

#include <string>

// Sets an environment variable for the life of the object and puts back what was there
// (its value, or its absence) afterwards, however the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    bool wasSet;
    std::string previous;
};
