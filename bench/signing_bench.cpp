// What signing the connection profile adds to a connect on Windows (and under Wine): the
// connect's profile step - the 44 lines built with the password protected, then made what
// mstsc is given - timed 20 times without a trusted publisher (the policy is read and names
// none) and 20 times with one at hand (the test vector's key in the RSA and AES provider, its
// certificate in the user's store, its thumbprint in the user's policy: the store searched, the
// key acquired, the CMS made). The rest of a connect (the file, the client's start and the
// three seconds) is the same either way. Prints the medians and their difference.
//
// It changes the Wine prefix's store and policy while it runs and undoes that at its end: do
// not run it beside the tests.
//
// Usage: bench_signing [runs]   (default 20)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher.h"
#include "rdpprofile.h"
#include "trustedpublisher_win.h"

namespace {

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The profile step of `runs` connects; each result's line count is checked against `lines`.
std::vector<double> ProfileSteps(int runs, std::size_t lines, bool& asExpected)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        const std::u16string text =
            ClientProfileText(BuildRdpProfile(u"10.0.0.5", u"3390", u"管理员", u"pässwörd 密码", u"1"), 1);
        QueryPerformanceCounter(&end);
        times.push_back(Milliseconds(start, end));
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1 != lines)
            asExpected = false;
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    testsupport::TrustedPublisherSetup publisher(RDPSIGNING_FOLDER);
    bool asExpected = true;

    ProfileSteps(3, 44, asExpected);  // warm: the libraries loaded, the store opened once
    const std::vector<double> unsigned_ = ProfileSteps(runs, 44, asExpected);

    if (!publisher.InstallKey() || !publisher.AddCertificate("test-signer.der", true) ||
        !publisher.SetPolicy(HKEY_CURRENT_USER, testsupport::SignerThumbprint)) {
        std::fprintf(stderr, "the test vector could not be put into the system's stores\n");
        return 1;
    }
    ProfileSteps(3, 47, asExpected);
    const std::vector<double> signed_ = ProfileSteps(runs, 47, asExpected);
    if (!asExpected) {
        std::fprintf(stderr, "a profile came out with the wrong number of lines\n");
        return 1;
    }

    std::printf("connect's profile step, median of %d:\n", runs);
    std::printf("  no trusted publisher (44 lines):     %8.3f ms (min %.3f, max %.3f)\n", Median(unsigned_),
                *std::min_element(unsigned_.begin(), unsigned_.end()),
                *std::max_element(unsigned_.begin(), unsigned_.end()));
    std::printf("  trusted publisher at hand (signed):  %8.3f ms (min %.3f, max %.3f)\n", Median(signed_),
                *std::min_element(signed_.begin(), signed_.end()), *std::max_element(signed_.begin(), signed_.end()));
    std::printf("  signing adds to a connect:           %8.3f ms\n", Median(signed_) - Median(unsigned_));
    return 0;
}
