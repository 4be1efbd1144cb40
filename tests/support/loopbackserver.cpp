/*
 * Supplies the RDP peers that tests connect to on the loopback address. For the real server, the
 * password is hashed into a SAM file, the program is started on a port chosen just before, and its
 * log is searched for the line saying that it listens. The two fake servers open their own
 * listening socket instead: one takes connections only when asked for their count, the other
 * serves them from a thread that runs until its eventfd is written.
 */
#include "loopbackserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "processes.h"
#include "text.h"
#include "waits.h"

namespace testsupport {

std::array<std::uint8_t, 16> Md4(const std::string& message)
{
    // The shifts used are 3 to 19, so neither shift count reaches 32, which would be undefined.
    auto rotate = [](std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    std::string data = message;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    // Padding fills the last block up to its 8-byte length field. A 3-byte message gets 0x80, 52
    // zeros and the length 24 in bits, 64 bytes in all; a 56-byte one no longer fits and grows to
    // 128.
    data += '\x80';
    while (data.size() % 64 != 56)
        data += '\0';
    for (int i = 0; i < 8; ++i)
        data += static_cast<char>((bits >> (8 * i)) & 0xFF);
    std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t x[16];
        // Words are put together byte by byte, lowest first, so the host's byte order does not
        // matter; the unsigned char cast stops bytes from 0x80 up from being sign-extended.
        for (int i = 0; i < 16; ++i) {
            x[i] = 0;
            for (int j = 0; j < 4; ++j)
                x[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[block + 4 * i + j])) << (8 * j);
        }
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;
        // RFC 1320's F, G and H.
        auto f = [](std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return (X & Y) | (~X & Z); };
        auto g = [](std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return (X & Y) | (X & Z) | (Y & Z); };
        auto h = [](std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return X ^ Y ^ Z; };
        const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
        // The four variables change roles at each step instead of being moved. At i = 0, a is
        // updated from b, c, d; at i = 1, d is updated from a, b, c.
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + f(p, q, r) + x[i], s1[i % 4]);
        }
        const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + g(p, q, r) + x[order2[i]] + 0x5a827999, s2[i % 4]);
        }
        // The third round takes the words in bit-reversed order: step 1 (0001) uses word 8 (1000),
        // step 3 (0011) word 12 (1100).
        const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + h(p, q, r) + x[order3[i]] + 0x6ed9eba1, s3[i % 4]);
        }
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    std::array<std::uint8_t, 16> digest{};
    const std::uint32_t words[4] = {a, b, c, d};
    // Each word is written lowest byte first, so digest[5] is bits 8 to 15 of b.
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string NtHash(const std::u16string& password)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : Md4(Utf16Bytes(password))) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

namespace {

// A TCP socket on a port of its own on 127.0.0.1, listening when asked; its port goes to
// `port` (0 when there is none).
int LoopbackSocket(bool listening, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which asks the system to choose a free one; getsockname then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    port = 0;
    // A failure at any step leaves the port at 0. The descriptor is returned either way and is the
    // caller's to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (!listening || ::listen(fd, 16) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// The port is only free at the moment of the call, as the socket that held it is closed before
// returning; Start() therefore tries more than one.
int FreePort()
{
    int port = 0;
    ::close(LoopbackSocket(false, port));
    return port;
}

std::string ShadowServerProgram()
{
    for (const char* name : {"freerdp-shadow-cli", "freerdp-shadow-cli3"})
        if (const std::string found = SystemProgram(name); !found.empty())
            return found;
    return {};
}

LoopbackServer::LoopbackServer(const std::string& user, const std::u16string& password)
{
    // The folder and the screen are members, so they are set up before this body runs. Without a
    // display nothing is started and Port() stays 0.
    if (screen_.Display().empty())
        return;
    fs::create_directories(work_ / "server-home");
    fs::create_directories(work_ / "server-log");
    // The empty fields are the domain and the LM hash: user "bob" gives "bob:::", 32 hex digits
    // and ":::".
    WriteBytes(work_ / "sam", user + ":::" + NtHash(password) + ":::\n");
    Start();
}

void LoopbackServer::Restart(bool newCertificate)
{
    server_.reset();
    // Start() only tries ports while this is 0.
    port_ = 0;
    if (newCertificate) {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(work_ / "server-home", ignored)) {
            const std::string name = entry.path().filename().string();
            // The length test matters for the subtraction too: for a 3-letter name, size() - 4
            // wraps round to npos, the very value rfind gives when nothing is found, and the file
            // would count as a match.
            if (name.size() > 4 && (name.rfind(".crt") == name.size() - 4 || name.rfind(".key") == name.size() - 4))
                fs::remove(entry.path(), ignored);
        }
    }
    Start();
}

// Uses the first .crt file found below the server's home, and gives an empty string when there is
// none or openssl fails.
std::string LoopbackServer::Fingerprint() const
{
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(work_ / "server-home", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 4 || name.rfind(".crt") != name.size() - 4)
            continue;
        const ProgramRun run = RunProgram({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                                           entry.path().string()},
                                          EnvironmentWith({}));
        const std::size_t equals = run.Output.find('=');
        if (run.ExitCode != 0 || equals == std::string::npos)
            return {};
        // From "sha256 Fingerprint=AB:CD:...", the part after the equals sign is kept, stripped of
        // its line end and lowered to "ab:cd:...".
        std::string fingerprint = run.Output.substr(equals + 1);
        while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r'))
            fingerprint.pop_back();
        for (char& c : fingerprint)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fingerprint;
    }
    return {};
}

void LoopbackServer::Start()
{
    const std::string program = ShadowServerProgram();
    if (program.empty())
        return;
    const std::string home = (work_ / "server-home").string();
    const std::string config = (work_ / "server-home" / ".config").string();
    const std::string logFolder = (work_ / "server-log").string();
    // Logging goes to a file because the loop below learns from it that the server is listening.
    const std::vector<std::string> environment = EnvironmentWith({{"DISPLAY", screen_.Display().c_str()},
                                                                  {"HOME", home.c_str()},
                                                                  {"XDG_CONFIG_HOME", config.c_str()},
                                                                  {"WLOG_LEVEL", "DEBUG"},
                                                                  {"WLOG_APPENDER", "FILE"},
                                                                  {"WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", logFolder.c_str()},
                                                                  {"WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", "shadow.log"}});
    // A port can be taken between choosing and binding it: try a few.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        const int port = FreePort();
        // Lines from an earlier run must not be taken for this one's, should the same port come up
        // again.
        fs::remove(log_);
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{program, "/bind-address:127.0.0.1", "/port:" + std::to_string(port),
                                     "/sec:nla", "/sam-file:" + (work_ / "sam").string()},
            environment, work_ / "server-output.txt");
        const std::string listening = "Listening on [127.0.0.1]:" + std::to_string(port);
        // The wait also ends when the server exits, for instance because its port was taken, so
        // Running() is asked again before the port is accepted. Three attempts wait a minute at
        // most.
        if (WaitUntil([&] { return ReadBytes(log_).find(listening) != std::string::npos || !server_->Running(); },
                      std::chrono::seconds(20)) &&
            server_->Running())
            port_ = port;
    }
}

SilentServer::SilentServer()
{
    fd_ = LoopbackSocket(true, port_);
}

SilentServer::~SilentServer()
{
    for (const int taken : taken_)
        ::close(taken);
    ::close(fd_);
}

int SilentServer::Connections()
{
    pollfd waiting{fd_, POLLIN, 0};
    // A zero timeout takes only what is already queued, so accept4 does not block when nobody has
    // connected.
    while (::poll(&waiting, 1, 0) == 1) {
        const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken < 0)
            break;
        // Kept open until the destructor, since closing it would give the peer an answer of sorts.
        taken_.push_back(taken);
    }
    return static_cast<int>(taken_.size());
}

TricklingServer::TricklingServer()
{
    fd_ = LoopbackSocket(true, port_);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because Serve() uses both descriptors from its first pass.
    server_ = std::thread([this] { Serve(); });
}

TricklingServer::~TricklingServer()
{
    // An eventfd takes 8-byte writes. The thread is joined before the descriptors are closed, so
    // it never polls a closed one.
    const std::uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    server_.join();
    ::close(stop_);
    ::close(fd_);
}

void TricklingServer::Serve()
{
    // The length field is 0x0200, or 512, so a client that goes by it waits for 508 more bytes,
    // about 51 seconds at this pace.
    static const char Opening[] = {0x03, 0x00, 0x02, 0x00};
    struct Peer {
        int Fd;
        std::size_t Sent;
    };
    std::vector<Peer> peers;
    using namespace std::chrono;
    auto nextByte = steady_clock::now();
    for (;;) {
        // Rebuilt on each pass: entry 0 is the stop signal, entry 1 the listening socket, and
        // peers[i] sits at i + 2.
        std::vector<pollfd> watched{{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
        for (const Peer& peer : peers)
            watched.push_back({peer.Fd, POLLIN, 0});
        // Rounded up, because a remainder of 0.4 ms cut to 0 would make the loop spin until the
        // byte is due.
        const auto wait = ceil<milliseconds>(nextByte - steady_clock::now()).count();
        if (::poll(watched.data(), watched.size(), wait < 0 ? 0 : static_cast<int>(wait)) < 0 && errno != EINTR)
            break;
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0) {
                peers.push_back({taken, 0});
                ++connections_;
            }
        }
        // What a peer sends is read and dropped; its end (or a failed send) closes it.
        std::vector<bool> ended(peers.size(), false);
        // A peer accepted in this pass has no entry in watched yet. With two older peers watched
        // holds 4 entries, so the new one, at index 2, is left for the next pass.
        for (std::size_t i = 0; i < peers.size() && i + 2 < watched.size(); ++i) {
            if (!watched[i + 2].revents)
                continue;
            char bytes[512];
            const ssize_t got = ::recv(peers[i].Fd, bytes, sizeof bytes, MSG_DONTWAIT);
            ended[i] = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (steady_clock::now() >= nextByte) {
            // Stepping from the due time, not from now, keeps the average pace when a pass runs
            // late.
            nextByte += milliseconds(100);
            for (std::size_t i = 0; i < peers.size(); ++i) {
                // Sent grows only when a byte has gone out, so a full send buffer leads to the
                // same byte being tried at the next tick. MSG_NOSIGNAL turns a closed connection
                // into an error instead of a SIGPIPE that could end the test.
                const char byte = peers[i].Sent < sizeof Opening ? Opening[peers[i].Sent] : '\0';
                if (::send(peers[i].Fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++peers[i].Sent;
                else if (errno != EAGAIN && errno != EINTR)
                    ended[i] = true;
            }
        }
        // Going backwards, an erase moves only peers already dealt with, so ended[i] keeps
        // matching peers[i].
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (!ended[i])
                continue;
            ::close(peers[i].Fd);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            ++closed_;
        }
    }
    // Peers still connected at the stop are closed here without being counted in closed_.
    for (const Peer& peer : peers)
        ::close(peer.Fd);
}

}  // namespace testsupport
