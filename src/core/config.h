#pragma once
// The application's built-in settings, and the sandbox profile that replaces them.
// Without the --sandbox flag only the mainnet settings exist.

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace zumbelo {

struct AppConfig {
    bool sandbox = false;
    // Game contract address, "0x" and 40 lower-case hex digits.
    QString contractAddress;
    // Earlier game contracts of this chain, newest first (likewise): the wallet's money left in
    // them (credit, unused paid hashes, entries in rounds that never ended) stays reachable
    // through their exits; nothing new is paid or entered there.
    QStringList previousContracts;
    // The VRF coordinator the game contract must name (likewise): nothing is paid or entered
    // while it names another. Empty (a sandbox descriptor without one): not checked.
    QString vrfCoordinator;
    // Chain id for new endpoints and for signing by default; the only one an added endpoint may
    // name.
    int chainId = 56;
    // The local sandbox's chain id (sandbox/lib/chain.mjs CHAIN_ID): no network uses it, so nothing
    // signed on the sandbox is valid on BNB Smart Chain. Its descriptor names it; its fees follow
    // chain 56's rules, so the sandbox shows the ceilings a player meets on mainnet.
    static constexpr int kSandboxChainId = 560056;
    static bool feesLikeBnbChain(quint64 id) { return id == 56 || id == quint64(kSandboxChainId); }
    // The built-in endpoints, in order, exactly as written (some with a trailing "/").
    QStringList defaultRpcUrls;
    // Keyring service name: one per profile, so the sandbox never touches a real wallet.
    QString keyringService;
    // Preferences (QSettings) file; empty means the platform's default location for the app.
    QString settingsFile;
    // Sandbox only: a CA certificate (PEM path) trusted for trustedRpcUrl's host and port alone.
    QString caCertificate;
    QString trustedRpcUrl;

    // The real network: built-in endpoints and the contract address of the build.
    static AppConfig mainnet();
    // The sandbox profile from its descriptor (JSON with rpcUrl, chainId, contractAddress,
    // caCertificate, and optionally coordinatorAddress and previousContracts, an array of
    // addresses). Fails with a readable text when the file is missing, larger than
    // kMaxSandboxDescriptorBytes or malformed, or when rpcUrl is not on this machine (its host
    // must be in 127.0.0.0/8, ::1 or localhost: the sandbox's own CA is trusted for it).
    static Result<AppConfig> fromSandboxDescriptor(const QString &path);
    static constexpr qint64 kMaxSandboxDescriptorBytes = 64 * 1024;

    // The profile in force; mainnet() until setCurrent() is called (by main, or a test).
    static const AppConfig &current();
    static void setCurrent(AppConfig config);
};

} // namespace zumbelo
