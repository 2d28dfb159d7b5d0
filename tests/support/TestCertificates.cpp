#include "tests/support/TestCertificates.h"

#include "tests/support/OpenSslCli.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace tolv::test {

namespace {

// Server names of every test certificate.
const char* const kServerNames = "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost";

// EC keys keep the certificate making fast.
const char* const kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool MakeAuthority(const TempDir& folder, TestCertificateAuthority& made)
{
    made.caFile = folder.file("ca.pem");
    made.certFile = folder.file("server.pem");
    made.keyFile = folder.file("server.key");
    const std::string caKey = folder.file("ca.key");
    const std::string request = folder.file("server.csr");
    const std::string extensions = folder.file("server.ext");
    WriteWholeFile(extensions, std::string(kServerNames) +
                                   "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    return RunOpenSsl(std::string("req -x509 ") + kNewKey + " -days 3 -subj /CN=tolv-test-ca" +
                      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
                      " -keyout " + Quote(caKey) + " -out " + Quote(made.caFile)) == 0 &&
           RunOpenSsl(std::string("req ") + kNewKey + " -subj /CN=127.0.0.1 -keyout " + Quote(made.keyFile) +
                      " -out " + Quote(request)) == 0 &&
           RunOpenSsl("x509 -req -days 2 -in " + Quote(request) + " -CA " + Quote(made.caFile) + " -CAkey " +
                      Quote(caKey) + " -CAcreateserial -extfile " + Quote(extensions) + " -out " +
                      Quote(made.certFile)) == 0;
}

const TestCertificateAuthority& MadeOnce(std::once_flag& once, std::unique_ptr<TempDir>& folder,
                                         TestCertificateAuthority& made)
{
    std::call_once(once, [&] {
        folder = std::make_unique<TempDir>();
        if (!MakeAuthority(*folder, made))
            throw std::runtime_error("openssl could not make the test certificate authority");
    });
    return made;
}

} // namespace

bool MakeSelfSignedPem(const std::string& pemPath)
{
    const std::string keyPath = pemPath + ".key";
    const std::string certPath = pemPath + ".crt";
    if (RunOpenSsl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                   "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                   Quote(keyPath) + " -out " + Quote(certPath)) != 0)
        return false;
    const std::string certificate = ReadWholeFile(certPath);
    const std::string key = ReadWholeFile(keyPath);
    if (certificate.empty() || key.empty())
        return false;
    WriteWholeFile(pemPath, certificate + key);
    return true;
}

const TestCertificateAuthority& TestCa()
{
    static std::once_flag once;
    static std::unique_ptr<TempDir> folder;
    static TestCertificateAuthority made;
    return MadeOnce(once, folder, made);
}

const TestCertificateAuthority& OtherTestCa()
{
    static std::once_flag once;
    static std::unique_ptr<TempDir> folder;
    static TestCertificateAuthority made;
    return MadeOnce(once, folder, made);
}

} // namespace tolv::test
