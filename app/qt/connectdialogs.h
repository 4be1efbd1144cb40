#pragma once
// What the Windows client asks and warns in its own dialogs, asked and warned by the Linux
// edition for xfreerdp, in the program's look: the password prompt and the certificate boxes.

#include <string>

#include <QDialog>

#include "userinterface.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The password for one connect: the host and the account shown, a masked box, 确定 and 取消.
class TPasswordPrompt final : public QDialog {
    Q_OBJECT
public:
    TPasswordPrompt(const QString& host, const QString& account, const QString& reason,
                    QWidget* parent = nullptr);

    QLabel* HostLabel;
    QLabel* ReasonLabel;
    QLabel* AccountLabel;
    QLineEdit* PasswordEdit;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    // The typed password; the box is emptied, and the copy it held is overwritten.
    std::u16string TakePassword();
};

// Shows the prompt modally; false when cancelled.
bool AskConnectPassword(const std::u16string& host, const std::u16string& account,
                        const std::u16string& reason, std::u16string& password);
// The question for a certificate not accepted before; true for 是.
bool AskTrustServerCertificate(const ServerCertificate& certificate);
// The warning for a certificate that differs from the remembered one.
void ShowChangedServerCertificate(const ServerCertificate& remembered,
                                  const ServerCertificate& presented);
