#!/usr/bin/env node
// The sandbox in the foreground: local chain, HTTPS front with faucet, oracle and bots.
// Ctrl-C or SIGTERM stops everything it started. See sandbox/README.md for the settings.
import { parseArgs } from 'node:util';
import { sandboxSettings, startSandbox } from './lib/sandbox.mjs';

const log = (m) => console.log(`[${new Date().toISOString().slice(11, 19)}] ${m}`);
let settings;
try {
  const { values } = parseArgs({
    options: {
      dir: { type: 'string' }, 'port-base': { type: 'string' }, 'oracle-delay': { type: 'string' },
      'bot-delay': { type: 'string' }, 'faucet-bnb': { type: 'string' }, scenario: { type: 'string' },
      'no-bots': { type: 'boolean' }, 'like-public': { type: 'boolean' }, chaos: { type: 'string' },
    },
  });
  settings = sandboxSettings(values);
} catch (e) {
  console.error(`sandbox: ${e.message}`);
  console.error('usage: sandbox.mjs [--dir DIR] [--port-base N] [--oracle-delay S] [--bot-delay S] ' +
    '[--faucet-bnb N] [--scenario normal|ganador-rechaza] [--no-bots] [--like-public] [--chaos SHARE]');
  process.exit(2);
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
  sandbox.anvilChild.once('exit', (code, signal) => setTimeout(() => {
    if (exiting) return;
    log(`anvil stopped unexpectedly (${code ?? signal})`);
    shutdown(1);
  }, 500));
  log(`scenario ${settings.scenario}, oracle delay ${settings.oracleDelay} s, bots ${settings.bots ? `after ${settings.botDelay} s` : 'off'}, faucet ${settings.faucetBnb} BNB` +
    (settings.likePublic ? ', like a public endpoint (no eth_newFilter, eth_getLogs up to 1000 blocks)' : '') +
    (settings.chaos ? `, ${Math.round(settings.chaos * 100)} % of requests answered with transient faults` : ''));
  log(`ready: ${sandbox.descriptor.rpcUrl}, descriptor ${sandbox.descriptorFile}`);
}
