#pragma once

#include <string>

#include <wx/string.h>

// Files read and written whole, for tests that prepare or check a cache.
std::string readFile(const wxString& path);
void writeFile(const wxString& path, const std::string& bytes);

// The bytes of xplanet's Blue Marble (2048 x 1024), which the test server serves.
std::string earthJpeg();
