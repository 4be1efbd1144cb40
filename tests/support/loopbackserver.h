#pragma once
// RDP servers on 127.0.0.1 for the POSIX end-to-end tests and benchmarks: FreeRDP's shadow
// server with network level authentication against a SAM file of the test's own (hence the NT
// hash), shadowing an Xvfb of its own; a server that takes connections and never answers; and one
// that answers a byte at a time.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"
#include "screen.h"

namespace testsupport {

// MD4 (RFC 1320), and the NT hash made with it: the MD4 of the password's UTF-16LE bytes, as
// lower-case hex.
std::array<std::uint8_t, 16> Md4(const std::string& message);
std::string NtHash(const std::u16string& password);

// A port on 127.0.0.1 that nobody listens on at the moment.
int FreePort();

// The shadow server of whichever FreeRDP the machine has (FreeRDP 2's first; FreeRDP 3's
// takes the same switches); empty when there is none.
std::string ShadowServerProgram();

// The shadow server for `user` with `password`, with its own display, home (where it keeps
// its certificate), SAM file and log. Port() is 0 when it did not come up. Restart() starts it
// again, on a new port, with a new certificate when asked.
class LoopbackServer {
public:
    LoopbackServer(const std::string& user, const std::u16string& password);
    int Port() const { return port_; }
    std::string Log() const { return ReadBytes(log_); }
    const std::string& Display() const { return screen_.Display(); }
    void Restart(bool newCertificate);
    // The SHA-256 fingerprint of the certificate the server presents, as the client prints it
    // (lower-case hex pairs joined by ":"); empty when it cannot be read.
    std::string Fingerprint() const;

private:
    void Start();

    TempFolder work_{"rdpbatch-e2e"};
    Xvfb screen_{work_.Path(), "1280x1024x24"};
    fs::path log_ = work_ / "server-log" / "shadow.log";
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

// A socket on 127.0.0.1 that takes connections and never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }
    // Takes the connections made to it so far (and keeps them, still silent); how many it has
    // taken in all. A connect that has returned to its caller is counted.
    int Connections();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

// A server on 127.0.0.1 that answers every connection as slowly as it can without going quiet:
// the start of an RDP connection confirm (a TPKT header announcing 512 bytes), then zeros, one
// byte every 100 ms, for as long as the connection stays open.
class TricklingServer {
public:
    TricklingServer();
    ~TricklingServer();
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;
    int Port() const { return port_; }
    // Connections taken, and those the other end has closed (seen at the next byte sent).
    int Connections() const { return connections_; }
    int Closed() const { return closed_; }

private:
    void Serve();

    int fd_ = -1;
    int port_ = 0;
    int stop_ = -1;  // an eventfd that ends Serve
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::thread server_;
};

}  // namespace testsupport
