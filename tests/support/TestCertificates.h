#pragma once

#include <string>

namespace tolv::test {

// Writes a self-signed certificate for 127.0.0.1 followed by its key to
// pemPath with the openssl command line tool. Under CTest the processes of a
// run share one certificate, made once.
bool MakeSelfSignedPem(const std::string& pemPath);

// A certificate authority of the tests and one server certificate that it
// signed for 127.0.0.1, 127.0.0.2 and localhost: under CTest (TOLV_BINARY_DIR
// set) made once and shared by the processes of the run in the build folder,
// otherwise made once per test process in a folder that lives until the
// process ends. Clients trust the servers of
// the tests by trusting caFile (for the HTTP client: SSL_CERT_FILE).
struct TestCertificateAuthority {
    std::string caFile;   // the authority's certificate (PEM)
    std::string certFile; // the server certificate (PEM)
    std::string keyFile;  // the server certificate's key (PEM)
};

// The process's test authority; throws when openssl fails to make it.
const TestCertificateAuthority& TestCa();

// A second, unrelated authority with a server certificate of the same names:
// a client that trusts TestCa() rejects its servers.
const TestCertificateAuthority& OtherTestCa();

} // namespace tolv::test
