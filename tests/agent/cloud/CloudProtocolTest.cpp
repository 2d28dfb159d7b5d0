// The cloud dispatch protocol's texts, and its block encryption checked
// against the cloud service's (Node's crypto).
#include "agent/cloud/CloudProtocol.h"
#include "common/crypto/Encryption.h"
#include "tests/agent/cloud/CloudService.h"

#include <gtest/gtest.h>

namespace tolv::test {
namespace {

TEST(CloudProtocolTest, EnvelopeAndEventsAreTheServicesTexts)
{
    EXPECT_EQ(BuildCloudEnvelope("{\"a\":1}"),
              "420[\"get\", {\"method\":\"get\", \"headers\": {}, \"data\": {\"a\":1}, \"url\": "
              "\"/dispatch/register/socket\"}]");
    CloudDeviceAnnouncement device;
    device.channel = "AA:BB:CC:DD:EE:FF";
    device.host = "https://cloud.example";
    device.ip = "10.0.0.5";
    device.port = "8080";
    device.macAddress = "AA:BB:CC:DD:EE:FF";
    device.origPath = "/send";
    device.destPath = "/receive";
    device.hostName = "desk";
    device.processor = "CPU";
    device.agentVersion = "2.3.4.544";
    device.publicKey = "KEY\n";
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {CloudConnectEvent(device),
         "{\"channel\":\"AA:BB:CC:DD:EE:FF\",\"deviceId\":\"\",\"host\":\"https://"
         "cloud.example\",\"ip\":\"10.0.0.5\","
         "\"port\":\"8080\",\"macAddress\":\"AA:BB:CC:DD:EE:FF\",\"orig_path\":\"/send\",\"dest_path\":\"/"
         "receive\","
         "\"os\":\"Linux\",\"hostName\":\"desk\",\"processor\":\"CPU\",\"platform64Bit\":true,\"ssl\":false,"
         "\"agent_version\":\"2.3.4.544\",\"event\":\"websocket_connect\",\"key\":\"KEY\\n\"}"},
        {CloudSyncEvent("u1", "u1"), "{\"channel\":\"u1\",\"deviceId\":\"u1\",\"event\":\"websocket_sync\"}"},
        {CloudRegisterEvent("r", "MAC", "", "DATA"),
         "{\"uuid\":\"r\",\"channel\":\"MAC\",\"deviceId\":\"\",\"data\":\"DATA\",\"event\":\"register\"}"},
        {CloudCancelRegisterEvent("r", "MAC"),
         "{\"uuid\":\"r\",\"channel\":\"MAC\",\"event\":\"cancelRegister\"}"},
        {CloudCheckDeviceEvent("r", "u1", "kim", "p\"w"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"user\":\"kim\",\"password\":\"p\\\"w\",\"deviceId\":\"u1\","
         "\"event\":\"check_device\"}"},
        {CloudGetDevicesEvent("r", "u1"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"deviceId\":\"u1\",\"event\":\"get_devices\"}"},
        {CloudGetUploadUrlEvent("r", "u1", "g", "n"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"group\":\"g\",\"name\":\"n\",\"deviceId\":\"u1\",\"event\":"
         "\"get_uploadurl\"}"},
        {CloudGetObjectStorageEvent("r", "u1", "g", "n"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"group\":\"g\",\"name\":\"n\",\"deviceId\":\"u1\","
         "\"event\":\"get_objectstorage\"}"},
        {CloudDisconnectEvent("r", "u1"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"deviceId\":\"u1\",\"event\":\"disconnect\"}"},
        {CloudNewFileEvent("r", "u1", "s9"),
         "{\"uuid\":\"r\",\"channel\":\"u1\",\"scheduleId\":\"s9\",\"event\":\"newfile\"}"},
        {CloudRegistrationData("id", "pw", "code"),
         "{\"id\":\"id\",\"password\":\"pw\",\"uniqueCode\":\"code\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(CloudProtocolTest, PacketsAreToldByTheirLeadingText)
{
    const struct {
        const char* message;
        CloudPacket kind;
    } cases[] = {
        {"40", CloudPacket::Connect},
        {"40/x", CloudPacket::Other},
        {"40{\"sid\":1}", CloudPacket::Other},
        {"0{}", CloudPacket::Open},
        {"2", CloudPacket::Other},
        {"3", CloudPacket::Other},
        {"430[a,b]", CloudPacket::Replies},
        {"42[\"c\",{}]", CloudPacket::Command},
        {"41", CloudPacket::Other},
        {"", CloudPacket::Other},
        {"0", CloudPacket::Other},
        {"431[]", CloudPacket::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyCloudPacket(c.message), c.kind) << c.message;
}

TEST(CloudProtocolTest, BlockEncryptionMeetsNodeCryptoBothWays)
{
    CloudService service(false, CloudService::Script());
    ASSERT_TRUE(service.Started()) << service.Error();
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction agentPrivate;
    CryptoPP::RSAFunction agentPublic;
    ASSERT_TRUE(encryption.CreateRSAKey(agentPrivate, agentPublic));
    const CryptoPP::RSAFunction serviceKey = encryption.RSAPublicKeyFromString(service.PublicKeyText());
    for (const std::string& plain :
         {std::string("{\"id\":\"kim\"}"), std::string(214, 'x'), std::string(600, 'y')}) {
        bool failed = true;
        EXPECT_EQ(service.Decrypt(CloudEncrypt(plain, serviceKey), failed), plain);
        EXPECT_FALSE(failed);
        const std::string forAgent = service.EncryptFor(encryption.RSAPublicKeyToString(agentPublic), plain);
        EXPECT_EQ(CloudDecrypt(forAgent, agentPrivate, failed), plain);
        EXPECT_FALSE(failed);
    }
    // Another key opens nothing, not even a first part.
    CryptoPP::InvertibleRSAFunction otherPrivate;
    CryptoPP::RSAFunction otherPublic;
    ASSERT_TRUE(encryption.CreateRSAKey(otherPrivate, otherPublic));
    bool failed = false;
    EXPECT_EQ(
        CloudDecrypt(service.EncryptFor(encryption.RSAPublicKeyToString(agentPublic), std::string(600, 'z')),
                     otherPrivate, failed),
        "");
    EXPECT_TRUE(failed);
    EXPECT_EQ(CloudDecrypt("not base64 at all", agentPrivate, failed), "");
    EXPECT_TRUE(failed);
}

} // namespace
} // namespace tolv::test
