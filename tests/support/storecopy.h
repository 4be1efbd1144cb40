#pragma once
// A running copy of the program as its store sees the catalogue file: the file and the lines
// that copy holds, loaded at its start, and its changes made as its commands make them. Two
// of them on one file stand for two running copies of the program.

#include <string>

#include <gtest/gtest.h>

#include "pub.h"

namespace testsupport {

struct StoreCopy {
    explicit StoreCopy(const std::u16string& path) : File(path) { File.Load(Text); }

    // `kind` of change on the line `old` where this copy holds it (Add: none).
    HostLineChangeResult Change(HostLineChange::Kind kind, const std::u16string& old, const std::u16string& now)
    {
        const HostLineChange change{kind, FindHostLine(Text.Lines, 0, old), old, now};
        if (kind != HostLineChange::Kind::Add && change.Position == HostLineChangeResult::None)
            ADD_FAILURE() << "this copy holds no such line";
        HostLineChangeResult result;
        File.SaveChange(Text, change, result);
        return result;
    }

    Catalogue File;
    TextLines Text;
};

}  // namespace testsupport
