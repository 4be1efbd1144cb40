#pragma once
// The Linux edition's Remote Desktop client (FreeRDP's xfreerdp) followed after its start: the
// program learns how each client ends and tells the user what the Windows client would have
// shown in its own dialogs (freerdp.h reads the client's words).

#include <chrono>
#include <cstddef>
#include <string>

// How long a client may be connecting - running without a window - before it is taken for stuck
// (a server that takes the connection and never answers; the client itself would wait for
// ever), ended, and reported. 30 s unless set otherwise (tests).
void SetClientConnectBound(std::chrono::milliseconds bound);
// The certificate read's whole bound: 8 s unless set otherwise (tests).
void SetCertificateReadBound(std::chrono::milliseconds bound);

// The clients followed at the moment, those whose end is still to be acted on included.
std::size_t FollowedClientCount();
// Stops following every client: their descriptors are closed, their connects' passwords
// wiped, and ends not yet acted on are dropped. The clients themselves go on; nothing waits for them. Called before the windows go.
void StopFollowingClients();

// The certificate (PEM) that the RDP server at `host`:`port` presents in its TLS handshake, when
// its SHA-256 fingerprint is `fingerprint` (lower-case hex pairs joined by ":"). Waits at most
// the read's bound (8 s unless set otherwise), with the windows' messages handled meanwhile.
// Empty when it cannot be read or differs. (Defined in certificateprobe.cpp.)
std::string FetchServerCertificate(const std::string& host, const std::string& port,
                                   const std::string& fingerprint);
