#pragma once

// Why a picture file could not be used, as its decoder found it: the reason text says it
// in words, the kind tells the cache what to do with the file. A damaged file is set aside
// and fetched again; an intact one that this program cannot take stays for its owner.
enum class PictureFailure {
    NoFailure,
    Missing,        // no such file
    Unreadable,     // there, but it cannot be opened
    Broken,         // empty, not a picture, cut short or corrupt: its bytes are damaged
    Unsupported,    // an intact picture of a kind this program does not take (a PNG, a CMYK JPEG)
    NotPowerOfTwo,  // a side that is not a power of two
    OverBounds,     // over the memory budget, the texture limit or the decoder's own limits
    NoMemory,       // its pixels could not be allocated
    Cancelled,      // the decode was stopped: this says nothing about the file
};
