// The whole sandbox in this process: anvil (a child), the HTTPS front with the faucet (and,
// when asked, like a public endpoint), the contracts, the oracle and the bots, and the
// descriptor the app reads.
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  BLOCK_TIME_S, CHAIN_ID, ageAnvil, deployContracts, freePort, makeCertificate, startAnvil, stopAnvil,
} from './chain.mjs';
import { PROJECT_ROOT } from './contracts.mjs';
import { startFront } from './front.mjs';
import { SCENARIOS, startOracle } from './oracle.mjs';

export const DEFAULT_DIR = join(PROJECT_ROOT, '.sandbox');

/// An on/off environment setting: 1, yes, true or on; 0, no, false, off or empty; unset is off.
function onOff(name, raw) {
  const v = String(raw ?? '').trim().toLowerCase();
  if (['1', 'yes', 'true', 'on'].includes(v)) return true;
  if (['0', 'no', 'false', 'off', ''].includes(v)) return false;
  throw new Error(`${name}: not 1 or 0: "${raw}"`);
}

/// Settings from flags, then environment, then defaults. Delays in seconds.
export function sandboxSettings(flags = {}, env = process.env) {
  const pick = (flag, name, fallback) => flags[flag] ?? env[name] ?? fallback;
  const number = (flag, name, fallback) => {
    const raw = pick(flag, name, fallback);
    const n = Number(raw);
    if (raw === '' || !Number.isFinite(n) || n < 0) throw new Error(`${flag}: not a number of 0 or more: "${raw}"`);
    return n;
  };
  const settings = {
    dir: resolve(pick('dir', 'ZUMBELO_SANDBOX_DIR', DEFAULT_DIR)),
    portBase: number('port-base', 'ZUMBELO_SANDBOX_PORT_BASE', 0),
    oracleDelay: number('oracle-delay', 'ZUMBELO_SANDBOX_ORACLE_DELAY', 20),
    botDelay: number('bot-delay', 'ZUMBELO_SANDBOX_BOT_DELAY', 5),
    faucetBnb: number('faucet-bnb', 'ZUMBELO_SANDBOX_FAUCET_BNB', 10),
    scenario: pick('scenario', 'ZUMBELO_SANDBOX_SCENARIO', 'normal'),
    bots: flags['no-bots'] ? false : !['0', 'no', 'false'].includes(String(env.ZUMBELO_SANDBOX_BOTS ?? '1').toLowerCase()),
    likePublic: flags['like-public'] ? true : onOff('ZUMBELO_SANDBOX_LIKE_PUBLIC', env.ZUMBELO_SANDBOX_LIKE_PUBLIC),
    // Like BNB Chain's own endpoints: eth_getLogs and every log filter refused.
    noLogs: flags['no-logs'] ? true : onOff('ZUMBELO_SANDBOX_NO_LOGS', env.ZUMBELO_SANDBOX_NO_LOGS),
    // Seconds between blocks (interval mining); 0 mines each transaction at once.
    blockTime: number('block-time', 'ZUMBELO_SANDBOX_BLOCK_TIME', BLOCK_TIME_S),
    // The share of the app's requests the front answers with a transient fault (429, 502, a
    // closed connection, -32005), at random from a fixed seed.
    chaos: number('chaos', 'ZUMBELO_SANDBOX_CHAOS', 0),
  };
  if (settings.chaos > 0.9) throw new Error(`chaos: a share from 0 to 0.9, not ${settings.chaos}`);
  if (!SCENARIOS.includes(settings.scenario)) {
    throw new Error(`scenario: "${settings.scenario}" is not one of ${SCENARIOS.join(', ')}`);
  }
  return settings;
}

function runningPid(pidFile) {
  try {
    const pid = Number(readFileSync(pidFile, 'utf8'));
    if (pid === process.pid) return null;
    const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return cmd.includes('sandbox') ? pid : null;
  } catch {
    return null;
  }
}

export async function startSandbox(settings, log = () => {}) {
  const { dir } = settings;
  mkdirSync(dir, { recursive: true });
  const pidFile = join(dir, 'sandbox.pid');
  const descriptorFile = join(dir, 'sandbox.json');
  const other = runningPid(pidFile);
  if (other) throw new Error(`a sandbox already runs in ${dir} (pid ${other})`);
  rmSync(descriptorFile, { force: true });
  writeFileSync(pidFile, `${process.pid}\n`);

  const parts = { anvil: null, front: null, oracle: null };
  let stopping = null;
  let aging = false;
  const exitWatchers = [];
  // anvil stopping by itself (not stopped here, not restarted to age the chain) is a fault.
  const watch = (child) => child.once('exit', (code, signal) => {
    if (!stopping && !aging) for (const w of exitWatchers) w(code, signal);
  });
  const stop = () => {
    stopping ??= (async () => {
      parts.oracle?.stop();
      rmSync(descriptorFile, { force: true });
      await parts.front?.close();
      if (parts.anvil) await stopAnvil(parts.anvil);
      if (runningPid(pidFile) === null) rmSync(pidFile, { force: true });
    })();
    return stopping;
  };
  // Ages the chain by `blocks` blocks (ageAnvil: anvil restarted from its state moved on, on the
  // same address); the oracle then reads logs from the new head on.
  const age = async (blocks) => {
    if (stopping) throw new Error('the sandbox is stopping');
    aging = true;
    try {
      parts.anvil = await ageAnvil(parts.anvil, blocks, join(dir, 'aged-state.json'));
      watch(parts.anvil.child);
    } finally {
      aging = false;
    }
    await parts.oracle.resync();
    log(`chain aged by ${blocks} blocks: head ${parts.anvil.number}, time ${new Date(Number(parts.anvil.timestamp) * 1000).toISOString()}`);
    return { number: parts.anvil.number, timestamp: parts.anvil.timestamp };
  };

  try {
    const anvilPort = await freePort(settings.portBase);
    const frontPort = await freePort(settings.portBase ? anvilPort + 1 : 0, [anvilPort]);
    // A block every blockTime seconds, as on BNB Smart Chain (anvil's interval mining cannot be
    // switched on later over RPC, so the deployment waits for blocks too: about 4 s).
    parts.anvil = await startAnvil({
      port: anvilPort, logFile: join(dir, 'anvil.log'), blockTime: settings.blockTime > 0 ? settings.blockTime : null,
    });
    watch(parts.anvil.child);
    log(`anvil on ${parts.anvil.url} (pid ${parts.anvil.pid})`);
    const { cert, key } = makeCertificate(dir);
    const deployed = await deployContracts(parts.anvil.url);
    log(`game contract ${deployed.contractAddress}, coordinator ${deployed.coordinatorAddress}`);
    const faucetWei = BigInt(Math.round(settings.faucetBnb * 1e6)) * 10n ** 12n;
    parts.front = await startFront({
      anvilUrl: parts.anvil.url, certFile: cert, keyFile: key, port: frontPort,
      faucet: faucetWei > 0n ? faucetWei : false, likePublic: settings.likePublic, noLogs: settings.noLogs,
      chaos: settings.chaos, age, log,
    });
    parts.oracle = await startOracle({
      anvilUrl: parts.anvil.url,
      contractAddress: deployed.contractAddress,
      coordinatorAddress: deployed.coordinatorAddress,
      oracleDelayMs: settings.oracleDelay * 1000,
      botDelayMs: settings.botDelay * 1000,
      scenario: settings.scenario,
      bots: settings.bots,
      log,
    });
    const descriptor = {
      rpcUrl: parts.front.url,
      chainId: CHAIN_ID,
      contractAddress: deployed.contractAddress,
      caCertificate: cert,
      anvilUrl: parts.anvil.url,
      coordinatorAddress: deployed.coordinatorAddress,
      scenario: settings.scenario,
    };
    const tmp = `${descriptorFile}.tmp`;
    writeFileSync(tmp, JSON.stringify(descriptor, null, 2) + '\n');
    renameSync(tmp, descriptorFile);
    return {
      descriptor, descriptorFile, bots: parts.oracle.bots, stop, age,
      get anvilChild() { return parts.anvil.child; },
      /// `fn(code, signal)` when anvil stops by itself.
      onAnvilExit(fn) { exitWatchers.push(fn); },
    };
  } catch (e) {
    await stop();
    throw e;
  }
}


