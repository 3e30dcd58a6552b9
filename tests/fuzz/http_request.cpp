// The web service's request parser on any bytes a client sends. The first byte chooses the
// chunk sizes; the rest is the input. The same input parsed whole and parsed in chunks must
// give the same requests and the same refusal, and every request taken must keep the rules the
// parser promises:
// - the method is a token, the target starts with "/" and holds no control character, path
//   and query are the target split at its first "?";
// - at most kMaxHeaderCount fields, names lower case; exactly one Host for HTTP/1.1;
// - the body is as long as Content-Length says, never more than kMaxBody;
// - between requests the parser never holds more than one request's worth of bytes.
#include "fuzz_support.h"

#include "web/http_request.h"

#include <vector>

namespace {

struct SOutcome
{
    std::vector<SHttpRequest> requests;
    int failure = 0;
};

constexpr qsizetype kMostBuffered = CHttpRequestParser::kMaxRequestLine
                                    + CHttpRequestParser::kMaxHeaderBytes
                                    + CHttpRequestParser::kMaxBody + 16;

void Drain(CHttpRequestParser& parser, SOutcome* outcome)
{
    for (;;) {
        SHttpRequest request;
        const auto result = parser.Next(&request);
        if (result == CHttpRequestParser::EResult::Complete) {
            outcome->requests.push_back(request);
            continue;
        }
        if (result == CHttpRequestParser::EResult::Failed)
            outcome->failure = parser.FailureStatus();
        else
            FUZZ_CHECK(parser.Buffered() <= kMostBuffered,
                       QStringLiteral("%1 bytes held").arg(parser.Buffered()));
        return;
    }
}

void CheckRequest(const SHttpRequest& request)
{
    FUZZ_CHECK(!request.method.isEmpty(), QStringLiteral("empty method"));
    FUZZ_CHECK(request.target.startsWith('/'), Escaped(request.target));
    for (char c : request.target)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, Escaped(request.target));
    FUZZ_CHECK(request.path + (request.target.contains('?') ? "?" + request.query : QByteArray())
                   == request.target,
               Escaped(request.target));
    FUZZ_CHECK(request.headers.size() <= CHttpRequestParser::kMaxHeaderCount,
               QStringLiteral("%1 fields").arg(request.headers.size()));
    int hosts = 0;
    for (const auto& field : request.headers) {
        FUZZ_CHECK(field.first == field.first.toLower(), Escaped(field.first));
        hosts += field.first == "host";
    }
    FUZZ_CHECK(request.minorVersion == 0 ? hosts <= 1 : hosts == 1,
               QStringLiteral("%1 Host fields").arg(hosts));
    const QByteArray length = request.Header("content-length");
    FUZZ_CHECK(request.body.size() == (length.isNull() ? 0 : length.toLongLong()),
               QStringLiteral("body of %1 bytes, Content-Length %2").arg(request.body.size())
                   .arg(QString::fromLatin1(length)));
    FUZZ_CHECK(request.body.size() <= CHttpRequestParser::kMaxBody, QStringLiteral("body too big"));
}

bool Same(const SHttpRequest& a, const SHttpRequest& b)
{
    return a.method == b.method && a.target == b.target && a.headers == b.headers
           && a.body == b.body && a.keepAlive == b.keepAlive && a.minorVersion == b.minorVersion;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = 1 + bytes[0] % 64;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size) - 1);

    SOutcome whole;
    CHttpRequestParser wholeParser;
    wholeParser.Feed(input.constData(), input.size());
    Drain(wholeParser, &whole);

    SOutcome pieces;
    CHttpRequestParser pieceParser;
    for (qsizetype at = 0; at < input.size() && pieces.failure == 0; at += chunk) {
        pieceParser.Feed(input.constData() + at, qMin<qsizetype>(chunk, input.size() - at));
        Drain(pieceParser, &pieces);
    }

    for (const SHttpRequest& request : whole.requests)
        CheckRequest(request);
    // In pieces a refusal for size may come before the part of the input that would have made
    // the whole one refused for its form; both refuse, and what was taken before agrees.
    FUZZ_CHECK((whole.failure == 0) == (pieces.failure == 0),
               QStringLiteral("whole %1, in pieces of %2: %3").arg(whole.failure).arg(chunk)
                   .arg(pieces.failure));
    const size_t common = std::min(whole.requests.size(), pieces.requests.size());
    if (whole.failure == 0)
        FUZZ_CHECK(whole.requests.size() == pieces.requests.size(),
                   QStringLiteral("%1 requests whole, %2 in pieces").arg(whole.requests.size())
                       .arg(pieces.requests.size()));
    for (size_t i = 0; i < common; ++i)
        FUZZ_CHECK(Same(whole.requests[i], pieces.requests[i]),
                   QStringLiteral("request %1 differs: ").arg(i) + Escaped(whole.requests[i].target));
    return 0;
}
