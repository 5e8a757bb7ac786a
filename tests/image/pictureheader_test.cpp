/*
 * Checks that PictureHeader::parse tells a picture's format from its leading bytes, and that
 * nameOf turns the result into the matching name, or into an empty string for Unknown. One table
 * drives both checks, with near misses such as a shortened PNG signature beside the real formats.
 */
#include "image/pictureheader.h"

#include <string>

#include <gtest/gtest.h>

TEST(PictureHeader, TheFormatComesFromTheFirstBytes) {
    struct Case {
        const char* name;
        std::string data;
        PictureHeader::Format format;
        const char* formatName;
    };
    // A zero byte written inside a literal would end the text there when it is converted to
    // std::string, so the zeros are joined on from this one-character string.
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"JPEG", "\xff\xd8\xff\xe0", PictureHeader::Jpeg, "JPEG"},
        {"PNG", "\x89PNG\r\n\x1a\n" + nul + nul + nul + "\rIHDR", PictureHeader::Png, "PNG"},
        {"GIF87a", "GIF87a", PictureHeader::Gif, "GIF"},
        {"GIF89a", "GIF89a", PictureHeader::Gif, "GIF"},
        {"BMP", "BM6\x0c", PictureHeader::Bmp, "BMP"},
        {"TIFF, little-endian", "II*" + nul, PictureHeader::Tiff, "TIFF"},
        {"TIFF, big-endian", "MM" + nul + "*", PictureHeader::Tiff, "TIFF"},
        {"WebP", "RIFF\x24\x10" + nul + nul + "WEBPVP8 ", PictureHeader::WebP, "WebP"},
        {"a RIFF file that is no WebP", "RIFF\x24\x10" + nul + nul + "WAVEfmt ",
         PictureHeader::Unknown, ""},
        {"a PNG signature cut short", "\x89PNG\r\n", PictureHeader::Unknown, ""},
        {"a JPEG start without its marker", "\xff\xd8", PictureHeader::Unknown, ""},
        {"text", "hello, this is no picture at all", PictureHeader::Unknown, ""},
        {"nothing", "", PictureHeader::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureHeader h = PictureHeader::parse(
            reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size());
        EXPECT_EQ(h.format, c.format);
        EXPECT_STREQ(PictureHeader::nameOf(h.format), c.formatName);
    }
}
