#pragma once
// Reading the certificate an RDP server presents, for FreeRDP 3's store, which the client fills
// itself without printing what it stores (certificateprobe.cpp).

#include <chrono>
#include <string>

// The certificate read's whole bound: 8 s unless set otherwise (tests).
void SetCertificateReadBound(std::chrono::milliseconds bound);

// The certificate (PEM) that the RDP server at `host`:`port` presents in its TLS handshake, when
// its SHA-256 fingerprint is `fingerprint` (lower-case hex pairs joined by ":"). Waits at most
// the read's bound (8 s unless set otherwise), with the windows' messages handled meanwhile.
// Empty when it cannot be read or differs.
std::string FetchServerCertificate(const std::string& host, const std::string& port,
                                   const std::string& fingerprint);
