// Reading an RDP server's certificate the way the client meets it: a TCP connection, the RDP
// connection request asking for TLS (X.224 with an RDP negotiation request), the server's
// confirmation, and the TLS handshake, after which the connection is dropped. The work runs on a
// thread of its own while the windows keep handling their messages; the thread wakes them through
// an eventfd when it is done. One deadline bounds the whole read, whatever the server or the
// resolver does: when it passes, the caller cancels the read and shuts the connection down,
// which ends any blocked recv, send or TLS call at once, so the thread ends and is joined. Only a
// name lookup cannot be interrupted: a thread still inside it is handed off (see
// FetchServerCertificate).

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
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "filesystem.h"
#include "userinterface.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
std::chrono::milliseconds ReadBound{8000};
NameLookup LookUpName = ::getaddrinfo;

// What the caller and the reading thread share; the thread keeps its share when it is handed off.
struct Read {
    std::mutex Lock;
    bool Cancelled = false;  // the caller has given up (under Lock)
    bool Resolving = false;  // the thread is inside the name lookup (under Lock)
    int Socket = -1;         // the connection while the thread has one (under Lock)
    std::atomic<bool> Done{false};
    SteadyClock::time_point Deadline;
    int Finished = -1;  // an eventfd, written once the thread is done
    std::string Pem;
    std::string Fingerprint;
    ~Read()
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

// The addresses of `host`: a numeric address (IPv6 also in brackets) as it stands, a name through
// the lookup. Null when there are none or the read was cancelled meanwhile.
addrinfo* Addresses(std::string host, const std::string& port, const NameLookup& lookup, Read& read)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0)
        return found;
    {
        std::lock_guard<std::mutex> hold(read.Lock);
        if (read.Cancelled)
            return nullptr;
        read.Resolving = true;
    }
    hints.ai_flags = 0;
    found = nullptr;
    const int result = lookup(host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard<std::mutex> hold(read.Lock);
    read.Resolving = false;
    if (result == 0 && !read.Cancelled)
        return found;
    if (result == 0 && found)
        ::freeaddrinfo(found);
    return nullptr;
}

// Closes the connection, out of the caller's reach first so that it never shuts down a
// descriptor number that has been given to something else meanwhile.
void CloseConnection(int fd, Read& read)
{
    std::lock_guard<std::mutex> hold(read.Lock);
    read.Socket = -1;
    ::close(fd);
}

// A connection to the first of `addresses` that takes one before the deadline, in blocking mode;
// -1 when none does or the read was cancelled.
int ConnectTo(const addrinfo* addresses, Read& read)
{
    for (const addrinfo* at = addresses; at; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> hold(read.Lock);
            if (read.Cancelled) {
                ::close(fd);
                return -1;
            }
            read.Socket = fd;
        }
        bool connected = ::connect(fd, at->ai_addr, at->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd writable{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::poll(&writable, 1, read.LeftMilliseconds()) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (connected) {
            // A cancel that came before the connection stood could not shut it down.
            std::lock_guard<std::mutex> hold(read.Lock);
            connected = !read.Cancelled;
        }
        if (connected && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
            return fd;
        CloseConnection(fd, read);
    }
    return -1;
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
    if (!ReadAll(fd, header, sizeof header) || header[0] != 0x03)
        return false;
    const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    if (length < 4 + 7 || length > 512)
        return false;
    unsigned char rest[512];
    if (!ReadAll(fd, rest, length - 4))
        return false;
    // X.224 connection confirm, then the negotiation response (type 2) with the protocol chosen.
    if ((rest[1] & 0xF0) != 0xD0 || length - 4 < 7 + 8 || rest[7] != 0x02)
        return false;
    const std::uint32_t selected = rest[11] | (rest[12] << 8) | (rest[13] << 16) |
                                   (static_cast<std::uint32_t>(rest[14]) << 24);
    return selected != 0;
}

void ReadCertificate(int fd, const std::string& host, Read& read)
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
                std::lock_guard<std::mutex> hold(read.Lock);
                read.Pem = std::move(pem);
                read.Fingerprint = std::move(fingerprint);
            }
            SSL_shutdown(tls);
        }
    }
    if (tls)
        SSL_free(tls);
    SSL_CTX_free(context);
}

// The whole read on its thread. SIGPIPE is blocked here: a write to a connection that the caller
// has shut down or the server has reset must fail, not end the program (OpenSSL writes with
// write(), without MSG_NOSIGNAL), and a signal left pending for this thread ends with it.
void ReadServerCertificate(const std::string& host, const std::string& port, const NameLookup& lookup,
                           Read& read)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    addrinfo* addresses = Addresses(host, port, lookup, read);
    if (!addresses)
        return;
    const int fd = ConnectTo(addresses, read);
    ::freeaddrinfo(addresses);
    if (fd < 0)
        return;
    if (NegotiateTls(fd))
        ReadCertificate(fd, host, read);
    CloseConnection(fd, read);
}

// Waits until the thread is done or the deadline has passed: with the windows' messages handled
// when they watch the eventfd (they do wherever a client is followed, the one place that reads a
// certificate), else on the eventfd alone. The watch reads the eventfd empty: the windows watch
// it level-triggered, and a box opened meanwhile runs a loop of its own, in which an unread
// eventfd would wake it again at once, for as long as the box stays open.
void WaitForRead(Read& read)
{
    UserInterface& ui = CurrentUserInterface();
    const int eventFd = read.Finished;
    if (ui.WatchDescriptor(eventFd, [eventFd] {
            std::uint64_t count = 0;
            (void)::read(eventFd, &count, sizeof count);
        })) {
        for (int left = read.LeftMilliseconds(); !read.Done && left > 0; left = read.LeftMilliseconds()) {
            if (ui.WaitForMessages(static_cast<std::uint32_t>(left)))
                ui.ProcessPendingMessages();
        }
        ui.StopWatching(read.Finished);
        return;
    }
    pollfd finished{read.Finished, POLLIN, 0};
    for (int left = read.LeftMilliseconds(); !read.Done && left > 0; left = read.LeftMilliseconds()) {
        if (::poll(&finished, 1, left) < 0 && errno != EINTR)
            return;
    }
}

}  // namespace

void SetCertificateReadBound(std::chrono::milliseconds bound)
{
    ReadBound = bound;
}

void SetCertificateNameLookup(NameLookup lookup)
{
    LookUpName = std::move(lookup);
}

std::string FetchServerCertificate(const std::string& host, const std::string& port,
                                   const std::string& fingerprint)
{
    auto read = std::make_shared<Read>();
    read->Deadline = SteadyClock::now() + ReadBound;
    read->Finished = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (read->Finished < 0)
        return {};
    std::thread reader([read, host, port, lookup = LookUpName] {
        ReadServerCertificate(host, port, lookup, *read);
        read->Done = true;
        const std::uint64_t one = 1;
        (void)::write(read->Finished, &one, sizeof one);
    });
    WaitForRead(*read);
    if (!read->Done) {
        bool resolving = false;
        {
            std::lock_guard<std::mutex> hold(read->Lock);
            read->Cancelled = true;
            if (read->Socket >= 0)
                ::shutdown(read->Socket, SHUT_RDWR);
            resolving = read->Resolving;
        }
        if (resolving) {
            // The hand-off: a name lookup cannot be interrupted, and may take as long as the
            // resolver likes. The thread goes on alone with its own share of the read (and its own
            // copy of host, port and lookup); when the lookup returns it sees the cancel and ends
            // without connecting anywhere or touching OpenSSL.
            reader.detach();
            return {};
        }
    }
    // Done, or cancelled past the lookup: the thread ends at once.
    reader.join();
    std::string expected = fingerprint;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard<std::mutex> hold(read->Lock);
    return !expected.empty() && read->Fingerprint == expected ? read->Pem : std::string();
}
