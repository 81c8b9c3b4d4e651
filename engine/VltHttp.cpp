#include "VltHttp.h"

namespace Vlt {

struct THttpClient::TImpl
{
};

THttpClient::THttpClient()
    : FImpl(std::make_unique<TImpl>())
{
}

THttpClient::~THttpClient() = default;

void THttpClient::Get(const std::string& url, std::string&)
{
    throw EHttpError(url + ": not implemented", 0);
}

} // namespace Vlt
