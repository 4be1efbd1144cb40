/*
 * Hands the Windows program start to RunProgram and returns its exit code.
 */
#include <windows.h>

#include "startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    return RunProgram(instance, showCommand);
}
