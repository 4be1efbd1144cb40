// The Windows code page of a locale's language: the one table both editions use to name the
// legacy code page of a system whose own is UTF-8.

#include "codepage.h"

unsigned WindowsCodePageOfLocale(std::string_view name)
{
    // "language[_territory][.codeset][@modifier]", or Windows' "language[-Script][-territory]"
    const std::size_t languageEnd = name.find_first_of("_-.@");
    const std::string_view language = name.substr(0, languageEnd);
    std::string_view territory;
    if (languageEnd != std::string_view::npos && (name[languageEnd] == '_' || name[languageEnd] == '-')) {
        const std::size_t start = languageEnd + 1;
        territory = name.substr(start, name.find_first_of(".@", start) - start);
        // "zh-Hant-TW": the territory is the last part; "zh-Hant" alone is written in Big5.
        const std::size_t last = territory.rfind('-');
        if (last != std::string_view::npos)
            territory = territory.substr(last + 1);
        else if (territory == "Hant")
            territory = "TW";
    }
    // The ANSI code page Windows gives each language's system locale.
    struct Language {
        const char* Names;  // space-separated
        unsigned CodePage;
    };
    static const Language languages[] = {
        {"ja", 932},
        {"ko", 949},
        {"ru uk be bg sr", 1251},
        {"el", 1253},
        {"tr", 1254},
        {"he", 1255},
        {"ar", 1256},
        {"lt lv et", 1257},
        {"vi", 1258},
        {"th", 874},
        {"cs pl hu sk sl hr ro", 1250},
    };
    // No language ("C", "POSIX", "C.UTF-8"): most users of this program work in Chinese.
    if (language.empty() || language == "C" || language == "POSIX")
        return 936;
    if (language == "zh")
        return territory == "TW" || territory == "HK" ? 950 : 936;
    for (const Language& entry : languages) {
        std::string_view names = entry.Names;
        while (!names.empty()) {
            const std::size_t space = names.find(' ');
            if (names.substr(0, space) == language)
                return entry.CodePage;
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        }
    }
    return 1252;
}
