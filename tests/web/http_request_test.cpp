/*
 * Tests the HTTP request parser through its public calls: Feed appends raw bytes, Next reports
 * NeedMore, Complete (filling an SHttpRequest) or Failed, and FailureStatus gives the status code
 * for a failure. One table checks which inputs are refused and with which code, including limits
 * that must trip before a line or section has ended. The other test feeds three pipelined requests
 * one byte at a time and checks that each is taken whole, with its fields derived and nothing left
 * buffered.
 */
#include "web/http_request.h"

#include <gtest/gtest.h>

namespace {

using R = CHttpRequestParser::EResult;

// The outcome of one Next after the whole input was fed at once; status is read even on success,
// where the table expects 0.
struct SParsed
{
    R result;
    int status;
    SHttpRequest request;
};

// Only the first request is taken; any bytes after it stay in the parser unread.
SParsed Parse(const QByteArray& input)
{
    CHttpRequestParser parser;
    parser.Feed(input.constData(), input.size());
    SParsed parsed{R::NeedMore, 0, {}};
    parsed.result = parser.Next(&parsed.request);
    parsed.status = parser.FailureStatus();
    return parsed;
}

TEST(HttpRequest, RefusalsAndLimits)
{
    // The target alone is "/" plus kMaxRequestLine bytes, so the line is over the limit with or
    // without a line end after it.
    const QByteArray longTarget = "GET /" + QByteArray(CHttpRequestParser::kMaxRequestLine, 'a');
    QByteArray manyFields = "GET / HTTP/1.1\r\nHost: a\r\n";
    // Host plus kMaxHeaderCount numbered "X-n: v" fields; the table's case adds one more before
    // the blank line.
    for (int i = 0; i < CHttpRequestParser::kMaxHeaderCount; ++i)
        manyFields += "X-" + QByteArray::number(i) + ": v\r\n";
    // The value alone is kMaxHeaderBytes long and no line end follows, so the section is over its
    // limit before it could end.
    const QByteArray bigField = "GET / HTTP/1.1\r\nHost: a\r\nX: "
                                + QByteArray(CHttpRequestParser::kMaxHeaderBytes, 'v');
    struct Case
    {
        const char* what;
        QByteArray input;
        R result;
        int status;
    };
    // Content-Length 16385 is refused with 413 before any body byte arrives. The two lengths 1 and
    // 2 give 400 even though two body bytes follow.
    const Case cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", R::Complete, 0},
        {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", R::Complete, 0},
        {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", R::Complete, 0},
        {"headers not ended yet", "GET / HTTP/1.1\r\nHost: a\r\n", R::NeedMore, 0},
        {"body not all here", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab",
         R::NeedMore, 0},
        {"request line too long, no end yet", longTarget, R::Failed, 414},
        {"request line too long", longTarget + " HTTP/1.1\r\n", R::Failed, 414},
        {"one field too many", manyFields + "X-last: v\r\n\r\n", R::Failed, 431},
        {"header section too big, no end yet", bigField, R::Failed, 431},
        {"body over the limit, before it arrives",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 16385\r\n\r\n", R::Failed, 413},
        {"Content-Length not a number", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n",
         R::Failed, 400},
        {"negative Content-Length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
         R::Failed, 400},
        {"two different lengths (smuggling)",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", R::Failed, 400},
        {"chunked body", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", R::Failed, 501},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", R::Failed, 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", R::Failed, 400},
        {"folded field", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", R::Failed, 400},
        {"blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", R::Failed, 400},
        {"control character in a value", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", R::Failed, 400},
        {"absolute target (proxy form)", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", R::Failed, 400},
        {"two blanks in the request line", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", R::Failed, 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", R::Failed, 505},
        {"not HTTP at all", "HELO mail.test\r\n\r\n", R::Failed, 400},
    };
    // Each case parses on a fresh parser, so one case's leftovers never reach the next.
    for (const Case& c : cases) {
        const SParsed parsed = Parse(c.input);
        EXPECT_EQ(parsed.result, c.result) << c.what;
        EXPECT_EQ(parsed.status, c.status) << c.what;
    }
}

TEST(HttpRequest, PipelinedRequestsInPiecesWithBodiesAndKeepAlive)
{
    // The CR LF before POST is a blank line the parser must skip. "HOST" in the third request
    // checks that Header finds a field whatever its case.
    const QByteArray input =
        "\r\nPOST /autodiscover/autodiscover.xml?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody"
        "GET /b HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
        "HEAD /c HTTP/1.1\r\nHOST: a\r\nConnection: close\r\n\r\n";
    CHttpRequestParser parser;
    QList<SHttpRequest> taken;
    // One byte at a time: no request may be taken before its last byte.
    for (char c : input) {
        parser.Feed(&c, 1);
        SHttpRequest request;
        // The inner loop takes every request the newest byte completed.
        while (parser.Next(&request) == R::Complete)
            taken.append(request);
    }
    ASSERT_EQ(taken.size(), 3);
    EXPECT_EQ(taken[0].method, "POST");
    EXPECT_EQ(taken[0].path, "/autodiscover/autodiscover.xml");
    EXPECT_EQ(taken[0].query, "x=1");
    EXPECT_EQ(taken[0].body, "body");
    EXPECT_TRUE(taken[0].keepAlive);
    EXPECT_EQ(taken[1].path, "/b");
    EXPECT_TRUE(taken[1].keepAlive);   // HTTP/1.0 asked for it
    EXPECT_EQ(taken[2].method, "HEAD");
    EXPECT_EQ(taken[2].Header("host"), "a");
    // The third request is HTTP/1.1 but asks for close; the first has no Connection field and
    // stays keep-alive.
    EXPECT_FALSE(taken[2].keepAlive);
    // Zero here means the POST body, the skipped blank line and all three requests were consumed.
    EXPECT_EQ(parser.Buffered(), 0);
}

} // namespace
