// Feeds arbitrary bytes to Texture as if they were the cached image file (through the
// strict JPEG decoder, the one reader the program has), and checks what every construction
// must leave behind: either a failure with no pixels, or an image with power-of-two sides
// within the memory budget and its pixels. ASan and LSan catch what the decode path
// overruns or forgets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "image/imagelimits.h"
#include "scene/texture.h"

namespace {
std::string imagePath;

bool isPowerOfTwo(int side) {
    return side > 0 && (side & (side - 1)) == 0;
}

[[noreturn]] void fail(const char* what, const Texture& t) {
    std::fprintf(stderr, "texture_fuzz: %s (loadFailed %d, %d x %d, %d bytes per pixel, pixels %p)\n",
                 what, int(t.loadFailed), t.width, t.height, t.bytesPerPixel,
                 static_cast<void*>(t.pixels));
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives for the whole run; the toolkit is never torn down while inputs still come.
    static wxInitializer initializer(*argc, *argv);
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "texture_fuzz: the toolkit did not start\n");
        std::abort();
    }
    // The decoder's complaints about broken files would drown the fuzzer's own output.
    wxLog::EnableLogging(false);
    wxImage::AddHandler(new wxJPEGHandler);
    // Sides within the real budget would let one input map a gigabyte; a smaller budget
    // keeps the runs fast and still has the refusal path taken.
    ImageLimits::setMemoryBudget(64 << 20);

    char directory[] = "/tmp/texture-fuzz-XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("texture_fuzz: mkdtemp");
        std::abort();
    }
    imagePath = std::string(directory) + "/image.jpg";
    std::atexit([] {
        unlink(imagePath.c_str());
        rmdir(imagePath.substr(0, imagePath.rfind('/')).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(imagePath.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    Texture texture(wxString::FromUTF8(imagePath.c_str()));
    if (texture.id != 0)
        fail("construction made an OpenGL texture", texture);
    if (texture.loadFailed) {
        if (texture.pixels)
            fail("a failed texture holds pixels", texture);
        return 0;
    }
    if (!texture.pixels)
        fail("a decoded texture holds no pixels", texture);
    if (!isPowerOfTwo(texture.width) || !isPowerOfTwo(texture.height))
        fail("a decoded texture has a side that is not a power of two", texture);
    if (texture.bytesPerPixel != 3 && texture.bytesPerPixel != 4)
        fail("a decoded texture has neither 3 nor 4 bytes per pixel", texture);
    if (double(texture.width) * texture.height * texture.bytesPerPixel > double(ImageLimits::memoryBudget()))
        fail("a decoded texture exceeds the memory budget", texture);
    // Touch the first and the last byte, so that a short allocation shows up in ASan.
    const size_t bytes = size_t(texture.width) * size_t(texture.height) * size_t(texture.bytesPerPixel);
    volatile unsigned char sum = texture.pixels[0] + texture.pixels[bytes - 1];
    (void)sum;
    return 0;
}
