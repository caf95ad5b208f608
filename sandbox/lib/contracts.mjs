// Compiles the game contract and its randomness coordinator with the pinned solc-js, offline.
import { createRequire } from 'node:module';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));

export const CONTRACTS_DIR = join(here, '..', 'contracts');
export const PROJECT_ROOT = join(here, '..', '..');
export const ABI_ASSET = join(PROJECT_ROOT, 'assets', 'contract_abi.json');
export const SOLC_VERSION = '0.8.30';
export const EVM_VERSION = 'cancun';
// Compiling takes seconds; the output is kept here, keyed by the sources and settings.
const CACHE_DIR = process.env.ZUMBELO_SOLC_CACHE || join(PROJECT_ROOT, '.sandbox', 'solc-cache');

let cached = null;

/// Returns { Zumbelo: {abi, bytecode}, CoordinadorVRF: {abi, bytecode} }.
export function compileContracts() {
  if (cached) return cached;
  const sources = {};
  for (const name of readdirSync(CONTRACTS_DIR).filter((f) => f.endsWith('.sol')).sort()) {
    sources[name] = { content: readFileSync(join(CONTRACTS_DIR, name), 'utf8') };
  }
  const settings = {
    evmVersion: EVM_VERSION,
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } },
  };
  const key = createHash('sha256')
    .update(JSON.stringify({ SOLC_VERSION, sources, settings }))
    .digest('hex');
  const cacheFile = join(CACHE_DIR, key + '.json');
  try {
    cached = JSON.parse(readFileSync(cacheFile, 'utf8'));
    return cached;
  } catch {
    // not compiled yet
  }
  cached = compile(sources, settings);
  try {
    mkdirSync(CACHE_DIR, { recursive: true });
    const tmp = `${cacheFile}.${process.pid}.tmp`;
    writeFileSync(tmp, JSON.stringify(cached));
    renameSync(tmp, cacheFile);
  } catch {
    // a cache that cannot be written only costs time
  }
  return cached;
}

function compile(sources, settings) {
  const solc = require('solc');
  const version = solc.version();
  if (!version.startsWith(SOLC_VERSION + '+')) {
    throw new Error(`solc ${SOLC_VERSION} expected, found ${version}`);
  }
  const input = { language: 'Solidity', sources, settings };
  const output = JSON.parse(solc.compile(JSON.stringify(input), {
    import: (path) => {
      try {
        return { contents: readFileSync(join(CONTRACTS_DIR, path.replace(/^\.\//, '')), 'utf8') };
      } catch {
        return { error: `not found: ${path}` };
      }
    },
  }));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const pick = (file, name) => {
    const c = output.contracts[file][name];
    return { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
  };
  return {
    Zumbelo: pick('Zumbelo.sol', 'Zumbelo'),
    CoordinadorVRF: pick('CoordinadorVRF.sol', 'CoordinadorVRF'),
    warnings: (output.errors || []).filter((e) => e.severity !== 'error').map((e) => e.formattedMessage),
  };
}

/// The asset's text for an ABI: the compiler's array, one member per line block.
export function abiAssetText(abi) {
  return JSON.stringify(abi, null, 2) + '\n';
}
