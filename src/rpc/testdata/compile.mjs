#!/usr/bin/env node
// Compiles Emitter.sol with the pinned solc-js and writes emitter.json ({abi, bytecode}).
// Usage: node src/rpc/testdata/compile.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../../package.json'));
const solc = require('solc');

const input = {
  language: 'Solidity',
  sources: { 'Emitter.sol': { content: readFileSync(join(here, 'Emitter.sol'), 'utf8') } },
  settings: {
    evmVersion: 'paris',
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } },
  },
};
const out = JSON.parse(solc.compile(JSON.stringify(input)));
const errors = (out.errors ?? []).filter((e) => e.severity === 'error');
if (errors.length) {
  for (const e of errors) console.error(e.formattedMessage);
  process.exit(1);
}
const c = out.contracts['Emitter.sol'].Emitter;
writeFileSync(join(here, 'emitter.json'),
  JSON.stringify({ abi: c.abi, bytecode: '0x' + c.evm.bytecode.object }, null, 1) + '\n');
console.log('wrote emitter.json');
