/*
 * Builds the Modify dialog and passes its confirmation to ConfirmModify with Form1's rows.
 */
#include "Unit3.h"

#include "Unit1.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : THostDialog(WindowDesign::Form3) {}

void TForm3::Button1Click()
{
    ConfirmModify(*this, *Form1, Form1->Rows);
}
