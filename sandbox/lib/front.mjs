// The loopback HTTPS endpoint in front of anvil. With the faucet on, every address that is
// asked for its balance for the first time is topped up to FAUCET_WEI before the request
// goes on to anvil, so a new wallet can play at once.
//
// Tests steer it at run time through JSON-RPC methods it answers itself (never forwarded):
// fault injection (sandbox_fault, sandbox_clearFaults), request counts (sandbox_stats,
// sandbox_resetStats), "like a public endpoint" mode (sandbox_likePublic), "no logs" mode
// (sandbox_noLogs) and, where the front's owner can restart the chain, aging it (sandbox_age). The rules are
// written out in sandbox/README.md; keep the two in step.
import { createServer } from 'node:https';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { ethers } from 'ethers';
import { rpc } from './chain.mjs';

export const FAUCET_WEI = 10n * 10n ** 18n;
const MAX_BODY = 4 * 1024 * 1024;

export const FAULT_KINDS = ['close', 'dropAnswer', 'delay', 'http429', 'http502', 'html', 'rpcError', 'nullResult', 'result'];
/// Kinds that decide the whole HTTP answer (of a whole batch) rather than one element's, in
/// place of the chain: nothing of such a request reaches it.
const WHOLE_REQUEST_KINDS = new Set(['close', 'http429', 'http502', 'html']);
const FAULT_KEYS = {
  close: [], dropAnswer: [], delay: ['ms'], http429: [], http502: [], html: [], rpcError: ['code', 'message', 'data'], nullResult: [], result: ['value'],
};
export const MAX_DELAY_MS = 10 * 60 * 1000;
/// Like a public endpoint: the widest eth_getLogs block range answered (both ends counted).
export const LOGS_RANGE_LIMIT = 1000n;
const NO_NEW_FILTER = 'the method eth_newFilter does not exist/is not available';
/// Like BNB Chain's own endpoints: no logs at all, neither read nor followed by a filter.
export const NO_LOGS_METHODS = ['eth_getLogs', 'eth_newFilter', 'eth_newBlockFilter', 'eth_getFilterChanges',
  'eth_getFilterLogs', 'eth_uninstallFilter'];
const notAvailable = (method) => ({ code: -32601, message: `the method ${method} does not exist/is not available` });
const HTML_PAGE = '<!DOCTYPE html>\n<html><head><title>Just a moment...</title></head>\n' +
  '<body><h1>Checking your browser before accessing the endpoint</h1></body></html>\n';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

class BadParams extends Error {}

/// Checks the params of sandbox_fault. Returns the fault, or throws BadParams with the reason.
export function parseFault(params) {
  if (!Array.isArray(params) || params.length !== 1 || !isObject(params[0])) {
    throw new BadParams('params must be [{"method": M, "kind": K, ...}]');
  }
  const f = params[0];
  if (typeof f.method !== 'string' || f.method === '') throw new BadParams('"method" must be a method name or "*"');
  if (f.method.startsWith('sandbox_')) throw new BadParams('the front\'s own sandbox_* methods take no faults');
  if (!FAULT_KINDS.includes(f.kind)) throw new BadParams(`"kind" must be one of ${FAULT_KINDS.join(', ')}`);
  const allowed = ['method', 'kind', 'times', 'blockTag', ...FAULT_KEYS[f.kind]];
  const extra = Object.keys(f).filter((k) => !allowed.includes(k));
  if (extra.length) throw new BadParams(`unknown field(s) for kind ${f.kind}: ${extra.join(', ')}`);
  if (f.times !== undefined && !(Number.isSafeInteger(f.times) && f.times >= 1)) {
    throw new BadParams('"times" must be a whole number of 1 or more');
  }
  if (f.blockTag !== undefined && typeof f.blockTag !== 'string') throw new BadParams('"blockTag" must be a string');
  // blockTag: only calls whose second parameter is that tag ("pending", "latest", ...).
  const fault = { method: f.method, kind: f.kind, left: f.times ?? Infinity, blockTag: f.blockTag };
  if (f.kind === 'delay') {
    if (!(Number.isFinite(f.ms) && f.ms >= 0 && f.ms <= MAX_DELAY_MS)) {
      throw new BadParams(`"ms" must be a number from 0 to ${MAX_DELAY_MS}`);
    }
    fault.ms = f.ms;
  } else if (f.kind === 'rpcError') {
    if (!Number.isSafeInteger(f.code)) throw new BadParams('"code" must be a whole number');
    if (typeof f.message !== 'string') throw new BadParams('"message" must be a string');
    fault.error = { code: f.code, message: f.message, ...(f.data === undefined ? {} : { data: f.data }) };
  } else if (f.kind === 'result') {
    if (!('value' in f)) throw new BadParams('"value" is missing');
    fault.value = f.value;
  }
  return fault;
}

/// A block tag or number of an eth_getLogs filter as a number, 'head', or null when it is not
/// one we can read (the chain then answers it as it would anyway).
function blockOf(tag) {
  if (tag === undefined || tag === null || ['latest', 'pending', 'safe', 'finalized'].includes(tag)) return 'head';
  if (tag === 'earliest') return 0n;
  if (typeof tag === 'string' && /^0x[0-9a-fA-F]+$/.test(tag)) return BigInt(tag);
  if (Number.isSafeInteger(tag) && tag >= 0) return BigInt(tag);
  return null;
}

/// The transient faults of chaos mode, one picked at random for a request it hits.
export const CHAOS_FAULTS = [
  { kind: 'http429' },
  { kind: 'http502' },
  { kind: 'close' },
  { kind: 'rpcError', error: { code: -32005, message: 'limit exceeded' } },
];

/// A small seeded generator (mulberry32): the same seed gives the same faults.
function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function checkChaos(share, seed) {
  if (!(typeof share === 'number' && share >= 0 && share <= 0.9)) throw new BadParams('the share must be a number from 0 to 0.9');
  if (seed !== undefined && !Number.isSafeInteger(seed)) throw new BadParams('the seed must be a whole number');
}

/// The run-time state of one front: faults, counts, mode; and the answers of its own methods.
/// `chaos` (a share from 0 to 0.9): that share of the requests is answered at random with a
/// transient fault of CHAOS_FAULTS instead of the chain's answer.
export function createFrontState({ log = () => {}, likePublic = false, noLogs = false, chaos = 0, chaosSeed = 1 } = {}) {
  checkChaos(chaos, chaosSeed);
  const state = {
    faults: [], // oldest first; the newest matching one wins
    counts: new Map(),
    likePublic,
    noLogs,
    chaos,
    random: seededRandom(chaosSeed),
    chaosFaults: 0,

    /// In chaos mode: the fault for this request, or null.
    takeChaos() {
      if (!(state.chaos > 0) || state.random() >= state.chaos) return null;
      state.chaosFaults += 1;
      return CHAOS_FAULTS[Math.floor(state.random() * CHAOS_FAULTS.length)];
    },

    count(method) {
      state.counts.set(method, (state.counts.get(method) ?? 0) + 1);
    },

    /// The fault for one request of `method` (with `params`), used up by one (times) when it
    /// has a limit.
    takeFault(method, params) {
      for (let i = state.faults.length - 1; i >= 0; --i) {
        const f = state.faults[i];
        if (f.method !== method && f.method !== '*') continue;
        if (f.blockTag !== undefined && !(Array.isArray(params) && params[1] === f.blockTag)) continue;
        if (--f.left <= 0) state.faults.splice(i, 1);
        return f;
      }
      return null;
    },

    /// The result of a sandbox_* method, or throws { code, message }.
    control(method, params) {
      switch (method) {
        case 'sandbox_fault': {
          let fault;
          try {
            fault = parseFault(params);
          } catch (e) {
            throw { code: -32602, message: `sandbox_fault: ${e.message}` };
          }
          state.faults.push(fault);
          log(`front: fault ${fault.kind} on ${fault.method}${Number.isFinite(fault.left) ? ` for ${fault.left} request(s)` : ''}`);
          return true;
        }
        case 'sandbox_clearFaults':
          state.faults = [];
          state.likePublic = false;
          state.noLogs = false;
          state.chaos = 0;
          log('front: faults cleared, like-public, no-logs and chaos modes off');
          return true;
        case 'sandbox_chaos': {
          const [share, seed] = Array.isArray(params) ? params : [];
          try {
            if (!Array.isArray(params) || params.length < 1 || params.length > 2) throw new BadParams('params must be [share] or [share, seed]');
            checkChaos(share, seed);
          } catch (e) {
            throw { code: -32602, message: `sandbox_chaos: ${e.message}` };
          }
          state.chaos = share;
          if (seed !== undefined) state.random = seededRandom(seed);
          log(`front: chaos mode at ${share}`);
          return true;
        }
        case 'sandbox_stats':
          return Object.fromEntries([
            ...[...state.counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)),
            ...(state.chaosFaults ? [['sandbox_chaosFaults', state.chaosFaults]] : []),
          ]);
        case 'sandbox_resetStats':
          state.counts.clear();
          state.chaosFaults = 0;
          return true;
        case 'sandbox_likePublic':
          if (!Array.isArray(params) || params.length !== 1 || typeof params[0] !== 'boolean') {
            throw { code: -32602, message: 'sandbox_likePublic: params must be [true] or [false]' };
          }
          state.likePublic = params[0];
          log(`front: like-public mode ${state.likePublic ? 'on' : 'off'}`);
          return true;
        case 'sandbox_noLogs':
          if (!Array.isArray(params) || params.length !== 1 || typeof params[0] !== 'boolean') {
            throw { code: -32602, message: 'sandbox_noLogs: params must be [true] or [false]' };
          }
          state.noLogs = params[0];
          log(`front: no-logs mode ${state.noLogs ? 'on' : 'off'}`);
          return true;
        default:
          throw { code: -32601, message: `the method ${method} does not exist/is not available` };
      }
    },
  };
  return state;
}

/// In like-public mode: the refusal a public endpoint would give this call, or null.
async function publicRefusal(call, headBlock) {
  if (call.method === 'eth_newFilter') return { code: -32601, message: NO_NEW_FILTER };
  if (call.method !== 'eth_getLogs') return null;
  const filter = Array.isArray(call.params) ? call.params[0] : undefined;
  if (!isObject(filter) || filter.blockHash !== undefined) return null;
  let from = blockOf(filter.fromBlock);
  let to = blockOf(filter.toBlock);
  if (from === null || to === null) return null;
  if (from === 'head' || to === 'head') {
    let head;
    try {
      head = await headBlock();
    } catch {
      return null; // the chain is not answering: let the forwarded request show it
    }
    if (from === 'head') from = head;
    if (to === 'head') to = head;
  }
  return to - from + 1n > LOGS_RANGE_LIMIT ? { code: -32005, message: 'limit exceeded' } : null;
}

function addressesAskedFor(calls) {
  return calls
    .filter((c) => isObject(c) && c.method === 'eth_getBalance' && Array.isArray(c.params))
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

/// POSTs `body` to anvil; resolves with { status, contentType, body } (body a Buffer).
function postToChain(target, body) {
  return new Promise((resolve, reject) => {
    const up = request({
      host: target.hostname, port: target.port, path: '/', method: 'POST',
      headers: { 'content-type': 'application/json', 'content-length': body.length },
    }, (ur) => {
      const chunks = [];
      ur.on('data', (c) => chunks.push(c));
      ur.on('end', () => resolve({
        status: ur.statusCode, contentType: ur.headers['content-type'] || 'application/json', body: Buffer.concat(chunks),
      }));
      ur.on('error', reject);
    });
    up.on('error', reject);
    up.end(body);
  });
}

/// Answers of the chain to a forwarded sub-batch, one per call (matched by position, else id).
function splitAnswers(answer, calls) {
  let parsed;
  try {
    parsed = JSON.parse(answer.body.toString('utf8'));
  } catch {
    parsed = undefined;
  }
  const idOf = (c) => (isObject(c) ? c.id ?? null : null);
  const unreadable = (c) => ({ jsonrpc: '2.0', id: idOf(c), error: { code: -32603, message: 'unreadable answer from the chain' } });
  if (Array.isArray(parsed)) {
    if (parsed.length === calls.length) return parsed;
    const byId = new Map(parsed.filter(isObject).map((a) => [JSON.stringify(a.id), a]));
    return calls.map((c) => byId.get(JSON.stringify(idOf(c))) ?? unreadable(c));
  }
  if (isObject(parsed)) return calls.map((c) => ({ ...parsed, id: idOf(c) }));
  return calls.map(unreadable);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/// Starts the HTTPS front. Resolves with { server, url, port, state, close() }.
/// `likePublic` starts it in like-public mode, `noLogs` in no-logs mode. `age(blocks)`, when
/// given, answers sandbox_age: it ages the chain (restarting anvil on the same address) and
/// resolves with the new head { number, timestamp }; the front holds every other request
/// until it is done.
export function startFront({ anvilUrl, certFile, keyFile, port = 0, faucet = false, likePublic = false, noLogs = false,
  chaos = 0, chaosSeed = 1, age = null, log = () => {} }) {
  const target = new URL(anvilUrl);
  const fund = faucet ? createFaucet(anvilUrl, typeof faucet === 'bigint' ? faucet : FAUCET_WEI, log) : null;
  const state = createFrontState({ log, likePublic, noLogs, chaos, chaosSeed });
  let aging = null;

  /// sandbox_age [blocks]: the result, or throws { code, message }.
  async function ageChain(params) {
    if (!age) throw notAvailable('sandbox_age');
    const blocks = Array.isArray(params) && params.length === 1 ? params[0] : undefined;
    if (!(Number.isSafeInteger(blocks) && blocks >= 1)) throw { code: -32602, message: 'sandbox_age: params must be [blocks], a whole number of 1 or more' };
    if (aging) throw { code: -32602, message: 'sandbox_age: the chain is being aged already' };
    aging = age(blocks);
    try {
      const { number, timestamp } = await aging;
      log(`front: chain aged by ${blocks} blocks, head ${number}`);
      return { number: ethers.toQuantity(number), timestamp: ethers.toQuantity(timestamp) };
    } catch (e) {
      throw { code: -32603, message: `sandbox_age: ${e.message}` };
    } finally {
      aging = null;
    }
  }

  async function answer(req, res, body) {
    const send = (status, contentType, payload) => {
      if (res.destroyed || res.writableEnded) return;
      res.writeHead(status, { 'content-type': contentType }).end(payload);
    };
    let msg;
    try {
      msg = JSON.parse(body.toString('utf8'));
    } catch {
      msg = undefined;
    }
    const batch = Array.isArray(msg);
    // Not JSON-RPC we can take apart (bad JSON, an empty batch, a bare value): the chain answers it.
    const calls = (batch ? msg.length > 0 : isObject(msg)) ? (batch ? msg : [msg]) : [undefined];

    const answers = new Array(calls.length).fill(undefined);
    const forwarded = [];
    let delayMs = 0;
    let whole = null;
    let drop = null; // a dropAnswer fault: the request goes on, its answer is thrown away
    let head = null;
    const headBlock = async () => (head ??= BigInt(await rpc(anvilUrl, 'eth_blockNumber')));
    const reply = (call, part) => ({ jsonrpc: '2.0', id: call.id ?? null, ...part });

    for (let i = 0; i < calls.length; ++i) {
      const call = calls[i];
      const method = isObject(call) && typeof call.method === 'string' ? call.method : null;
      if (method?.startsWith('sandbox_')) {
        try {
          answers[i] = reply(call, { result: method === 'sandbox_age' ? await ageChain(call.params) : state.control(method, call.params) });
        } catch (e) {
          answers[i] = reply(call, { error: { code: e.code, message: e.message } });
        }
        continue;
      }
      if (method !== null) {
        state.count(method);
        const fault = state.takeFault(method, call.params) ?? state.takeChaos();
        if (fault?.kind === 'delay') {
          delayMs = Math.max(delayMs, fault.ms);
        } else if (fault?.kind === 'dropAnswer') {
          drop ??= { method };
        } else if (fault && WHOLE_REQUEST_KINDS.has(fault.kind)) {
          whole ??= fault;
          continue;
        } else if (fault?.kind === 'rpcError') {
          answers[i] = reply(call, { error: fault.error });
          continue;
        } else if (fault?.kind === 'nullResult') {
          answers[i] = reply(call, { result: null });
          continue;
        } else if (fault?.kind === 'result') {
          answers[i] = reply(call, { result: fault.value });
          continue;
        }
        if (state.noLogs && NO_LOGS_METHODS.includes(method)) {
          answers[i] = reply(call, { error: notAvailable(method) });
          continue;
        }
        if (state.likePublic) {
          const refusal = await publicRefusal(call, headBlock);
          if (refusal) {
            answers[i] = reply(call, { error: refusal });
            continue;
          }
        }
      }
      forwarded.push(i);
    }

    if (whole) {
      if (delayMs) await sleep(delayMs);
      if (whole.kind === 'close') req.socket.destroy();
      else if (whole.kind === 'http429') send(429, 'text/plain; charset=utf-8', 'Too Many Requests: rate limit exceeded, slow down\n');
      else if (whole.kind === 'http502') send(502, 'text/html; charset=utf-8', '<html><body><h1>502 Bad Gateway</h1></body></html>\n');
      else send(200, 'text/html; charset=utf-8', HTML_PAGE);
      return;
    }

    // The chain has answered (or could not be reached): the client gets no answer at all.
    const dropAnswer = async () => {
      if (delayMs) await sleep(delayMs);
      log(`front: the answer to ${drop.method} dropped (connection closed after the chain answered)`);
      req.socket.destroy();
    };

    let chain = null;
    // While the chain is being aged (anvil restarting), requests wait for it.
    if (forwarded.length && aging) await aging.catch(() => {});
    if (forwarded.length) {
      const toChain = forwarded.map((i) => calls[i]);
      if (fund) {
        for (const a of addressesAskedFor(toChain)) await fund(a);
      }
      const all = forwarded.length === calls.length;
      try {
        chain = await postToChain(target, all ? body : Buffer.from(JSON.stringify(toChain)));
      } catch (e) {
        if (drop) return dropAnswer();
        if (delayMs) await sleep(delayMs);
        send(502, 'text/plain', `chain unreachable: ${e.message}\n`);
        return;
      }
      if (drop) return dropAnswer();
      if (all) {
        // Nothing answered here: the chain's answer goes back as it came.
        if (delayMs) await sleep(delayMs);
        send(chain.status, chain.contentType, chain.body);
        return;
      }
      splitAnswers(chain, toChain).forEach((a, k) => { answers[forwarded[k]] = a; });
    }
    if (drop) return dropAnswer();
    if (delayMs) await sleep(delayMs);
    send(200, 'application/json', JSON.stringify(batch ? answers : answers[0]));
  }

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
    req.on('end', () => {
      answer(req, res, Buffer.concat(chunks)).catch((e) => {
        log(`front: ${e.message}`);
        if (!res.headersSent && !res.destroyed) res.writeHead(500, { 'content-type': 'text/plain' }).end(`front error: ${e.message}\n`);
      });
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
        state,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}
