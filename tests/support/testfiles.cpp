/*
 * Moves whole files between disk and byte strings, in binary mode so that no byte is translated.
 */
#include "support/testfiles.h"

#include <fstream>
#include <iterator>

#include "support/pictures.h"

std::string readFile(const wxString& path) {
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const wxString& path, const std::string& bytes) {
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
}

std::string earthJpeg() {
    return readFile(earthPicture());
}
