// SPDX-License-Identifier: MIT
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: scripted answers per path, counted
// connections and requests. It serves on threads of its own (the code under test blocks the
// thread it runs on) and stops when it is destroyed.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VltTest {

struct THttpAnswer
{
    enum class TKind {
        Normal, // status line, headers, Content-Length and the whole body
        CutShort, // announces the whole body's length, sends half of it, closes
        Stall, // sends the headers and part of the body, then sends nothing more
        CloseWithoutAnswer, // reads the request and closes the connection
        CutUnannounced, // no Content-Length: sends half of the body and closes, as an ended answer
        Drip, // sends the headers, then one byte of the body every DripMs
    };

    int Status = 200;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers; // extra headers, e.g. Location
    TKind Kind = TKind::Normal;
    int DelayMs = 0; // wait before answering
    int DripMs = 1000;
};

class TTestHttpServer
{
public:
    TTestHttpServer();
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;

    // The answer for one exact request path such as "/2011/01/030111.zip".
    void SetAnswer(const std::string& path, THttpAnswer answer);
    // The answer for every other path; 404 with an empty body unless set.
    void SetDefaultAnswer(THttpAnswer answer);
    // A delay before every answer, on top of the answer's own.
    void SetDelayMs(int ms);
    // Whether connections stay open for further requests (default true).
    void SetKeepAlive(bool keepAlive);
    // Called on a server thread when a request arrives, before it is answered.
    void SetOnRequest(std::function<void(const std::string& path)> onRequest);

    int Connections() const;
    int Requests() const;
    std::vector<std::string> RequestedPaths() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// A loopback port where nothing listens, for refused connections.
int UnusedPort();

} // namespace VltTest
