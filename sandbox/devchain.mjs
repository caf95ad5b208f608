#!/usr/bin/env node
// The test chain for CTest's devchain fixture.
//   node sandbox/devchain.mjs up --dir DIR [--port-base N]   start, deploy, write DIR/chain.json
//   node sandbox/devchain.mjs down --dir DIR                 stop everything started by up
import { parseArgs } from 'node:util';
import { down, up } from './lib/devchain.mjs';

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { dir: { type: 'string' }, 'port-base': { type: 'string', default: '0' } },
});
const command = positionals[0];
if (!values.dir || !['up', 'down'].includes(command) || positionals.length !== 1) {
  console.error('usage: devchain.mjs up|down --dir DIR [--port-base N]');
  process.exit(2);
}
try {
  if (command === 'up') {
    const d = await up(values.dir, { portBase: Number(values['port-base']) });
    console.log(`devchain up: ${d.rpcUrl} (anvil ${d.anvilUrl}), contract ${d.contractAddress}`);
  } else {
    await down(values.dir);
    console.log('devchain down');
  }
} catch (e) {
  console.error(`devchain ${command} failed: ${e.message}`);
  process.exit(1);
}
