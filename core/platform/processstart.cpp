// The steps of starting a program that every platform shares: the start's parts cleaned up,
// and the Windows command-line rules the Linux start follows too.

#include "processstart.h"

#include "apppath.h"

namespace {

// Spaces and control characters (everything up to U+0020) off both ends.
std::u16string Trimmed(const std::u16string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] <= u' ')
        ++first;
    while (last > first && text[last - 1] <= u' ')
        --last;
    return text.substr(first, last - first);
}

// Reads characters of a command line from a position on, past its end as NULs.
class CommandLineReader {
public:
    explicit CommandLineReader(const std::u16string& text) : text_(text) {}
    char16_t At(std::size_t i) const { return i < text_.size() ? text_[i] : u'\0'; }
    bool Blank(std::size_t i) const { return At(i) == u' ' || At(i) == u'\t'; }
    std::size_t Size() const { return text_.size(); }

private:
    const std::u16string& text_;
};

// The program name, the first argument: quotes switch grouping on and off, and end nothing.
// `i` ends at the blank after it.
std::u16string ReadProgramName(const CommandLineReader& line, std::size_t& i)
{
    std::u16string name;
    bool inQuotes = false;
    for (; i < line.Size() && (inQuotes || !line.Blank(i)); ++i) {
        if (line.At(i) == u'"')
            inQuotes = !inQuotes;
        else
            name += line.At(i);
    }
    return name;
}

// One argument after the program name, from its first character; `i` ends at the blank after
// it or at the end. `inQuotes` carries over: a group left open runs into the next argument.
std::u16string ReadArgument(const CommandLineReader& line, std::size_t& i, bool& inQuotes)
{
    std::u16string argument;
    for (;;) {
        bool literal = true;
        std::size_t backslashes = 0;
        while (line.At(i) == u'\\') {
            ++i;
            ++backslashes;
        }
        if (line.At(i) == u'"') {
            if (backslashes % 2 == 0) {
                if (inQuotes && line.At(i + 1) == u'"') {
                    ++i;  // "" inside quotes: one literal quote
                } else {
                    literal = false;
                    inQuotes = !inQuotes;
                }
            }
            backslashes /= 2;
        }
        argument.append(backslashes, u'\\');
        if (i >= line.Size() || (!inQuotes && line.Blank(i)))
            return argument;
        if (literal)
            argument += line.At(i);
        ++i;
    }
}

}  // namespace

bool PrepareProcessStart(const std::u16string& program, const std::u16string& parameters,
                         const std::u16string& workingDir, ProcessStart& start)
{
    start.Program = Trimmed(program);
    const std::u16string arguments = Trimmed(parameters);
    start.Directory = Trimmed(workingDir);
    if (start.Program.empty())
        return false;
    start.CommandLine =
        arguments.empty() ? start.Program : u"\"" + start.Program + u"\" " + arguments;
    if (start.Directory.empty())
        start.Directory = FolderOfPath(start.Program);
    return true;
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine)
{
    std::vector<std::u16string> arguments;
    if (commandLine.empty())
        return arguments;
    const CommandLineReader line(commandLine);
    std::size_t i = 0;
    arguments.push_back(ReadProgramName(line, i));
    bool inQuotes = false;
    for (;;) {
        while (line.Blank(i))
            ++i;
        if (i >= line.Size())
            return arguments;
        arguments.push_back(ReadArgument(line, i, inQuotes));
    }
}
