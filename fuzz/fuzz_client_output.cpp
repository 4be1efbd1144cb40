// Whatever the Remote Desktop client prints - a server's certificate texts among it - and however
// it ends: reading its end never fails, and a certificate it reports is whole.

#include <cstdint>
#include <string>

#include "freerdp.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes stand for the wait status (an exit code or a signal).
    const int status = data[0] & 1 ? (data[1] << 8) : (data[1] & 0x7F);
    const std::string output(reinterpret_cast<const char*>(data + 2), size - 2);
    const ClientEnd end = ReadClientEnd(status, output, u"10.0.0.5:3389");
    using Kind = ClientEnd::Kind;
    if (end.What == Kind::UnknownCertificate || end.What == Kind::ChangedCertificate)
        FUZZ_CHECK(end.Presented.Fingerprint.size() == 95);
    if (end.What == Kind::Failure)
        FUZZ_CHECK(end.Message.find(u"10.0.0.5:3389") != std::u16string::npos);
    FUZZ_CHECK(LastClientError(output).size() <= output.size());
    if (end.What == Kind::UnknownCertificate)
        FUZZ_CHECK(!KnownHostsLine(end.Presented).empty());
    return 0;
}
