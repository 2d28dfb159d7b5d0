// Beast's WebSocket stream over TLS, compiled here once for the build.
#include "common/websocket/WebsocketStreamOf.h"

std::unique_ptr<CWebsocketStream::Impl> MakeTlsWebsocketStream(boost::beast::tcp_stream&& stream,
                                                               boost::asio::ssl::context& tls)
{
    return std::make_unique<CWebsocketStreamOf<boost::beast::ssl_stream<boost::beast::tcp_stream>>>(
        std::move(stream), tls);
}
