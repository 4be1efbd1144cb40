#pragma once
// The Add dialog.

#include "hostdialog.h"

class TForm2 : public THostDialog {
public:
    TForm2();
    void Button1Click() override;  // confirm the addition
};

extern TForm2* Form2;
