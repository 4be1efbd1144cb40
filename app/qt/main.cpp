// rdpbatch: start-up and the message loop.

#include <QString>

#include "application.h"

#include "launcher.h"
#include "process_posix.h"
#include "pub.h"
#include "startup.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build reports at exit every block still allocated. Leaks of the system's
// own libraries, which allocate once per process and never free, are left out of it, so
// the report shows the program's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libQt6DBus.so\n"
           "leak:libQt6XcbQpa.so\n";
}
#endif

int main(int argc, char** argv)
{
    // Before any thread (Qt's, GLib's, a certificate read's) exists, for the whole run.
    IgnoreBrokenPipes();
    ChoosePlatform();
    try {
        StoreStartup();
    } catch (...) {
        // Whatever stops the start (a catalogue that cannot be read, no memory for it, ...)
        // is reported, not left to std::terminate.
        ReportStartupFailure(argc, argv, CurrentStartupError());
        return 1;
    }

    // The report of memory still allocated at the end of the run comes from the sanitizer
    // build (RDPBATCH_SANITIZE): LeakSanitizer prints it when the process ends.

    int exitCode = 0;
    {
        GuardedApplication app(argc, argv);
        PrepareApplication(app);
        ProgramWindows windows;
        exitCode = app.exec();
        // Clients still running go on; the program neither waits for them nor ends them.
        StopFollowingClients();
    }
    StoreShutdown();
    return exitCode;
}
