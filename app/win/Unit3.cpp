#include "Unit3.h"

#include "Unit1.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : THostDialog(L"修改", L"修改") {}

void TForm3::Button1Click()
{
    ConfirmModify(*this, *Form1, Form1->Rows);
}
