#include "TestHttpServer.h"

namespace VltTest {

struct TTestHttpServer::TImpl
{
};

TTestHttpServer::TTestHttpServer()
    : FImpl(std::make_unique<TImpl>())
{
}
TTestHttpServer::~TTestHttpServer() = default;
int TTestHttpServer::Port() const { return 0; }
std::string TTestHttpServer::BaseUrl() const { return {}; }
void TTestHttpServer::SetAnswer(const std::string&, THttpAnswer) {}
void TTestHttpServer::SetDefaultAnswer(THttpAnswer) {}
void TTestHttpServer::SetDelayMs(int) {}
void TTestHttpServer::SetKeepAlive(bool) {}
void TTestHttpServer::SetOnRequest(std::function<void(const std::string&)>) {}
int TTestHttpServer::Connections() const { return 0; }
int TTestHttpServer::Requests() const { return 0; }
std::vector<std::string> TTestHttpServer::RequestedPaths() const { return {}; }
int UnusedPort() { return 0; }

} // namespace VltTest
