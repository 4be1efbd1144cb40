#pragma once
// The Modify dialog.

#include "hostdialog.h"

class TForm3 : public THostDialog {
public:
    TForm3();
    void Button1Click() override;  // confirm the modification
};

extern TForm3* Form3;
