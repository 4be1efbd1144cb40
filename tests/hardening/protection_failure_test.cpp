// A password that cannot be protected here (the per-user key can neither be read nor made) is
// never stored as an empty field: Add and Modify refuse the save with the reason and change
// nothing. A stored form that does not open here survives a Modify that leaves the password
// box as it was shown.

#include <unistd.h>

#include <filesystem>

#include "RdpCrypt.h"
#include "hardeningtest.h"
#include "pub.h"
#include "textfile.h"

using namespace hardening;
using namespace testsupport;

class ProtectionFailureTest : public HardeningTest {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        SetUserInterface(&ui_);
        // A form made under this user's key, which is then taken away: from there on nothing
        // opens and nothing can be protected.
        form_ = ProtectPassword(u"stored secret");
        ASSERT_FALSE(form_.empty());
        WriteBytes(HostFile(), U8(u"first|10.0.0.1|3389|admin|" + form_ + u"|1") + "\r\n", 0600);
        StartStore();
        LoadList(main_, rows_);
        ASSERT_EQ(main_.Rows.size(), 1u);
        std::filesystem::remove_all(KeyFolder());
        WriteBytes(KeyFolder(), "a file where the key's folder belongs");
        ASSERT_TRUE(ProtectPassword(u"x").empty()) << "protection still works";
    }

    SleepingUserInterface ui_;
    FakeMainWindow main_;
    FakeDialog dialog_;
    HostRowMap rows_;
    std::u16string form_;
};

TEST_F(ProtectionFailureTest, AddAndModifyWithATypedPasswordAreRefusedWithTheReason)
{
    const Snapshot before = Take(HostFile());
    const auto lines = HostLines->Lines;
    for (const bool modify : {false, true}) {
        SCOPED_TRACE(modify ? "Modify" : "Add");
        ui_.Messages.clear();
        if (modify) {
            main_.Selected = 0;
            ModifyCommand(main_, rows_, dialog_);
            dialog_.SetBoxText(EntryBox::Name, u"first, renamed");
            dialog_.SetBoxText(EntryBox::Password, u"new secret");
            ConfirmModify(dialog_, main_, rows_);
        } else {
            AddCommand(dialog_);
            dialog_.Fill(u"second", u"10.0.0.2", u"3389", u"admin", u"new secret", 1);
            ConfirmAdd(dialog_, main_, rows_);
        }
        ASSERT_EQ(ui_.Messages.size(), 1u);
        EXPECT_EQ(ui_.Messages[0].rfind(u"无法保护密码，主机未保存。", 0), 0u) << U8(ui_.Messages[0]);
        EXPECT_NE(U8(ui_.Messages[0]).find(KeyFolder()), std::string::npos) << "names the key file";
        EXPECT_TRUE(dialog_.Open) << "the dialog stays for another try";
        EXPECT_EQ(Take(HostFile()), before);
        EXPECT_EQ(HostLines->Lines, lines);
        ASSERT_EQ(main_.Rows.size(), 1u);
        EXPECT_EQ(main_.Rows[0].Caption, u"first");
        dialog_.Close();
    }
}

// Renaming a host whose password does not open here keeps its stored form byte for byte.
TEST_F(ProtectionFailureTest, ModifyKeepsAStoredFormThatDoesNotOpenHere)
{
    main_.Selected = 0;
    ModifyCommand(main_, rows_, dialog_);
    EXPECT_EQ(dialog_.BoxText(EntryBox::Password), u"") << "the form's hex is no password";
    dialog_.SetBoxText(EntryBox::Name, u"first, renamed");
    ConfirmModify(dialog_, main_, rows_);
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_FALSE(dialog_.Open);
    TextLines onDisk;
    ASSERT_TRUE(LoadTextLines(U16(HostFile()), onDisk));
    EXPECT_EQ(onDisk.Lines, std::vector<std::u16string>{u"first, renamed|10.0.0.1|3389|admin|" + form_ + u"|1"});
}
