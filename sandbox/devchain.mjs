#!/usr/bin/env node
// The test chain for CTest's devchain fixture.
//   node sandbox/devchain.mjs up --dir DIR [--port-base N]   start, deploy, write DIR/chain.json
//   node sandbox/devchain.mjs down --dir DIR                 stop everything started by up
// Helpers for tests on a running devchain (print one JSON line):
//   node sandbox/devchain.mjs fill --dir DIR --nido N --canasta C [--until K]
//        new players enter the basket until it holds K (default 10) -> {"entered":[addresses]}
//   node sandbox/devchain.mjs draw --dir DIR --nido N --canasta C [--winner NUMBER] [--refuse]
//        deliver the waiting draw -> {"winner","numero","blockNumber","transactionHash",...}
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { down, up } from './lib/devchain.mjs';
import { drawBasket, fillBasket } from './lib/drive.mjs';

const USAGE = 'usage: devchain.mjs up|down --dir DIR [--port-base N]\n' +
  '       devchain.mjs fill --dir DIR --nido N --canasta C [--until K]\n' +
  '       devchain.mjs draw --dir DIR --nido N --canasta C [--winner NUMBER] [--refuse]';

let values;
let positionals;
try {
  ({ values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      dir: { type: 'string' }, 'port-base': { type: 'string', default: '0' },
      nido: { type: 'string' }, canasta: { type: 'string' }, until: { type: 'string', default: '10' },
      winner: { type: 'string' }, refuse: { type: 'boolean', default: false },
    },
  }));
} catch (e) {
  console.error(`${e.message}\n${USAGE}`);
  process.exit(2);
}
const command = positionals[0];
const needsBasket = ['fill', 'draw'].includes(command);
if (!values.dir || !['up', 'down', 'fill', 'draw'].includes(command) || positionals.length !== 1 ||
    (needsBasket && (!values.nido || !values.canasta))) {
  console.error(USAGE);
  process.exit(2);
}
try {
  if (command === 'up') {
    const d = await up(values.dir, { portBase: Number(values['port-base']) });
    console.log(`devchain up: ${d.rpcUrl} (anvil ${d.anvilUrl}), contract ${d.contractAddress}`);
  } else if (command === 'down') {
    await down(values.dir);
    console.log('devchain down');
  } else {
    const descriptor = JSON.parse(readFileSync(join(values.dir, 'chain.json'), 'utf8'));
    const nido = Number(values.nido);
    const canasta = Number(values.canasta);
    const result = command === 'fill'
      ? { entered: await fillBasket(descriptor, nido, canasta, Number(values.until)) }
      : await drawBasket(descriptor, nido, canasta, {
        winner: values.winner === undefined ? null : Number(values.winner), refuse: values.refuse,
      });
    console.log(JSON.stringify(result));
  }
} catch (e) {
  console.error(`devchain ${command} failed: ${e.shortMessage || e.message}`);
  process.exit(1);
}
