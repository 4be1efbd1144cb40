#pragma once
// Reading the certificate an RDP server presents, for FreeRDP 3's store, which the client fills
// itself without printing what it stores (certificateprobe.cpp).

#include <chrono>
#include <functional>
#include <string>

struct addrinfo;

// The certificate read's whole bound: 8 s unless set otherwise (tests).
void SetCertificateReadBound(std::chrono::milliseconds bound);

// How a host name (not a numeric address) is turned into addresses: getaddrinfo unless set
// otherwise (tests, standing for a resolver that does not come back in time). It answers as
// getaddrinfo does, and what it finds is released with freeaddrinfo. A read that started keeps
// the lookup it started with.
using NameLookup = std::function<int(const char* name, const char* port, const addrinfo* hints,
                                     addrinfo** found)>;
void SetCertificateNameLookup(NameLookup lookup);

// The certificate (PEM) that the RDP server at `host`:`port` presents in its TLS handshake, when
// its SHA-256 fingerprint is `fingerprint` (lower-case hex pairs joined by ":"). `host` is a
// name, or a numeric IPv4 or IPv6 address (also in brackets), which is used as it stands. Waits
// at most the read's bound (8 s unless set otherwise), with the windows' messages handled
// meanwhile when they watch descriptors. Empty when it cannot be read or differs.
std::string FetchServerCertificate(const std::string& host, const std::string& port,
                                   const std::string& fingerprint);
