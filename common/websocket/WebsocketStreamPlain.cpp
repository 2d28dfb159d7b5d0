// Beast's WebSocket stream over plain TCP, compiled here once for the build.
#include "common/websocket/WebsocketStreamOf.h"

std::unique_ptr<CWebsocketStream::Impl> MakePlainWebsocketStream(boost::beast::tcp_stream&& stream)
{
    return std::make_unique<CWebsocketStreamOf<boost::beast::tcp_stream>>(std::move(stream));
}
