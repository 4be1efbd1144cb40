/*
 * Splits a path where the platform's LastPathSeparator points, so folder and name joined give the
 * path back.
 */
#include "apppath.h"

std::u16string FolderOfPath(const std::u16string& path)
{
    const std::size_t cut = LastPathSeparator(path);
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

std::u16string NameOfPath(const std::u16string& path)
{
    const std::size_t cut = LastPathSeparator(path);
    // A path ending in a separator gives an empty name.
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}
