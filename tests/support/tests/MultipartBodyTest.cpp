// The test server's reading of a multipart form as it streams in: a file
// part's bytes reach the sink whole and in order, and the fields around it
// are read, however the body is cut into pieces on the way (a delimiter or
// a piece of one split between reads, bytes that look like a delimiter's
// start inside the data).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/ServerRequest.h"

using tolv::testserver::BodyCollector;
using tolv::testserver::BodySink;
using tolv::testserver::FormPart;
using tolv::testserver::ServerRequest;

namespace {

class KeepingSink : public BodySink {
public:
    bool Write(const char* data, std::size_t size) override
    {
        bytes.append(data, size);
        return true;
    }
    void Finish(bool complete) override { finished = complete; }

    std::string bytes;
    bool finished = false;
};

const std::string kBoundary = "----b0und4ry";

// Data with carriage returns, line ends and near-delimiters every few bytes;
// the letters after them never finish the boundary (which ends in 'y').
std::string AwkwardData(std::size_t size)
{
    const std::string traps[] = {"\r",
                                 "\r\n",
                                 "\r\n-",
                                 "\r\n--",
                                 "\r\n--" + kBoundary.substr(0, 6),
                                 "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1)};
    std::string data;
    for (std::size_t i = 0; data.size() < size; ++i) {
        data += static_cast<char>('a' + i % 13);
        if (i % 7 == 0)
            data += traps[i % 6];
    }
    data.resize(size);
    return data;
}

std::string Form(const std::string& data)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nattachFile\r\n--" +
           kBoundary +
           "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f.bin\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           data + "\r\n--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"_after\"\r\n\r\nlast\r\n--" + kBoundary + "--\r\n";
}

} // namespace

TEST(MultipartBody, FilePartReachesTheSinkWholeWhateverThePieces)
{
    ServerRequest head;
    head.method = "POST";
    head.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + kBoundary);
    const std::string data = AwkwardData(300000);
    const std::string body = Form(data);
    // Piece sizes below, at and around the delimiter's length, and large
    // reads like the server's.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{18},
          std::size_t{4093}, std::size_t{65536}, body.size()}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        auto sink = std::make_shared<KeepingSink>();
        std::vector<std::string> fieldsBeforeData;
        BodyCollector collector(
            head, [&](const ServerRequest&, const std::vector<FormPart>& before, const FormPart* part) {
                for (const FormPart& field : before)
                    fieldsBeforeData.push_back(field.name + "=" + field.value);
                return part != nullptr && part->name == "_file" ? sink : nullptr;
            });
        for (std::size_t at = 0; at < body.size(); at += piece)
            collector.Feed(body.data() + at, std::min(piece, body.size() - at));
        ServerRequest request = head;
        collector.Finish(true, request);

        EXPECT_TRUE(sink->bytes == data)
            << "the sink got " << sink->bytes.size() << " bytes of " << data.size();
        EXPECT_TRUE(sink->finished);
        EXPECT_EQ(fieldsBeforeData, std::vector<std::string>({"_action=attachFile"}));
        ASSERT_EQ(request.parts.size(), 3u);
        EXPECT_EQ(request.parts[1].size, data.size());
        EXPECT_TRUE(request.parts[1].value == data.substr(0, tolv::testserver::kKeptBytes));
        EXPECT_EQ(request.Field("_after"), "last");
    }
}
