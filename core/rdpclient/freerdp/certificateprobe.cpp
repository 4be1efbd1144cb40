// Reading an RDP server's certificate the way the client meets it: a TCP connection, the RDP
// connection request asking for TLS (X.224 with an RDP negotiation request), the server's
// confirmation, and the TLS handshake, after which the connection is dropped. The work runs on a
// thread of its own, every step bounded by one deadline for the whole read, while the windows
// keep handling their messages; the thread wakes them through an eventfd when it is done.

#include "certificateprobe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "userinterface.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
std::chrono::milliseconds ReadBound{8000};

struct Probe {
    std::mutex Lock;
    std::atomic<bool> Done{false};
    SteadyClock::time_point Deadline;
    int Finished = -1;  // an eventfd, written once the thread is done
    std::string Pem;
    std::string Fingerprint;
    ~Probe()
    {
        if (Finished >= 0)
            ::close(Finished);
    }
    // What is left of the whole read's time, rounded up (0: none left).
    int LeftMilliseconds() const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - SteadyClock::now());
        return left.count() <= 0 ? 0 : static_cast<int>(left.count());
    }
};

int ConnectTo(const std::string& host, const std::string& port, const Probe& probe)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, at->ai_addr, at->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd writable{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::poll(&writable, 1, probe.LeftMilliseconds()) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (!connected) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        // From here on blocking, every read and write bounded by what is left of the read's time.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        const int left = std::max(1, probe.LeftMilliseconds());
        timeval timeout{left / 1000, static_cast<suseconds_t>(left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return fd;
}

bool ReadExactly(int fd, unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, bytes + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The RDP connection request asking for TLS or TLS with network level authentication, and the
// server's answer; true when the server goes on with TLS.
bool NegotiateTls(int fd)
{
    static const unsigned char Request[] = {
        0x03, 0x00, 0x00, 0x13,                    // TPKT, 19 bytes
        0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00,  // X.224 connection request
        0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};  // TLS | CredSSP
    if (::send(fd, Request, sizeof Request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof Request))
        return false;
    unsigned char header[4];
    if (!ReadExactly(fd, header, sizeof header) || header[0] != 0x03)
        return false;
    const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    if (length < 4 + 7 || length > 512)
        return false;
    unsigned char rest[512];
    if (!ReadExactly(fd, rest, length - 4))
        return false;
    // X.224 connection confirm, then the negotiation response (type 2) with the protocol chosen.
    if ((rest[1] & 0xF0) != 0xD0 || length - 4 < 7 + 8 || rest[7] != 0x02)
        return false;
    const std::uint32_t selected = rest[11] | (rest[12] << 8) | (rest[13] << 16) |
                                   (static_cast<std::uint32_t>(rest[14]) << 24);
    return selected != 0;
}

void ReadCertificate(int fd, const std::string& host, Probe& probe)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return;
    // Nothing is verified here: the certificate is compared with the fingerprint the user saw.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL* tls = SSL_new(context);
    if (tls && SSL_set_fd(tls, fd) == 1) {
        SSL_set_tlsext_host_name(tls, host.c_str());
        if (SSL_connect(tls) == 1) {
            if (X509* certificate = SSL_get1_peer_certificate(tls)) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int size = 0;
                std::string fingerprint;
                static const char Digits[] = "0123456789abcdef";
                if (X509_digest(certificate, EVP_sha256(), digest, &size) == 1) {
                    for (unsigned int i = 0; i < size; ++i) {
                        if (i)
                            fingerprint += ':';
                        fingerprint += Digits[digest[i] >> 4];
                        fingerprint += Digits[digest[i] & 15];
                    }
                }
                std::string pem;
                if (BIO* memory = BIO_new(BIO_s_mem())) {
                    if (PEM_write_bio_X509(memory, certificate) == 1) {
                        char* data = nullptr;
                        const long length = BIO_get_mem_data(memory, &data);
                        if (length > 0)
                            pem.assign(data, static_cast<std::size_t>(length));
                    }
                    BIO_free(memory);
                }
                X509_free(certificate);
                std::lock_guard<std::mutex> hold(probe.Lock);
                probe.Pem = std::move(pem);
                probe.Fingerprint = std::move(fingerprint);
            }
            SSL_shutdown(tls);
        }
    }
    if (tls)
        SSL_free(tls);
    SSL_CTX_free(context);
}

}  // namespace

void SetCertificateReadBound(std::chrono::milliseconds bound)
{
    ReadBound = bound;
}

std::string FetchServerCertificate(const std::string& host, const std::string& port,
                                   const std::string& fingerprint)
{
    auto probe = std::make_shared<Probe>();
    probe->Deadline = SteadyClock::now() + ReadBound;
    probe->Finished = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (probe->Finished < 0)
        return {};
    // The thread owns its share of the probe: when the wait below gives up (a name that takes
    // long to resolve, which nothing can bound), it is handed off and finishes on its own.
    std::thread reader([probe, host, port] {
        const int fd = ConnectTo(host, port, *probe);
        if (fd >= 0) {
            if (NegotiateTls(fd))
                ReadCertificate(fd, host, *probe);
            ::close(fd);
        }
        probe->Done = true;
        const std::uint64_t one = 1;
        (void)::write(probe->Finished, &one, sizeof one);
    });

    UserInterface& ui = CurrentUserInterface();
    const bool watched = ui.WatchDescriptor(probe->Finished, [] {});
    while (!probe->Done) {
        const int left = probe->LeftMilliseconds();
        if (left == 0)
            break;
        // Woken by the eventfd when the windows watch it; otherwise in short steps.
        if (ui.WaitForMessages(static_cast<std::uint32_t>(watched ? left : std::min(left, 10))))
            ui.ProcessPendingMessages();
    }
    if (watched)
        ui.StopWatching(probe->Finished);
    if (!probe->Done) {
        reader.detach();
        return {};
    }
    reader.join();
    std::string expected = fingerprint;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard<std::mutex> hold(probe->Lock);
    return !expected.empty() && probe->Fingerprint == expected ? probe->Pem : std::string();
}
