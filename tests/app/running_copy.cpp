// A second running copy of the program for the window tests: the store started on a folder
// and the real windows, offscreen, driven by lines on standard input. Each answer is one line
// on standard output.
//
//   running_copy <folder with its trailing "/">
//   add <name>   the Add dialog opened with Button2, <name> typed as the host's name and
//                confirmed; answers "rows:" and the rows' names
//   (end of input ends the program)

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "Unit1.h"
#include "Unit2.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "startup.h"
#include "unicode.h"

namespace {

void Answer(const std::string& line)
{
    std::cout << line << std::endl;
}

std::string RowNames()
{
    std::string names = "rows:";
    const QAbstractItemModel* model = Form1->ListView1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names += " " + model->index(row, 0).data().toString().toStdString();
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: running_copy <folder/>\n");
        return 2;
    }
    StoreStartupIn(Utf8ToUtf16(argv[1]));
    QApplication app(argc, argv);
    PrepareApplication(app);
    auto windows = std::make_unique<ProgramWindows>();
    app.processEvents();
    Answer("started, " + RowNames());

    for (std::string command; std::getline(std::cin, command);) {
        if (command.rfind("add ", 0) == 0) {
            const QString name = QString::fromStdString(command.substr(4));
            // Runs inside the dialog's modal loop, once the dialog is open.
            QTimer::singleShot(0, [name] {
                Form2->Edit1->setText(name);
                Form2->Button1->click();
            });
            Form1->Button2->click();
            Answer(RowNames());
        } else {
            Answer("unknown command");
        }
    }
    windows.reset();
    StoreShutdown();
    return 0;
}
