#!/usr/bin/env node
// The sandbox in the foreground: local chain, HTTPS front with faucet, oracle and bots.
// Ctrl-C or SIGTERM stops everything it started. See sandbox/README.md for the settings.
//   node sandbox/sandbox.mjs age BLOCKS [--dir DIR]   ages the running sandbox's chain by BLOCKS
//                                                      blocks (0.45 s each) without mining them
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { httpsRpc } from './lib/chain.mjs';
import { sandboxSettings, startSandbox } from './lib/sandbox.mjs';

const log = (m) => console.log(`[${new Date().toISOString().slice(11, 19)}] ${m}`);
const USAGE = 'usage: sandbox.mjs [--dir DIR] [--port-base N] [--oracle-delay S] [--bot-delay S] ' +
  '[--faucet-bnb N] [--scenario normal|ganador-rechaza] [--no-bots] [--like-public] [--no-logs] [--chaos SHARE] ' +
  '[--block-time S]\n       sandbox.mjs age BLOCKS [--dir DIR]';
let settings;
let positionals;
try {
  let values;
  ({ values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      dir: { type: 'string' }, 'port-base': { type: 'string' }, 'oracle-delay': { type: 'string' },
      'bot-delay': { type: 'string' }, 'faucet-bnb': { type: 'string' }, scenario: { type: 'string' },
      'no-bots': { type: 'boolean' }, 'like-public': { type: 'boolean' }, 'no-logs': { type: 'boolean' },
      chaos: { type: 'string' }, 'block-time': { type: 'string' },
    },
  }));
  settings = sandboxSettings(values);
  if (positionals.length && !(positionals[0] === 'age' && positionals.length === 2 && /^[1-9][0-9]*$/.test(positionals[1]))) {
    throw new Error(`unexpected ${positionals.join(' ')}`);
  }
} catch (e) {
  console.error(`sandbox: ${e.message}`);
  console.error(USAGE);
  process.exit(2);
}

if (positionals[0] === 'age') {
  // The running sandbox's front ages its chain (sandbox_age); the app's requests wait meanwhile.
  try {
    const d = JSON.parse(readFileSync(join(settings.dir, 'sandbox.json'), 'utf8'));
    const head = await httpsRpc(d.rpcUrl, d.caCertificate, 'sandbox_age', [Number(positionals[1])]);
    console.log(`chain aged by ${positionals[1]} blocks: head ${BigInt(head.number)}, ` +
      `time ${new Date(Number(BigInt(head.timestamp)) * 1000).toISOString()}`);
    process.exit(0);
  } catch (e) {
    console.error(`sandbox age: ${e.code === 'ENOENT' ? `no sandbox runs in ${settings.dir}` : e.message}`);
    process.exit(1);
  }
}

let sandbox = null;
let exiting = false;
async function shutdown(code) {
  if (exiting) return;
  exiting = true;
  await sandbox?.stop();
  log('sandbox stopped');
  process.exit(code);
}
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => shutdown(0));
process.on('exit', () => sandbox?.anvilChild.kill('SIGKILL'));

try {
  sandbox = await startSandbox(settings, log);
} catch (e) {
  console.error(`sandbox: could not start: ${e.message}`);
  await shutdown(1);
}
if (!exiting) {
  // A Ctrl-C in the terminal reaches anvil too; only an exit without a signal to us is a fault.
  sandbox.onAnvilExit((code, signal) => setTimeout(() => {
    if (exiting) return;
    log(`anvil stopped unexpectedly (${code ?? signal})`);
    shutdown(1);
  }, 500));
  log(`scenario ${settings.scenario}, oracle delay ${settings.oracleDelay} s, bots ${settings.bots ? `after ${settings.botDelay} s` : 'off'}, faucet ${settings.faucetBnb} BNB` +
    (settings.blockTime > 0 ? `, a block every ${settings.blockTime} s` : ', a block per transaction') +
    (settings.likePublic ? ', like a public endpoint (no eth_newFilter, eth_getLogs up to 1000 blocks)' : '') +
    (settings.noLogs ? ', like BNB Chain\'s own endpoints (no eth_getLogs, no log filters)' : '') +
    (settings.chaos ? `, ${Math.round(settings.chaos * 100)} % of requests answered with transient faults` : ''));
  log(`ready: ${sandbox.descriptor.rpcUrl}, descriptor ${sandbox.descriptorFile}`);
}
