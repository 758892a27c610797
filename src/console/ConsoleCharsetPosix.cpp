// The console's charset on POSIX systems: the character set of the operator's LC_CTYPE locale,
// looked up in a locale object of its own, so that the program's locale (and with it the reading
// of numbers) stays "C".
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wchar.h>
#include <wctype.h>

#include "console/ConsoleCharset.h"

ConsoleCharset DecideConsoleCharset() {
    ConsoleCharset charset;
    // A locale that is not installed is the "C" locale, as setlocale would leave it: nothing from
    // 0x80 up is shown.
    const locale_t ctype = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (ctype == static_cast<locale_t>(0)) return charset;
    const char* codeset = nl_langinfo_l(CODESET, ctype);
    if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0) {
        charset.utf8 = true;
    } else {
        // A byte is shown when it is a printable character of the locale on its own: Latin-1's
        // letters are, its C1 controls are not, and neither is any byte in the C locale or a lead
        // byte of a multi-byte charset.
        const locale_t previous = uselocale(ctype);
        for (int i = 0; i < 128; ++i) {
            const wint_t wide = btowc(0x80 + i);
            charset.showsHighByte[i] = wide != WEOF && iswprint(wide) != 0;
        }
        uselocale(previous);
    }
    freelocale(ctype);
    return charset;
}
