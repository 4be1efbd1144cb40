#include "startup.h"

#include <exception>
#include <stdexcept>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "apppath.h"
#include "hostcommands.h"
#include "pub.h"
#include "unicode.h"

namespace {

TWinUserInterface WindowsUserInterface;

void ShowStartupError()
{
    const std::u16string text = StartupErrorText(CurrentStartupError(), ExecutablePath());
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), L"Application Error",
                MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace

void CreateForms(HINSTANCE instance)
{
    Application.Initialize(instance);
    Application.Title = ApplicationTitle(ExecutablePath());
    Application.Terminated = false;
    Application.ExitCode = 0;
    SetUserInterface(&WindowsUserInterface);
    Form1 = new TForm1();
    Form2 = new TForm2();
    Form3 = new TForm3();
}

void DestroyForms()
{
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
    SetUserInterface(nullptr);
}

int RunProgram(HINSTANCE instance, int showCommand)
{
    // The store comes first, before any window exists; a file that cannot be loaded ends
    // the run here.
    try {
        StoreStartup();
    } catch (...) {
        // Whatever stops the start (a catalogue that cannot be read, no memory for it, ...)
        // is reported the same way, not left to std::terminate.
        ShowStartupError();
        return 1;
    }

    int exitCode = 0;
    try {
        CreateForms(instance);
        ShowWindow(Form1->Handle, showCommand);
        UpdateWindow(Form1->Handle);
        ShowStoreNotice();
        Application.Run();
        exitCode = Application.ExitCode;
    } catch (const std::exception& error) {
        Application.ShowException(error);
        exitCode = 1;
    } catch (...) {
        Application.ShowException(std::runtime_error("Unknown error"));
        exitCode = 1;
    }
    DestroyForms();
    StoreShutdown();
    return exitCode;
}
