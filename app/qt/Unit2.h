#pragma once
// The Add dialog.

#include "hostdialog.h"

class TForm2 final : public THostDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* mainWindow);

public slots:
    void Button1Click() override;  // confirm the addition
};

extern TForm2* Form2;
