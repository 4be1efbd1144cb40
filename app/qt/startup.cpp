#include "startup.h"

#include <cstdio>

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "accessibility.h"
#include "apppath.h"
#include "codepage.h"
#include "displayprobe.h"
#include "hostcommands.h"
#include "messageboxes.h"
#include "textfile.h"
#include "theme.h"
#include "windowkeeper.h"

namespace {

void LoadChineseQtTexts(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

}  // namespace

void ChoosePlatform()
{
    // In a Wayland session that also has an X server (XWayland, named by DISPLAY), the windows go
    // through X unless the user chose a platform: a Wayland compositor leaves the program no say
    // in where a dialog appears or which buttons its title bar has (GNOME puts a modal dialog
    // beside its window, and the title bar Qt draws there lets it be minimised, which leaves the
    // main window deaf to every click), while under X every desktop attaches a dialog over its
    // window with the buttons the program asks for. The session client is an X program anyway.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void PrepareApplication(QApplication& app)
{
    // The desktop entry (rdpbatch.desktop) names the program's icon; on Wayland the entry is
    // found only through this name (the window's application id), whatever the file is called.
    QGuiApplication::setDesktopFileName(QStringLiteral("rdpbatch"));
    ApplyTheme(app);
    KeepWindowsInReach(app);
    MaskPasswordsForAssistiveTechnology();
    LoadChineseQtTexts(app);
}

void CreateWindows()
{
    Form1 = new TForm1;
    Form2 = new TForm2(Form1);
    Form3 = new TForm3(Form1);
}

void DestroyWindows()
{
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

ProgramWindows::ProgramWindows()
{
    SetUserInterface(&userInterface_);
    CreateWindows();
    Form1->ShowCentred();
    ShowStoreNotice();
}

ProgramWindows::~ProgramWindows()
{
    DestroyWindows();
    SetUserInterface(nullptr);
}

void ReportStartupFailure(int argc, char** argv, const StartupError& error)
{
    const std::u16string text = StartupErrorText(error, ExecutablePath());
    // In the locale's encoding: a terminal under zh_CN.GBK shows GBK.
    std::fprintf(stderr, "%s\n", Utf16ToAnsi(text).c_str());
    if (!DisplayReachable(argc, argv))
        return;
    QApplication app(argc, argv);
    PrepareApplication(app);
    ShowStartupError(QString::fromStdU16String(text));
}
