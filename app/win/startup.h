#pragma once
// The program's start-up and shut-down order, shared by wWinMain and the in-process tests.

#include <windows.h>

#include <string>

// Initialises the application object, installs the windows' user interface and creates
// Form1 (which fills its list), Form2 and Form3, hidden.
void CreateForms(HINSTANCE instance);
// Destroys the windows and takes the user interface away again.
void DestroyForms();

// The whole run: store start-up (an "Application Error" box and exit code 1 when it fails),
// the windows, the message loop, and shut-down. Returns the exit code.
int RunProgram(HINSTANCE instance, int showCommand);
