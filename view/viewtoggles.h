#pragma once

// What the user has switched on over the globe, read by the layers and the overlay as
// they draw and kept with the window's settings. GUI thread only.
struct ViewToggles {
    bool graticule = false;   // latitude/longitude lines
    bool coastlines = false;  // coastlines and borders
    bool help = false;        // the key and mouse table
    bool readout = true;      // the position readout, the scale bar and the compass
};
