#pragma once

#include <string>

#include <netcdf.h>

#include "system/sharedlibrary.h"

// The netCDF library, opened with dlopen when the first coastline file is read instead of
// being linked: with HDF5 beneath it, it pulls in some forty libraries (libcurl among them)
// that a start with the coastlines off would load for nothing. GshhgFile's netCDF calls
// all go through the function pointers of shared(); the header gives only constants.
//
// shared() opens "libnetcdf.so.19" once, on whichever thread asks first, and hands every
// later caller the same object, which never changes and lives to the process's end. A
// library that cannot be opened, or lacks one of the functions, leaves the reason in
// failure(), and no function may be called; every file then fails to open with it. The
// library itself is not thread-safe: its callers keep to one thread at a time (GshhgFile).
class NetcdfLibrary {
public:
    // The soname of the netCDF library the build was made against.
    static const char* const soname;

    // The program's netCDF library, opened on the first call from any thread.
    static const NetcdfLibrary& shared();

    bool loaded() const { return file.usable(); }
    // Empty when loaded, else one plain sentence naming the library and what dlopen or
    // dlsym said.
    const std::string& failure() const { return file.failure; }

    decltype(&::nc_open) open = nullptr;
    decltype(&::nc_close) close = nullptr;
    decltype(&::nc_strerror) strerror = nullptr;
    decltype(&::nc_inq_varid) inqVarid = nullptr;
    decltype(&::nc_get_var_int) getVarInt = nullptr;
    decltype(&::nc_get_var_short) getVarShort = nullptr;
    decltype(&::nc_get_vara_int) getVaraInt = nullptr;
    decltype(&::nc_get_vara_short) getVaraShort = nullptr;

private:
    NetcdfLibrary();
    NetcdfLibrary(const NetcdfLibrary&) = delete;
    NetcdfLibrary& operator=(const NetcdfLibrary&) = delete;

    SharedLibrary file;
};
