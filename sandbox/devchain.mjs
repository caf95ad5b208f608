#!/usr/bin/env node
// The test chain for CTest's devchain fixture.
//   node sandbox/devchain.mjs up --dir DIR [--port-base N] [--block-time S]
//        start, deploy, write DIR/chain.json; --block-time: a block every S seconds (0.45 on
//        BNB Smart Chain) instead of one per transaction
//   node sandbox/devchain.mjs down --dir DIR                 stop everything started by up
//   node sandbox/devchain.mjs age --dir DIR --blocks N       age the chain by N blocks (0.45 s
//        each) without mining them -> {"number","timestamp"} of the new head
// Helpers for tests on a running devchain (print one JSON line):
//   node sandbox/devchain.mjs fill --dir DIR --nido N --canasta C [--until K]
//        new players enter the basket until it holds K (default 10) -> {"entered":[addresses]}
//   node sandbox/devchain.mjs draw --dir DIR --nido N --canasta C [--winner NUMBER] [--refuse]
//        deliver the waiting draw -> {"winner","numero","blockNumber","transactionHash",...}
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { age, down, up } from './lib/devchain.mjs';
import { drawBasket, fillBasket } from './lib/drive.mjs';

const USAGE = 'usage: devchain.mjs up --dir DIR [--port-base N] [--block-time S]\n' +
  '       devchain.mjs down --dir DIR\n' +
  '       devchain.mjs age --dir DIR --blocks N\n' +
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
      'block-time': { type: 'string' }, blocks: { type: 'string' },
    },
  }));
} catch (e) {
  console.error(`${e.message}\n${USAGE}`);
  process.exit(2);
}
const command = positionals[0];
const needsBasket = ['fill', 'draw'].includes(command);
const blockTime = values['block-time'] === undefined ? null : Number(values['block-time']);
if (!values.dir || !['up', 'down', 'fill', 'draw', 'age'].includes(command) || positionals.length !== 1 ||
    (needsBasket && (!values.nido || !values.canasta)) ||
    (command === 'age' && !/^[1-9][0-9]*$/.test(values.blocks ?? '')) ||
    (blockTime !== null && !(blockTime > 0 && blockTime <= 60))) {
  console.error(USAGE);
  process.exit(2);
}
try {
  if (command === 'up') {
    const d = await up(values.dir, { portBase: Number(values['port-base']), blockTime });
    console.log(`devchain up: ${d.rpcUrl} (anvil ${d.anvilUrl}), contract ${d.contractAddress}`);
  } else if (command === 'down') {
    await down(values.dir);
    console.log('devchain down');
  } else if (command === 'age') {
    const head = await age(values.dir, Number(values.blocks));
    console.log(JSON.stringify({ number: head.number.toString(), timestamp: head.timestamp.toString() }));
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
