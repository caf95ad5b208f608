#pragma once
// The one place where the app decides whom a client trusts.

#include "core/config.h"
#include "rpc/client.h"

namespace zumbelo::rpc {

// `base` (time-out, clock, ...) with the trust of the profile in force applied: for the
// sandbox endpoint (same host and port as config.trustedRpcUrl, with config.caCertificate
// set) the sandbox's certificate authority alone, the system's left out; for every other URL
// the system's authorities. A sandbox certificate that cannot be read leaves that client
// trusting nothing, so it fails instead of falling back to the system's authorities. The CA
// settings of `base` are replaced.
ClientOptions clientOptionsFor(const QUrl &url, ClientOptions base = {},
                               const AppConfig &config = AppConfig::current());

// A client of `url` with clientOptionsFor(url, base).
RpcClient *makeAppClient(const QUrl &url, ClientOptions base = {}, QObject *parent = nullptr);

} // namespace zumbelo::rpc
