/*
 * Builds test images together with the pixels a decoder should give back, reads saved files with
 * two separate decoders and reports the first difference as text. MakeTestImage fills both
 * buffers; a test saves the first, and CompareDecoded checks the second against what DecodeWithStb
 * or DecodeWithPil returned. A failed decode travels in the error string, which CompareDecoded
 * hands on, so one check covers both steps. The folder and file helpers give tests a scratch place
 * and show what a save left in it.
 */
#include "WriterTestSupport.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

// Depends on the coordinates alone, so each run gets the same image. The multiplications mix the
// high bits best, and MakeTestImage shifts the result right by at least 8 before using it.
static uint32_t Scramble(uint32_t x, uint32_t y) {
    uint32_t h = x * 2654435761u ^ (y + 0x9e37u) * 40503u;
    h ^= h >> 13;
    return h * 0x5bd1e995u;
}

TestImage MakeTestImage(int32_t writerArg, int32_t width, int32_t height) {
    TestImage image{writerArg, width, height, {}, {}};
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    // From 9 to 16 bits a pixel takes two bytes; above 16, only 32 takes four and the rest take
    // three.
    const size_t bytesPerPixel = writerArg == 8 ? 1 : writerArg <= 16 ? 2 : writerArg == 32 ? 4 : 3;
    image.pixels.resize(pixelCount * bytesPerPixel);
    image.expectedRgba.resize(pixelCount * 4);
    for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
            const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
            uint8_t* source = image.pixels.data() + index * bytesPerPixel;
            uint8_t* rgba = image.expectedRgba.data() + index * 4;
            const uint32_t noise = Scramble(x, y);
            if (writerArg == 8) {
                // The sum wraps at 256. A grey pixel should decode with this same byte in red,
                // green and blue.
                source[0] = static_cast<uint8_t>(x * 7 + y * 31 + (noise >> 24));
                rgba[0] = rgba[1] = rgba[2] = source[0];
                rgba[3] = 255;
            } else if (writerArg <= 16) {
                const uint32_t fullScale = (1u << writerArg) - 1u;
                const uint32_t shiftBits = static_cast<uint32_t>(writerArg - 8);
                uint32_t value = (noise >> 8) & fullScale;
                // Noise would rarely hit the edges of the range. At 10 bits the four values are
                // 1023, 3, 4 and 65535, expected as 255, 0, 1 and 255.
                if (y == 0 && x < 4) {
                    const uint32_t extremes[4] = {fullScale, (1u << shiftBits) - 1u, 1u << shiftBits, 0xFFFFu};
                    value = extremes[x];
                }
                // Low byte first: 0x0304 is stored as 04 03.
                source[0] = static_cast<uint8_t>(value);
                source[1] = static_cast<uint8_t>(value >> 8);
                // Full scale lands on 255, as in 4095 >> 4. Only the value above the range needs
                // the limit: at 12 bits 65535 >> 4 is 4095, held to 255.
                const uint32_t reduced = std::min(value >> shiftBits, 255u);
                rgba[0] = rgba[1] = rgba[2] = static_cast<uint8_t>(reduced);
                rgba[3] = 255;
            } else {
                const uint8_t blue = static_cast<uint8_t>(x * 5 + y);
                const uint8_t green = static_cast<uint8_t>(y * 7 + 50 + (noise >> 28));
                const uint8_t red = static_cast<uint8_t>(x * y + 100 + x);
                // Only the caller's buffer changes its byte order with the format; the expected
                // bytes stay red, green, blue, alpha.
                const bool redFirst = writerArg == GRIXIPL2_WRITER_ARG_RGB8;
                source[0] = redFirst ? red : blue;
                source[1] = green;
                source[2] = redFirst ? blue : red;
                rgba[0] = red;
                rgba[1] = green;
                rgba[2] = blue;
                rgba[3] = 255;
                if (writerArg == 32) {
                    // Runs from 1 to 255 and avoids 0, because stb_image turns a BMP whose alpha
                    // is zero in every pixel opaque. Pixel (254, 0) gets 255 and (255, 0) starts
                    // again at 1.
                    source[3] = static_cast<uint8_t>(1 + ((x + 3 * y) % 255));
                    rgba[3] = source[3];
                }
            }
        }
    }
    return image;
}

// Pass 3 or 4 channels, since CompareDecoded takes them as red, green, blue and alpha. stb_image
// converts to the requested count, so that count is stored rather than the file's own.
DecodedImage DecodeWithStb(const std::string& path, int channels) {
    DecodedImage decoded;
    int fileChannels = 0;
    stbi_uc* bytes = stbi_load(path.c_str(), &decoded.width, &decoded.height, &fileChannels, channels);
    if (bytes == nullptr) {
        decoded.error = std::string("stb_image: ") + stbi_failure_reason();
        return decoded;
    }
    decoded.channels = channels;
    decoded.bytes.assign(bytes, bytes + static_cast<size_t>(decoded.width) * decoded.height * channels);
    stbi_image_free(bytes);
    return decoded;
}

// Runs the decoder script as a child process: the size comes back as text on its output, the
// pixels in a raw file beside the image. Standard error is merged into the output so that a
// failing script's message becomes the error.
DecodedImage DecodeWithPil(const std::string& path) {
    DecodedImage decoded;
    const std::string rawPath = path + ".rgb";
    const std::string command =
        std::string("/usr/bin/python3 '") + PIL_DECODER_SCRIPT + "' '" + path + "' '" + rawPath + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        decoded.error = "unavailable: cannot start /usr/bin/python3";
        return decoded;
    }
    std::string output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe. A
    // nonzero status covers an error exit as well as death by a signal.
    const int status = pclose(pipe);
    if (status != 0) {
        decoded.error = output.empty() ? "PIL decoder failed" : output;
        unlink(rawPath.c_str());
        return decoded;
    }
    if (sscanf(output.c_str(), "%d %d", &decoded.width, &decoded.height) != 2) {
        decoded.error = "PIL decoder printed: " + output;
        return decoded;
    }
    // A missing raw file reads as empty, which CompareDecoded then reports as a wrong byte count.
    const std::string raw = ReadWholeFile(rawPath);
    unlink(rawPath.c_str());
    decoded.channels = 3;
    decoded.bytes.assign(raw.begin(), raw.end());
    return decoded;
}

std::string CompareDecoded(const TestImage& image, const DecodedImage& decoded) {
    if (!decoded.error.empty()) return decoded.error;
    if (decoded.width != image.width || decoded.height != image.height)
        return "size " + std::to_string(decoded.width) + " x " + std::to_string(decoded.height) + ", expected " +
               std::to_string(image.width) + " x " + std::to_string(image.height);
    const size_t pixelCount = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // Guards the indexing below: a 2 x 2 image in 3 channels must have exactly 12 bytes.
    if (decoded.bytes.size() != pixelCount * static_cast<size_t>(decoded.channels))
        return "decoded " + std::to_string(decoded.bytes.size()) + " bytes for " + std::to_string(pixelCount) +
               " pixels";
    static const char* const kChannelNames[4] = {"red", "green", "blue", "alpha"};
    for (size_t index = 0; index < pixelCount; ++index) {
        for (int channel = 0; channel < decoded.channels; ++channel) {
            // The expected bytes step by 4 per pixel, the decoded ones by their own channel count,
            // so alpha goes unchecked in a 3-channel decode.
            const int expected = image.expectedRgba[index * 4 + static_cast<size_t>(channel)];
            const int actual =
                decoded.bytes[index * static_cast<size_t>(decoded.channels) + static_cast<size_t>(channel)];
            if (expected != actual)
                return "pixel (" + std::to_string(index % static_cast<size_t>(image.width)) + ", " +
                       std::to_string(index / static_cast<size_t>(image.width)) + ") " + kChannelNames[channel] +
                       ": expected " + std::to_string(expected) + ", decoded " + std::to_string(actual);
        }
    }
    return "";
}

std::string MakeScratchFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/grixipl2-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

// lstat does not follow links, so a link is removed itself and its target stays. A folder gets its
// permissions back first, as a write-protected one could not be emptied, and rmdir needs it empty.
void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& entry : ListFolder(path)) RemoveTree(path + "/" + entry);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    // readdir promises no order, and tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// Tries 500 times, 10 ms apart. On giving up it returns the last listing with the hidden names
// still in it, so a caller's comparison shows them.
std::vector<std::string> ListFolderOnceOldFilesAreRemoved(const std::string& path) {
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 500; ++attempt) {
        names = ListFolder(path);
        if (std::none_of(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; })) break;
        usleep(10000);
    }
    return names;
}

std::string ReadWholeFile(const std::string& path) {
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return content;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    fclose(file);
    return content;
}

std::string SummarizeFile(const std::string& path) {
    const std::string content = ReadWholeFile(path);
    if (content.size() <= 64) return content;
    std::string summary = std::to_string(content.size()) + " bytes starting with";
    static const char kHexDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < 8; ++i) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index into the
        // digits.
        const auto byte = static_cast<uint8_t>(content[i]);
        summary += ' ';
        summary += kHexDigits[byte >> 4];
        summary += kHexDigits[byte & 15];
    }
    return summary;
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}
