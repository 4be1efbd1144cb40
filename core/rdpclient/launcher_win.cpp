#include "launcher.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "filesystem.h"
#include "process_win.h"
#include "profilesignature.h"
#include "publishersignature_win.h"
#include "widetext_win.h"

namespace {

// The system folder's Remote Desktop client. Found by name alone, "mstsc.exe" would first be
// looked for in the program's folder and in the current folder: the program's folder is
// writable by design (the catalogue lives there, often on a stick or a share), and a client
// planted there would be handed a profile holding the user's protected password, which it
// can open. A 64-bit process sees the 64-bit system folder, with no redirection. Empty when
// the system does not say where its folder is.
std::u16string SystemClientPath()
{
    std::u16string folder(MAX_PATH, u'\0');
    UINT length = GetSystemDirectoryW(reinterpret_cast<LPWSTR>(folder.data()), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetSystemDirectoryW(reinterpret_cast<LPWSTR>(folder.data()), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size())
        return {};
    folder.resize(length);
    return folder + u"\\mstsc.exe";
}

}  // namespace

// mstsc asks for missing credentials and about certificates itself, and reads the password
// from the profile.
bool PrepareClientConnect(ClientConnect&)
{
    return true;
}

// Since the April 2026 updates mstsc asks about every profile it opens before it connects, and
// starts with every redirection off; one signed by a certificate whose thumbprint the policy
// lists as a trusted publisher opens without that. When the user has such a certificate at
// hand, the profile is signed with it; otherwise, and whenever signing fails, it stays as it is.
std::u16string ClientProfileText(std::u16string profile, int)
{
    std::vector<std::string> thumbprints;
    for (const std::u16string& value : TrustedPublisherPolicyValues()) {
        for (std::string& thumbprint : PolicyThumbprints(value))
            thumbprints.push_back(std::move(thumbprint));
    }
    if (thumbprints.empty())
        return profile;
    return SignRdpProfile(profile, [&thumbprints](const std::string& message, std::string& signature) {
        return SignAsTrustedPublisher(thumbprints, message, signature);
    });
}

std::u16string ClientExtraParameters(const ClientConnect&, int)
{
    return {};
}

std::u16string ClientProfilePath(const std::u16string& profilePath)
{
    if (profilePath.size() < MAX_PATH)
        return profilePath;
    // A deeper path is given in a form that opens whatever limit the client reads its
    // argument with: the 8.3 short form where the file system keeps short names and it fits
    // (FAT always, NTFS on the system drive by default), else the "\\?\" form, which
    // Windows' file functions take at any length.
    const std::u16string extended = ExtendedPath(profilePath);
    std::u16string shortPath(extended.size() + 1, u'\0');
    const DWORD length = GetShortPathNameW(Wide(extended), reinterpret_cast<LPWSTR>(shortPath.data()),
                                           static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size())
        return extended;
    shortPath.resize(length);
    if (shortPath.rfind(u"\\\\?\\UNC\\", 0) == 0)
        shortPath = u"\\\\" + shortPath.substr(8);
    else if (shortPath.rfind(u"\\\\?\\", 0) == 0)
        shortPath.erase(0, 4);
    return shortPath.size() < MAX_PATH ? shortPath : extended;
}

void StartClient(const ClientConnect&, const std::u16string& parameters, ClientRetry)
{
    // The client sees itself started as "mstsc.exe", as by name.
    const std::u16string client = SystemClientPath();
    if (!client.empty())
        StartProcess(client, u"mstsc.exe", parameters, u"", 1, 1, nullptr);
}

void StopFollowingClients()
{
    // mstsc is never followed: nothing to stop.
}
