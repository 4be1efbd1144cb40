/*
 * Hands the dialog's button click, with Form1's rows, to ConfirmAdd.
 */
#include "Unit2.h"

#include "Unit1.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() : THostDialog(WindowDesign::Form2) {}

void TForm2::Button1Click()
{
    // Form1 must already be set here.
    ConfirmAdd(*this, *Form1, Form1->Rows);
}
