/*
 * Confirming hands this dialog, Form1 and its live Rows to ConfirmAdd, so Form1 must be set before
 * any click.
 */
#include "Unit2.h"

#include "Unit1.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* mainWindow)
    : THostDialog(WindowDesign::Form2, mainWindow)
{
}

void TForm2::Button1Click()
{
    GuardCommand([this] { ConfirmAdd(*this, *Form1, Form1->Rows); });
}
