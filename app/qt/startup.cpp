#include "startup.h"

#include <cstdio>

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "displayprobe.h"
#include "messageboxes.h"
#include "theme.h"

namespace {

void LoadChineseQtTexts(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

}  // namespace

void PrepareApplication(QApplication& app)
{
    ApplyTheme(app);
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

void ReportStartupFailure(int argc, char** argv, const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (!DisplayReachable())
        return;
    QApplication app(argc, argv);
    PrepareApplication(app);
    ShowStartupError(text);
}
