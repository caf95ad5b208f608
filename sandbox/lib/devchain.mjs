// The test chain: anvil and its HTTPS front as detached processes, the contracts deployed,
// and DIR/chain.json describing it. No oracle, bots or faucet: tests drive the chain.
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  CHAIN_ID, CHAIN_ID_HEX, ageAnvil, deployContracts, freePort, httpsRpc, makeCertificate, startAnvil, waitFor,
} from './chain.mjs';

const FRONT_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', 'front.mjs');
const PIDS = [
  { file: 'front.pid', marker: 'front.mjs' },
  { file: 'anvil.pid', marker: 'anvil' },
];

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
  } catch {
    return '';
  }
}

/// Stops a process we started, after checking that the pid is still that process.
export async function stopPid(pid, marker, timeoutMs = 5000) {
  if (!pid || !alive(pid) || !commandLine(pid).includes(marker)) return;
  process.kill(pid, 'SIGTERM');
  const end = Date.now() + timeoutMs;
  while (alive(pid) && commandLine(pid) !== '' && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  if (alive(pid) && commandLine(pid).includes(marker)) {
    process.kill(pid, 'SIGKILL');
    while (alive(pid) && commandLine(pid) !== '') await new Promise((r) => setTimeout(r, 20));
  }
}

export async function down(dir) {
  dir = resolve(dir);
  for (const { file, marker } of PIDS) {
    const path = join(dir, file);
    if (!existsSync(path)) continue;
    await stopPid(Number(readFileSync(path, 'utf8').trim()), marker);
    rmSync(path, { force: true });
  }
  rmSync(join(dir, 'chain.json'), { force: true });
  rmSync(join(dir, 'anvil.json'), { force: true });
}

/// `blockTime` (seconds): interval mining, a block every blockTime seconds; null (the CTest
/// fixture's choice): each transaction mined at once, so the chain tests wait for no block.
export async function up(dir, { portBase = 0, blockTime = null } = {}) {
  dir = resolve(dir);
  mkdirSync(dir, { recursive: true });
  await down(dir);
  try {
    const anvilPort = await freePort(portBase);
    const frontPort = await freePort(portBase ? anvilPort + 1 : 0, [anvilPort]);
    const anvil = await startAnvil({ port: anvilPort, logFile: join(dir, 'anvil.log'), detached: true, blockTime });
    writeFileSync(join(dir, 'anvil.pid'), `${anvil.pid}\n`);
    writeFileSync(join(dir, 'anvil.json'), JSON.stringify({ port: anvilPort, blockTime }) + '\n');

    const { cert, key } = makeCertificate(dir);
    const deployed = await deployContracts(anvil.url);

    const log = openSync(join(dir, 'front.log'), 'a');
    const front = spawn(process.execPath, [
      FRONT_SCRIPT, '--anvil', anvil.url, '--cert', cert, '--key', key, '--port', String(frontPort),
    ], { stdio: ['ignore', log, log], detached: true });
    closeSync(log);
    writeFileSync(join(dir, 'front.pid'), `${front.pid}\n`);
    front.unref();
    const rpcUrl = `https://127.0.0.1:${frontPort}`;
    await waitFor(async () => (await httpsRpc(rpcUrl, cert, 'eth_chainId')) === CHAIN_ID_HEX, { what: 'the HTTPS front' });

    const descriptor = {
      rpcUrl,
      chainId: CHAIN_ID,
      contractAddress: deployed.contractAddress,
      caCertificate: cert,
      anvilUrl: anvil.url,
      coordinatorAddress: deployed.coordinatorAddress,
      oracleAddress: deployed.oracleAddress,
      operatorAddress: deployed.operatorAddress,
    };
    writeFileSync(join(dir, 'chain.json'), JSON.stringify(descriptor, null, 2) + '\n');
    return descriptor;
  } catch (e) {
    await down(dir);
    throw e;
  }
}

/// Ages the running devchain by `blocks` blocks (0.45 s each) without mining them: anvil is
/// restarted from its state moved on (chain.mjs ageAnvil), on the same address, so chain.json
/// stays true. The front keeps running; requests during the restart (well under a second) fail.
/// Returns { number, timestamp } of the new head.
export async function age(dir, blocks) {
  dir = resolve(dir);
  const { port, blockTime } = JSON.parse(readFileSync(join(dir, 'anvil.json'), 'utf8'));
  const pid = Number(readFileSync(join(dir, 'anvil.pid'), 'utf8').trim());
  const running = {
    url: `http://127.0.0.1:${port}`, port, chainId: CHAIN_ID, blockTime, logFile: join(dir, 'anvil.log'), detached: true,
  };
  const aged = await ageAnvil(running, blocks, join(dir, 'aged-state.json'), () => stopPid(pid, 'anvil'));
  writeFileSync(join(dir, 'anvil.pid'), `${aged.pid}\n`);
  return { number: aged.number, timestamp: aged.timestamp };
}
