/*
 * Confirming runs ConfirmModify on Form1's own Rows, not a copy, so Form1 must be set first.
 */
#include "Unit3.h"

#include "Unit1.h"

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* mainWindow)
    : THostDialog(WindowDesign::Form3, mainWindow)
{
}

void TForm3::Button1Click()
{
    GuardCommand([this] { ConfirmModify(*this, *Form1, Form1->Rows); });
}
