// Names shown at the console: what each charset shows of a byte and what it escapes.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "console/ConsoleOutput.h"

namespace {

// The bytes of a text in hex, for failure messages about texts that the terminal cannot show.
std::string Hex(const std::string& text) {
    std::string hex;
    for (unsigned char byte : text) {
        char digits[4];
        snprintf(digits, sizeof digits, " %02x", byte);
        hex += digits;
    }
    return hex;
}

ConsoleCharset Utf8() {
    ConsoleCharset charset;
    charset.utf8 = true;
    return charset;
}

// A Latin-1 locale: its C1 controls are no characters, 0xa0..0xff are.
ConsoleCharset Latin1() {
    ConsoleCharset charset;
    for (int i = 0x20; i < 0x80; ++i) charset.showsHighByte[i] = true;
    return charset;
}

TEST(ConsoleNames, EachCharsetEscapesWhatItCannotShow) {
    const struct {
        const char* what;
        std::string text;
        std::string utf8;    // as shown in a UTF-8 locale
        std::string ascii;   // in the C locale
        std::string latin1;  // in a Latin-1 locale
    } cases[] = {
        {"plain", "a.ini", "a.ini", "a.ini", "a.ini"},
        {"C0 controls, DEL, backslash", "\x1b[2J\t\n\x7f\\", "\\033[2J\\t\\n\\177\\\\", "\\033[2J\\t\\n\\177\\\\",
         "\\033[2J\\t\\n\\177\\\\"},
        {"C1 bytes",
         "a\x9b"
         "31m\x80\x9f",
         "a\\23331m\\200\\237", "a\\23331m\\200\\237", "a\\23331m\\200\\237"},
        {"a letter in UTF-8", "caf\xc3\xa9", "caf\xc3\xa9", "caf\\303\\251", "caf\xc3\xa9"},
        {"C1 controls in UTF-8", "\xc2\x80\xc2\x9b\xc2\x9f", "\\302\\200\\302\\233\\302\\237",
         "\\302\\200\\302\\233\\302\\237", "\xc2\\200\xc2\\233\xc2\\237"},
        {"U+00A0, U+07FF, U+D7FF, U+FFFD, U+10FFFF", "\xc2\xa0\xdf\xbf\xed\x9f\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xdf\xbf\xed\x9f\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf",
         "\\302\\240\\337\\277\\355\\237\\277\\357\\277\\275\\364\\217\\277\\277",
         "\xc2\xa0\xdf\xbf\xed\\237\xbf\xef\xbf\xbd\xf4\\217\xbf\xbf"},
        {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x8f\xbf\xbf",
         "\\300\\257\\301\\277\\340\\200\\257\\360\\217\\277\\277",
         "\\300\\257\\301\\277\\340\\200\\257\\360\\217\\277\\277", "\xc0\xaf\xc1\xbf\xe0\\200\xaf\xf0\\217\xbf\xbf"},
        {"a surrogate, beyond U+10FFFF, no lead byte", "\xed\xa0\x80\xf4\x90\x80\x80\xf5\xff\xfe",
         "\\355\\240\\200\\364\\220\\200\\200\\365\\377\\376", "\\355\\240\\200\\364\\220\\200\\200\\365\\377\\376",
         "\xed\xa0\\200\xf4\\220\\200\\200\xf5\xff\xfe"},
        // A broken sequence costs only its own bytes: what follows is judged afresh.
        {"truncated sequences", "\xe2\x82\xc3\xa9\xf0\x9f\x98", "\\342\\202\xc3\xa9\\360\\237\\230",
         "\\342\\202\\303\\251\\360\\237\\230", "\xe2\\202\xc3\xa9\xf0\\237\\230"},
        {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\360\\237\\230\\200", "\xf0\\237\\230\\200"},
    };
    for (const auto& c : cases) {
        const std::string where = std::string(c.what) + ":" + Hex(c.text);
        EXPECT_EQ(EscapedForConsole(c.text, Utf8()), c.utf8) << where << " in UTF-8";
        EXPECT_EQ(EscapedForConsole(c.text, ConsoleCharset{}), c.ascii) << where << " in the C locale";
        EXPECT_EQ(EscapedForConsole(c.text, Latin1()), c.latin1) << where << " in Latin-1";
    }
}

// What a UTF-8 console should be shown, from the C library's own UTF-8 decoder (which takes
// values beyond U+10FFFF, which Unicode does not).
// Called in the C.UTF-8 locale.
std::string ShownByTheLibrarysDecoder(const std::string& text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        mbstate_t state = {};
        wchar_t wide = 0;
        size_t length = mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        const bool valid = length != static_cast<size_t>(-1) && length != static_cast<size_t>(-2) && wide <= 0x10ffff;
        if (!valid) length = 1;
        if (valid && wide >= 0x20 && wide != 0x7f && (wide < 0x80 || wide > 0x9f)) {
            shown.append(text, at, length == 0 ? 1 : length);
        } else {
            for (size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
                char octal[5];
                snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(text[at + i]));
                shown += octal;
            }
        }
        at += length == 0 ? 1 : length;
    }
    return shown;
}

// Every lead byte from 0x80 up with the bytes at the edges of the ranges after it, against the decoder.
TEST(ConsoleNames, Utf8AgreesWithTheLibrarysDecoder) {
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(utf8, static_cast<locale_t>(0)) << "no C.UTF-8 locale";
    const locale_t previous = uselocale(utf8);
    const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xe0, 0xff};
    const size_t edgeCount = sizeof edges;
    for (size_t n = 0; n < 128 * edgeCount * edgeCount * edgeCount; ++n) {
        std::string text(1, static_cast<char>(0x80 + n % 128));
        for (size_t rest = n / 128, i = 0; i < 3; ++i, rest /= edgeCount) {
            // The 0 stands for a shorter text, so that sequences cut at the end are judged too.
            if (edges[rest % edgeCount] != 0) text.push_back(static_cast<char>(edges[rest % edgeCount]));
        }
        const std::string expected = ShownByTheLibrarysDecoder(text);
        const std::string shown = EscapedForConsole(text, Utf8());
        if (shown != expected) {
            ADD_FAILURE() << Hex(text) << ": " << shown << " where " << expected;
            break;
        }
    }
    uselocale(previous);
    freelocale(utf8);
}

TEST(ConsoleNames, TheCharsetIsTheLocalesAndTheProgramsLocaleStaysC) {
    const char* saved = getenv("LC_ALL");
    const std::string savedValue = saved != nullptr ? saved : "";
    const struct {
        const char* locale;
        bool utf8;
    } cases[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}, {"xx_NOWHERE.UTF-8", false}};
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        const ConsoleCharset charset = DecideConsoleCharset();
        EXPECT_EQ(charset.utf8, c.utf8) << c.locale;
        // The C locale has no character from 0x80 up; a locale that is not installed is the C locale.
        if (!c.utf8) {
            for (int i = 0; i < 128; ++i) EXPECT_FALSE(charset.showsHighByte[i]) << c.locale << " byte " << 0x80 + i;
        }
        // The program's own locale, which reads its numbers, is left alone.
        EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C") << c.locale;
    }
    if (saved != nullptr) {
        setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

}  // namespace
