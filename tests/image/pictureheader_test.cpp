#include "image/pictureheader.h"

#include <string>

#include <gtest/gtest.h>

namespace {
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}
}  // namespace

TEST(PictureHeader, FormatAndSidesComeFromTheFirstBytes) {
    struct Case {
        const char* name;
        std::string data;
        PictureHeader::Format format;
        bool sidesKnown;
        long long width, height;
    };
    const std::string png = "\x89PNG\r\n\x1a\n" + bytes({0, 0, 0, 13}) + "IHDR" +
                            bytes({0, 1, 0x86, 0xa0, 0, 0, 0x10, 0, 8, 2, 0, 0, 0});
    std::string bmp = "BM" + std::string(12, '\0') + bytes({40, 0, 0, 0, 0, 8, 0, 0, 0, 0xfc, 0xff, 0xff});
    std::string os2 = "BM" + std::string(12, '\0') + bytes({12, 0, 0, 0, 0, 4, 0, 2, 1, 0, 24, 0});
    const Case cases[] = {
        {"JPEG signature", bytes({0xff, 0xd8, 0xff, 0xe0}), PictureHeader::Jpeg, false, 0, 0},
        {"PNG IHDR, 100000 x 4096", png, PictureHeader::Png, true, 100000, 4096},
        {"PNG cut before IHDR", png.substr(0, 12), PictureHeader::Png, false, 0, 0},
        {"BMP, top-down rows (negative height)", bmp, PictureHeader::Bmp, true, 2048, 1024},
        {"BMP with the OS/2 header", os2, PictureHeader::Bmp, true, 1024, 512},
        {"GIF89a", "GIF89a" + bytes({0, 4, 0, 2}), PictureHeader::Gif, true, 1024, 512},
        {"text", "hello, this is no picture at all", PictureHeader::Unknown, false, 0, 0},
        {"nothing", "", PictureHeader::Unknown, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureHeader h = PictureHeader::parse(
            reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size());
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.sidesKnown, c.sidesKnown);
        if (c.sidesKnown) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
        }
    }
}
