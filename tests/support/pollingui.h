#pragma once
// The windows as the Linux client's connect road meets them, for tests: a message loop over
// poll() that watches descriptors level-triggered, as the Qt windows' socket notifiers do, runs
// what is posted to it after the current message, and answers the dialogs from scripts.
// Header only: it needs the Remote Desktop client's code.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client_freerdp.h"
#include "recordingui.h"
#include "waits.h"

namespace testsupport {

// A message loop over poll(): descriptors are watched as the Qt windows watch them, and the
// dialogs answer from scripts.
class PollingUserInterface final : public RecordingUserInterface {
public:
    struct PasswordAsked {
        std::u16string Host, Account, Reason;
    };
    std::vector<PasswordAsked> PasswordsAsked;
    std::deque<std::u16string> PasswordAnswers;  // empty: cancel
    std::function<void()> WhileAsking;           // runs while the prompt is open
    std::vector<ServerCertificate> CertificatesAsked;
    bool TrustAnswer = false;
    std::function<void()> WhileTrusting;  // runs while the certificate question is open
    std::vector<std::pair<ServerCertificate, ServerCertificate>> ChangesShown;

    bool AskPassword(const std::u16string& host, const std::u16string& account,
                     const std::u16string& reason, std::u16string& password) override
    {
        PasswordsAsked.push_back({host, account, reason});
        if (WhileAsking)
            WhileAsking();
        if (PasswordAnswers.empty())
            return false;
        password = PasswordAnswers.front();
        PasswordAnswers.pop_front();
        return true;
    }
    bool AskTrustCertificate(const ServerCertificate& certificate) override
    {
        CertificatesAsked.push_back(certificate);
        if (WhileTrusting)
            WhileTrusting();
        return TrustAnswer;
    }
    void ShowCertificateChanged(const ServerCertificate& remembered,
                                const ServerCertificate& presented) override
    {
        ChangesShown.emplace_back(remembered, presented);
    }
    bool ShowsWindow = true;
    std::vector<std::uint32_t> WindowsAsked;
    bool ClientShowsWindow(std::uint32_t pid) override
    {
        WindowsAsked.push_back(pid);
        return ShowsWindow;
    }
    bool CanWatchDescriptors() const override { return true; }
    int WatchCalls = 0;  // how often a watch's callback has run
    bool WatchRefused = false;  // the windows cannot watch one more descriptor
    bool WatchDescriptor(int descriptor, std::function<void()> ready) override
    {
        if (WatchRefused)
            return false;
        watches_[descriptor] = std::move(ready);
        return true;
    }
    void StopWatching(int descriptor) override { watches_.erase(descriptor); }
    void RunLater(std::function<void()> action) override { later_.push_back(std::move(action)); }

    // Runs `action` from the message loop once `at` has come (a click the user makes while a
    // connect waits).
    void Schedule(Clock::time_point at, std::function<void()> action)
    {
        scheduledAt_ = at;
        scheduled_ = std::move(action);
    }

    // Waits in poll() as a message loop does; the three-second wait is cut short so the tests
    // run quickly (unless FullWaits), but what arrives meanwhile is handled.
    bool FullWaits = false;
    bool WaitForMessages(std::uint32_t milliseconds) override
    {
        Waits.push_back(milliseconds);
        std::vector<pollfd> fds;
        for (const auto& [fd, ready] : watches_)
            fds.push_back({fd, POLLIN, 0});
        ready_.clear();
        int timeout = static_cast<int>(FullWaits ? milliseconds : std::min<std::uint32_t>(milliseconds, 50));
        if (!later_.empty())
            timeout = 0;
        if (scheduled_) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(scheduledAt_ - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(due.count(), 0, timeout));
        }
        const int got = ::poll(fds.data(), fds.size(), timeout);
        for (const pollfd& fd : fds)
            if (got > 0 && fd.revents)
                ready_.push_back(fd.fd);
        return got > 0 || !later_.empty() || (scheduled_ && Clock::now() >= scheduledAt_);
    }
    void ProcessPendingMessages() override
    {
        if (scheduled_ && Clock::now() >= scheduledAt_) {
            const std::function<void()> action = std::move(scheduled_);
            scheduled_ = nullptr;
            action();
        }
        std::deque<std::function<void()>> later;
        later.swap(later_);
        for (const auto& action : later)
            action();
        const std::vector<int> ready = ready_;
        ready_.clear();
        for (const int fd : ready) {
            const auto found = watches_.find(fd);
            if (found != watches_.end()) {
                const std::function<void()> call = found->second;
                ++WatchCalls;
                call();
            }
        }
    }
    // A box open for `time`: a loop of its own, as a modal dialog runs while a wait goes on.
    void OpenBoxFor(std::chrono::milliseconds time)
    {
        const Clock::time_point until = Clock::now() + time;
        while (Clock::now() < until) {
            if (WaitForMessages(static_cast<std::uint32_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count())))
                ProcessPendingMessages();
        }
    }
    // Runs the loop until every followed client has ended and been handled.
    bool RunUntilNoClients(std::chrono::milliseconds bound)
    {
        return WaitUntil([this] {
            if (WaitForMessages(20))
                ProcessPendingMessages();
            return FollowedClientCount() == 0 && later_.empty();
        }, bound);
    }

private:
    std::map<int, std::function<void()>> watches_;
    std::vector<int> ready_;
    std::deque<std::function<void()>> later_;
    Clock::time_point scheduledAt_;
    std::function<void()> scheduled_;
};

}  // namespace testsupport
