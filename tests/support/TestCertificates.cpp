#include "tests/support/TestCertificates.h"

#include "tests/support/OpenSslCli.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tolv::test {

namespace {

// Server names of every test certificate.
const char* const kServerNames = "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost";

// EC keys keep the certificate making fast.
const char* const kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool MakeAuthority(const std::string& folder, TestCertificateAuthority& made)
{
    made.caFile = folder + "/ca.pem";
    made.certFile = folder + "/server.pem";
    made.keyFile = folder + "/server.key";
    const std::string caKey = folder + "/ca.key";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    WriteWholeFile(extensions,
                   std::string(kServerNames) + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    return RunOpenSsl(
               std::string("req -x509 ") + kNewKey + " -days 3 -subj /CN=tolv-test-ca" +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
               " -keyout " + Quote(caKey) + " -out " + Quote(made.caFile)) == 0 &&
           RunOpenSsl(std::string("req ") + kNewKey + " -subj /CN=127.0.0.1 -keyout " + Quote(made.keyFile) +
                      " -out " + Quote(request)) == 0 &&
           RunOpenSsl("x509 -req -days 2 -in " + Quote(request) + " -CA " + Quote(made.caFile) + " -CAkey " +
                      Quote(caKey) + " -CAcreateserial -extfile " + Quote(extensions) + " -out " +
                      Quote(made.certFile)) == 0;
}

bool MakeSelfSignedPemNow(const std::string& pemPath)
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

// Making keys and certificates takes several openssl runs, and CTest starts a
// process for every test: under CTest (TOLV_BINARY_DIR set) they are made once
// a day in the build folder and shared by the processes of the runs of that
// day (the certificates last two days). A lock file keeps concurrent processes
// from making them twice or reading half-made files; the made-marker is
// written last.
class SharedCertificateFolder {
public:
    // The folder of today for `name` below the build folder, locked while the
    // object lives, or none when the tests run outside CTest.
    static std::unique_ptr<SharedCertificateFolder> Open(const std::string& name)
    {
        const char* binaryDir = std::getenv("TOLV_BINARY_DIR");
        if (binaryDir == nullptr || *binaryDir == '\0')
            return nullptr;
        const boost::filesystem::path root = boost::filesystem::path(binaryDir) / "tests" / "certificates";
        boost::system::error_code error;
        boost::filesystem::create_directories(root, error);
        const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            return nullptr;
        if (::flock(lock, LOCK_EX) != 0) {
            ::close(lock);
            return nullptr;
        }
        const long today = static_cast<long>(std::time(nullptr) / kSecondsPerDay);
        return std::unique_ptr<SharedCertificateFolder>(new SharedCertificateFolder(lock, root, name, today));
    }
    ~SharedCertificateFolder() { ::close(lock_); }
    SharedCertificateFolder(const SharedCertificateFolder&) = delete;
    SharedCertificateFolder& operator=(const SharedCertificateFolder&) = delete;

    const std::string& path() const { return path_; }

    bool IsMade() const { return boost::filesystem::exists(Marker()); }

    // An empty folder for a new set; the sets of days before yesterday go
    // (a run of yesterday may still be reading its own).
    bool Prepare() const
    {
        boost::system::error_code error;
        for (long day = today_ - 2; day > today_ - 30; --day)
            boost::filesystem::remove_all(FolderOf(day), error);
        boost::filesystem::remove_all(path_, error);
        return boost::filesystem::create_directories(path_, error) && !error;
    }

    void MarkMade() const { WriteWholeFile(Marker(), "made\n"); }

private:
    static constexpr long kSecondsPerDay = 24 * 60 * 60;

    SharedCertificateFolder(int lock, boost::filesystem::path root, std::string name, long today)
        : lock_(lock), root_(std::move(root)), name_(std::move(name)), today_(today), path_(FolderOf(today))
    {
    }
    std::string FolderOf(long day) const { return (root_ / (name_ + "-" + std::to_string(day))).string(); }
    std::string Marker() const { return path_ + "/made"; }

    int lock_;
    boost::filesystem::path root_;
    std::string name_;
    long today_;
    std::string path_;
};

const TestCertificateAuthority& MadeOnce(std::once_flag& once, const char* name,
                                         std::unique_ptr<TempDir>& ownFolder, TestCertificateAuthority& made)
{
    std::call_once(once, [&] {
        if (const auto shared = SharedCertificateFolder::Open(name)) {
            if (shared->IsMade()) {
                made = {shared->path() + "/ca.pem", shared->path() + "/server.pem",
                        shared->path() + "/server.key"};
                return;
            }
            if (shared->Prepare() && MakeAuthority(shared->path(), made)) {
                shared->MarkMade();
                return;
            }
        }
        ownFolder = std::make_unique<TempDir>();
        if (!MakeAuthority(ownFolder->path(), made))
            throw std::runtime_error("openssl could not make the test certificate authority");
    });
    return made;
}

} // namespace

bool MakeSelfSignedPem(const std::string& pemPath)
{
    // One shared certificate per file name: a test that makes two under
    // different names (its own and an impostor's) gets two different ones.
    const std::string fileName = boost::filesystem::path(pemPath).filename().string();
    const auto shared = SharedCertificateFolder::Open("self-signed-" + fileName);
    if (!shared)
        return MakeSelfSignedPemNow(pemPath);
    const std::string sharedPem = shared->path() + "/certificate.pem";
    if (!shared->IsMade()) {
        if (!shared->Prepare() || !MakeSelfSignedPemNow(sharedPem))
            return MakeSelfSignedPemNow(pemPath);
        shared->MarkMade();
    }
    const std::string pem = ReadWholeFile(sharedPem);
    if (pem.empty())
        return false;
    WriteWholeFile(pemPath, pem);
    return true;
}

const TestCertificateAuthority& TestCa()
{
    static std::once_flag once;
    static std::unique_ptr<TempDir> folder;
    static TestCertificateAuthority made;
    return MadeOnce(once, "authority", folder, made);
}

const TestCertificateAuthority& OtherTestCa()
{
    static std::once_flag once;
    static std::unique_ptr<TempDir> folder;
    static TestCertificateAuthority made;
    return MadeOnce(once, "other-authority", folder, made);
}

} // namespace tolv::test
