#include "gshhg/netcdflibrary.h"

// The build reads it from the library it found (CMakeLists.txt).
const char* const NetcdfLibrary::soname = TAMSA_NETCDF_SONAME;

const NetcdfLibrary& NetcdfLibrary::shared() {
    // Made once, by the first thread that comes here, while the others wait (C++11).
    // Never deleted: a file may still be read in a thread being torn down.
    static const NetcdfLibrary* const library = new NetcdfLibrary;
    return *library;
}

NetcdfLibrary::NetcdfLibrary() : file(soname) {
    // Stops at the first function missing, which `file` then names.
    const bool complete =
        file.resolve(open, "nc_open") && file.resolve(close, "nc_close") &&
        file.resolve(strerror, "nc_strerror") && file.resolve(inqVarid, "nc_inq_varid") &&
        file.resolve(getVarInt, "nc_get_var_int") &&
        file.resolve(getVarShort, "nc_get_var_short") &&
        file.resolve(getVaraInt, "nc_get_vara_int") &&
        file.resolve(getVaraShort, "nc_get_vara_short");
    (void)complete;
}
