#pragma once

#include <string>

// A shared library opened with dlopen (RTLD_NOW | RTLD_LOCAL) by its soname, and its
// functions looked up by name: the common part of the libraries the program opens only
// when it first needs them (CurlLibrary, NetcdfLibrary). Closed by the destructor. Not
// thread-safe: its owner makes it once and reads it afterwards.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* fileName);
    ~SharedLibrary();

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Looks `symbol` up into `pointer`; false, with `failure` set, when the library is not
    // open or lacks it.
    template <typename Function>
    bool resolve(Function& pointer, const char* symbol) {
        void* address = find(symbol);
        if (!address)
            return false;
        pointer = reinterpret_cast<Function>(address);
        return true;
    }

    // Sets `failure` to why the library cannot serve, unless it is set already, and closes
    // it: for what its owner found wrong after opening it.
    void refuse(const std::string& why);

    bool usable() const { return failure.empty(); }
    // Empty while usable, else one plain sentence: "could not load NAME: " and what dlopen
    // or dlsym said (or refuse's reason).
    std::string failure;

private:
    void* find(const char* symbol);

    const std::string fileName;
    void* handle;  // dlopen's, owned; null once refused
};
