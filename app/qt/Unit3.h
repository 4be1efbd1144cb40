#pragma once
// The Modify dialog; the main window fills it before every showing.

#include "hostdialog.h"

class TForm3 final : public THostDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* mainWindow);

public slots:
    void Button1Click() override;  // confirm the modification
};

extern TForm3* Form3;
