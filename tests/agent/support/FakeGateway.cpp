// Asio and Beast stay in this file.
#include "tests/agent/support/FakeGateway.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <regex>

namespace tolv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test gateway</friendlyName>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
)";

std::string Envelope(const std::string& body)
{
    return R"(<?xml version="1.0"?>)"
           R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
           body + "</s:Body></s:Envelope>";
}

std::string Response(const std::string& action, const std::map<std::string, std::string>& values)
{
    std::string inner;
    for (const auto& [name, value] : values)
        inner += "<" + name + ">" + value + "</" + name + ">";
    return Envelope("<u:" + action + "Response xmlns:u=\"" + kServiceType + "\">" + inner + "</u:" + action +
                    "Response>");
}

std::string Fault(int code)
{
    return Envelope(R"(<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>)"
                    R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>)" +
                    std::to_string(code) +
                    "</errorCode><errorDescription>refused</errorDescription>"
                    "</UPnPError></detail></s:Fault>");
}

} // namespace

struct FakeGateway::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::string externalIp = "203.0.113.7";
    std::map<std::string, std::string> takenPorts;
    bool refuseMapping = false;
    bool failReadBack = false;
    std::vector<Call> calls;
    std::map<std::string, Mapping> mappings;

    // Status and body of one SOAP call.
    std::pair<http::status, std::string> Control(const std::string& soapAction, const std::string& body)
    {
        Call call;
        const std::string::size_type hash = soapAction.find('#');
        call.action = hash == std::string::npos ? soapAction : soapAction.substr(hash + 1);
        while (!call.action.empty() && call.action.back() == '"')
            call.action.pop_back();
        static const std::regex argument("<(New[A-Za-z]+)>([^<]*)</New[A-Za-z]+>");
        for (std::sregex_iterator it(body.begin(), body.end(), argument), end; it != end; ++it)
            call.args[(*it)[1]] = (*it)[2];

        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        const auto arg = [&call](const char* name) {
            const auto found = call.args.find(name);
            return found == call.args.end() ? std::string() : found->second;
        };
        if (call.action == "GetExternalIPAddress") {
            if (externalIp.empty())
                return {http::status::internal_server_error, Fault(501)};
            return {http::status::ok, Response(call.action, {{"NewExternalIPAddress", externalIp}})};
        }
        if (call.action == "AddAnyPortMapping") {
            if (refuseMapping)
                return {http::status::internal_server_error, Fault(728)};
            std::string reserved = arg("NewExternalPort");
            const auto taken = takenPorts.find(reserved);
            if (taken != takenPorts.end())
                reserved = taken->second;
            mappings[reserved] =
                Mapping{arg("NewInternalClient"), arg("NewInternalPort"), arg("NewPortMappingDescription")};
            return {http::status::ok, Response(call.action, {{"NewReservedPort", reserved}})};
        }
        if (call.action == "GetSpecificPortMappingEntry") {
            const auto found = mappings.find(arg("NewExternalPort"));
            if (failReadBack || found == mappings.end())
                return {http::status::internal_server_error, Fault(714)};
            return {http::status::ok,
                    Response(call.action, {{"NewInternalClient", found->second.internalClient},
                                           {"NewInternalPort", found->second.internalPort},
                                           {"NewEnabled", "1"},
                                           {"NewPortMappingDescription", found->second.description},
                                           {"NewLeaseDuration", "0"}})};
        }
        if (call.action == "DeletePortMapping") {
            if (mappings.erase(arg("NewExternalPort")) == 0)
                return {http::status::internal_server_error, Fault(714)};
            return {http::status::ok, Response(call.action, {})};
        }
        return {http::status::internal_server_error, Fault(401)};
    }

    void Serve(tcp::socket socket)
    {
        beast::error_code error;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, error);
        if (error)
            return;
        http::response<http::string_body> response;
        response.version(11);
        response.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
        response.set(http::field::connection, "close");
        if (request.method() == http::verb::get && request.target() == "/rootDesc.xml") {
            response.result(http::status::ok);
            response.body() = kDescription;
        } else if (request.method() == http::verb::post && request.target() == "/ctl/IPConn") {
            const auto [status, body] =
                Control(std::string(request[http::field::soapaction]), request.body());
            response.result(status);
            response.body() = body;
        } else {
            response.result(http::status::not_found);
        }
        response.prepare_payload();
        http::write(socket, response, error);
        socket.shutdown(tcp::socket::shutdown_both, error);
    }

    void Run()
    {
        while (!stopping) {
            tcp::socket socket(io);
            beast::error_code error;
            acceptor.accept(socket, error);
            if (stopping)
                return;
            if (!error)
                Serve(std::move(socket));
        }
    }
};

FakeGateway::FakeGateway() : impl_(std::make_unique<Impl>())
{
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->thread = std::thread([this] { impl_->Run(); });
}

FakeGateway::~FakeGateway()
{
    impl_->stopping = true;
    // Wakes the blocking accept.
    beast::error_code error;
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(impl_->port)),
                 error);
    impl_->thread.join();
}

std::string FakeGateway::DescriptionUrl() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/rootDesc.xml";
}

void FakeGateway::SetExternalIp(const std::string& address)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->externalIp = address;
}

void FakeGateway::TakePort(const std::string& port, const std::string& instead)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->takenPorts[port] = instead;
}

void FakeGateway::RefuseMapping(bool refuse)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->refuseMapping = refuse;
}

void FakeGateway::FailReadBack(bool fail)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failReadBack = fail;
}

std::vector<FakeGateway::Call> FakeGateway::Calls() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

std::vector<std::string> FakeGateway::Actions() const
{
    std::vector<std::string> actions;
    for (const Call& call : Calls())
        actions.push_back(call.action);
    return actions;
}

std::map<std::string, FakeGateway::Mapping> FakeGateway::Mappings() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->mappings;
}

} // namespace tolv::test
