#include "system/sharedlibrary.h"

#include <dlfcn.h>

SharedLibrary::SharedLibrary(const char* fileName) : fileName(fileName) {
    // RTLD_NOW: a library that lacks a function its own code needs fails here, not in the
    // middle of its work. RTLD_LOCAL: its names stay out of the program's way.
    handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        failure = "could not load " + this->fileName + ": " + (why ? why : "dlopen failed");
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle)
        dlclose(handle);
}

void* SharedLibrary::find(const char* symbol) {
    if (!handle)
        return nullptr;
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address) {
        const char* why = dlerror();
        refuse(why ? why : std::string("no function ") + symbol);
    }
    return address;
}

void SharedLibrary::refuse(const std::string& why) {
    if (failure.empty())
        failure = "could not load " + fileName + ": " + why;
    if (handle)
        dlclose(handle);
    handle = nullptr;
}
