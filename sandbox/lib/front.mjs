// The loopback HTTPS endpoint in front of anvil. With the faucet on, every address that is
// asked for its balance for the first time is topped up to FAUCET_WEI before the request
// goes on to anvil, so a new wallet can play at once.
import { createServer } from 'node:https';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { rpc } from './chain.mjs';

export const FAUCET_WEI = 10n * 10n ** 18n;
const MAX_BODY = 4 * 1024 * 1024;

function addressesAskedFor(body) {
  let msg;
  try {
    msg = JSON.parse(body);
  } catch {
    return [];
  }
  const calls = Array.isArray(msg) ? msg : [msg];
  return calls
    .filter((c) => c && c.method === 'eth_getBalance' && Array.isArray(c.params))
    .map((c) => String(c.params[0] ?? '').toLowerCase())
    .filter((a) => /^0x[0-9a-f]{40}$/.test(a));
}

export function createFaucet(anvilUrl, amountWei = FAUCET_WEI, log = () => {}) {
  const seen = new Set();
  return async function fund(address) {
    if (seen.has(address)) return false;
    seen.add(address);
    try {
      if ((await rpc(anvilUrl, 'eth_getCode', [address, 'latest'])) !== '0x') return false;
      const balance = BigInt(await rpc(anvilUrl, 'eth_getBalance', [address, 'latest']));
      if (balance >= amountWei) return false;
      await rpc(anvilUrl, 'anvil_setBalance', [address, '0x' + amountWei.toString(16)]);
      log(`faucet: ${address} now holds ${amountWei / 10n ** 18n} BNB`);
      return true;
    } catch (e) {
      seen.delete(address);
      log(`faucet: could not fund ${address}: ${e.message}`);
      return false;
    }
  };
}

/// Starts the HTTPS front. Resolves with { server, url, port, close() }.
export function startFront({ anvilUrl, certFile, keyFile, port = 0, faucet = false, log = () => {} }) {
  const target = new URL(anvilUrl);
  const fund = faucet ? createFaucet(anvilUrl, typeof faucet === 'bigint' ? faucet : FAUCET_WEI, log) : null;

  const server = createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
    if (req.method !== 'POST') {
      res.writeHead(405, { 'content-type': 'text/plain', allow: 'POST' }).end('JSON-RPC: POST only\n');
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) req.destroy();
      else chunks.push(c);
    });
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      if (fund) {
        for (const a of addressesAskedFor(body.toString('utf8'))) await fund(a);
      }
      const up = request({
        host: target.hostname, port: target.port, path: '/', method: 'POST',
        headers: { 'content-type': 'application/json', 'content-length': body.length },
      }, (ur) => {
        res.writeHead(ur.statusCode, { 'content-type': ur.headers['content-type'] || 'application/json' });
        ur.pipe(res);
      });
      up.on('error', (e) => {
        if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
        res.end(`chain unreachable: ${e.message}\n`);
      });
      up.end(body);
    });
  });
  server.keepAliveTimeout = 30000;

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ host: '127.0.0.1', port }, () => {
      const p = server.address().port;
      resolve({
        server,
        port: p,
        url: `https://127.0.0.1:${p}`,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}
