#!/usr/bin/env node
// Compiles the contracts and writes the game contract's ABI to assets/contract_abi.json.
// Usage: node sandbox/compile.mjs [--check]   (--check: fail when the asset differs)
import { readFileSync, writeFileSync } from 'node:fs';
import { ABI_ASSET, abiAssetText, compileContracts } from './lib/contracts.mjs';

const built = compileContracts();
for (const w of built.warnings) console.error(w);
const text = abiAssetText(built.Zumbelo.abi);
if (process.argv.includes('--check')) {
  let current = '';
  try { current = readFileSync(ABI_ASSET, 'utf8'); } catch { /* missing counts as different */ }
  if (current !== text) {
    console.error(`${ABI_ASSET} differs from the compiled contract; run node sandbox/compile.mjs`);
    process.exit(1);
  }
} else {
  writeFileSync(ABI_ASSET, text);
  console.log(`wrote ${ABI_ASSET}`);
}
