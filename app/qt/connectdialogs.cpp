/*
 * Runs three modal boxes for a remote connection: a password prompt, a question about an
 * unverified certificate and a warning about a changed one. The free functions convert their
 * UTF-16 arguments to Qt strings and run a box from the stack through ExecOwned, parented to
 * DialogOwner. The password travels the other way: TakePassword empties the prompt, and
 * AskConnectPassword passes the text to its caller only after acceptance.
 */
#include "connectdialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogmetrics.h"
#include "messageboxes.h"
#include "securewipe.h"
#include "windowkeeper.h"

namespace {

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// A SHA-256 fingerprint (32 hex pairs joined by ":") on two lines of 16 pairs, so the box keeps
// a readable width.
QString FingerprintLines(const std::u16string& fingerprint)
{
    const QString text = Q(fingerprint);
    // 32 pairs of two digits and 31 colons make 95 characters; text of another length is returned
    // on one line, unchanged.
    if (text.size() != 95)
        return text;
    // Sixteen pairs with 15 colons fill indexes 0 to 46. The colon at index 47 gives way to the
    // line break, and the second line takes the 47 characters from index 48 on.
    return text.left(47) + QStringLiteral("\n") + text.mid(48);
}

// The certificate's question and warning are the Remote Desktop client's own, titled as the
// Windows client titles them.
const QString CertificateBoxTitle = QStringLiteral("远程桌面连接");

QString HostAndPort(const ServerCertificate& certificate)
{
    return Q(certificate.Host) + QStringLiteral(":") + Q(certificate.Port);
}

}  // namespace

// Each widget is a child of the dialog, which deletes it, so the member pointers hold only while
// the dialog lives.
TPasswordPrompt::TPasswordPrompt(const QString& host, const QString& account,
                                 const QString& reason, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordPrompt"));
    setWindowTitle(QStringLiteral("输入密码"));
    setWindowFlags(DialogWindowFlags);

    HostLabel = new QLabel(QStringLiteral("连接到 %1").arg(host), this);
    QFont bold = HostLabel->font();
    bold.setBold(true);
    HostLabel->setFont(bold);
    ReasonLabel = new QLabel(reason, this);
    ReasonLabel->setWordWrap(false);
    // A hidden label takes no room in the layout, so an empty reason leaves no gap under the host.
    ReasonLabel->setVisible(!reason.isEmpty());
    ReasonLabel->setStyleSheet(QStringLiteral("color: #ffb4a8;"));
    AccountLabel = new QLabel(account, this);
    AccountLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setMinimumWidth(180);
    OkButton = new QPushButton(QStringLiteral("确定"), this);
    CancelButton = new QPushButton(QStringLiteral("取消"), this);
    OkButton->setDefault(true);
    // The spacing and button size of the program's other boxes.
    const DialogMetrics metrics = MessageDialogMetrics(font());
    for (QPushButton* button : {OkButton, CancelButton})
        button->setMinimumSize(metrics.ButtonWidth, metrics.ButtonHeight);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(metrics.HorzSpacing);
    fields->setVerticalSpacing(metrics.ButtonSpacing * 2);
    auto* accountTitle = new QLabel(QStringLiteral("管理帐号"), this);
    auto* passwordLabel = new QLabel(QStringLiteral("登录密码"), this);
    fields->addWidget(accountTitle, 0, 0);
    fields->addWidget(AccountLabel, 0, 1);
    fields->addWidget(passwordLabel, 1, 0);
    fields->addWidget(PasswordEdit, 1, 1);
    // A screen reader names the box by its label and reads the host (and why it asks again)
    // as its description: the focus goes straight to the box, past the lines above it.
    passwordLabel->setBuddy(PasswordEdit);
    accountTitle->setBuddy(AccountLabel);
    PasswordEdit->setAccessibleDescription(
        reason.isEmpty() ? HostLabel->text() : HostLabel->text() + QStringLiteral("\n") + reason);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(metrics.ButtonSpacing);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    buttons->addWidget(OkButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(metrics.HorzMargin, metrics.VertMargin, metrics.HorzMargin,
                               metrics.VertMargin);
    layout->setSpacing(metrics.ButtonSpacing * 2);
    layout->addWidget(HostLabel);
    layout->addWidget(ReasonLabel);
    layout->addLayout(fields);
    // The layout already puts its own spacing of two ButtonSpacing here, so only the rest is
    // added. With letters 8 pixels wide on average and a font 16 high, that spacing is 16 and
    // VertSpacing is 20, so 4 are added.
    layout->addSpacing(metrics.VertSpacing - metrics.ButtonSpacing * 2);
    layout->addLayout(buttons);
    // The dialog keeps to its layout's size hint and cannot be resized; as the reason does not
    // wrap, a long one widens the box.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    PasswordEdit->setFocus();
}

std::u16string TPasswordPrompt::TakePassword()
{
    QString typed = PasswordEdit->text();
    // Emptying the box drops its own reference to the text (and its undo history), so `typed`
    // holds the only copy, which is overwritten once converted.
    PasswordEdit->clear();
    std::u16string password = typed.toStdU16String();
    // fill keeps the length when given no size. It detaches a shared string first, so before the
    // clear above it would have zeroed a new copy and left the box's text as it was.
    if (!typed.isEmpty())
        typed.fill(QChar(0));
    return password;
}

bool AskConnectPassword(const std::u16string& host, const std::u16string& account,
                        const std::u16string& reason, std::u16string& password)
{
    TPasswordPrompt prompt(Q(host), Q(account), Q(reason), DialogOwner());
    const bool accepted = ExecOwned(prompt) == QDialog::Accepted;
    // Taken after a cancel too, so the box is emptied whichever way the prompt ends.
    std::u16string typed = prompt.TakePassword();
    // After the swap typed holds the caller's former password, and that is what gets wiped below.
    // After a cancel the caller's string is left alone and the rejected entry is wiped.
    if (accepted)
        password.swap(typed);
    WipeText(typed);
    return accepted;
}

bool AskTrustServerCertificate(const ServerCertificate& certificate)
{
    // One arg call with all the values fills the places in a single pass, so a "%1" inside a
    // certificate's subject stays as it is; chained calls would replace it.
    const QString text =
        QStringLiteral("无法验证远程计算机的身份。是否仍要连接？\n\n"
                       "远程计算机：%1\n证书主题：%2\n颁发者：%3\nSHA-256 指纹：\n%4\n\n"
                       "选择“是”将连接并记住此证书，以后连接时不再询问。")
            .arg(HostAndPort(certificate), Q(certificate.Subject), Q(certificate.Issuer),
                 FingerprintLines(certificate.Fingerprint));
    QMessageBox box(QMessageBox::Question, CertificateBoxTitle, text,
                    QMessageBox::Yes | QMessageBox::No, DialogOwner(), DialogWindowFlags);
    // The default format guesses from the text whether it is rich text, and the names come from
    // the certificate, so markup in them has to show as plain characters.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(QMessageBox::No);
    // Esc and closing the window count as No, so only pressing Yes returns true.
    box.setEscapeButton(QMessageBox::No);
    return ExecOwned(box) == QMessageBox::Yes;
}

// Only informs: there is one button and no result. The host is taken from the presented
// certificate, and the remembered one gives just its fingerprint.
void ShowChangedServerCertificate(const ServerCertificate& remembered,
                                  const ServerCertificate& presented)
{
    const QString text =
        QStringLiteral("远程计算机 %1 出示的证书与以前记住的证书不同，连接已被拒绝。"
                       "这可能表示有人正在冒充该计算机。\n\n"
                       "记住的证书指纹（SHA-256）：\n%2\n\n现在出示的证书指纹（SHA-256）：\n%3\n\n"
                       "如果该计算机的证书确实已更换，请向其管理员核实后，删除 FreeRDP 为它记住的旧证书"
                       "（~/.config/freerdp 中的记录），再重新连接。")
            .arg(HostAndPort(presented), FingerprintLines(remembered.Fingerprint),
                 FingerprintLines(presented.Fingerprint));
    QMessageBox box(QMessageBox::Warning, CertificateBoxTitle, text, QMessageBox::Ok,
                    DialogOwner(), DialogWindowFlags);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    ExecOwned(box);
}
