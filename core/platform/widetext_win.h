#pragma once
// The program's UTF-16 text as the Windows API's wide strings (wchar_t is a UTF-16 unit there).

#include <windows.h>

#include <string>

inline LPCWSTR Wide(const std::u16string& text)
{
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

inline LPCWSTR Wide(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}
