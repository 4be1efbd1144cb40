// Reading a server's certificate for the client's store: from the loopback RDP server, the
// certificate whose fingerprint the client printed; from a server that never answers, nothing,
// within the read's one bound.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "certificateprobe.h"
#include "environment.h"
#include "loopbackserver.h"
#include "recordingui.h"
#include "waits.h"

static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

TEST(CertificateRead, LoopbackServerGivesTheCertificateWithThePrintedFingerprint)
{
    RecordingUserInterface ui;
    ui.SleepThroughWaits = true;
    InstalledUserInterface installed(ui);
    LoopbackServer server("operator", u"read password");
    ASSERT_NE(server.Port(), 0) << "the loopback server did not start";
    const std::string fingerprint = server.Fingerprint();
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    const std::string port = std::to_string(server.Port());

    const std::string pem = FetchServerCertificate("127.0.0.1", port, fingerprint);
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << pem;
    std::string other = fingerprint;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(FetchServerCertificate("127.0.0.1", port, other), "") << "another certificate is not taken";
}

TEST(CertificateRead, SilentServerGivesNothingWithinTheBound)
{
    RecordingUserInterface ui;
    ui.SleepThroughWaits = true;
    InstalledUserInterface installed(ui);
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    SetCertificateReadBound(1500ms);
    const auto start = Clock::now();
    const std::string pem = FetchServerCertificate("127.0.0.1", std::to_string(silent.Port()),
                                                   std::string(95, 'a'));
    const auto spent = Clock::now() - start;
    SetCertificateReadBound(8s);
    EXPECT_EQ(pem, "");
    EXPECT_GE(spent, 1500ms) << "gave up before the bound";
    // The bound holds for the whole read (connect, request, handshake), not for each step.
    EXPECT_LT(spent, 1500ms + 2s);
}

}  // namespace
