// Compiles the game contract and the VRF coordinator's mock with the pinned solc-js, offline.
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

// The VRF coordinator's local mock, and where imports of npm packages are found. The imports
// name versioned OpenZeppelin releases, which npm installs under aliased folders.
export const MOCK_SOURCE = '@chainlink/contracts/src/v0.8/vrf/mocks/VRFCoordinatorV2_5Mock.sol';
const NODE_MODULES = join(PROJECT_ROOT, 'node_modules');
const PACKAGE_ROOTS = {
  '@chainlink/contracts': join(NODE_MODULES, '@chainlink', 'contracts'),
  '@openzeppelin/contracts@4.9.6': join(NODE_MODULES, '@openzeppelin', 'contracts-4.9.6'),
};

function resolveImport(path) {
  for (const [name, root] of Object.entries(PACKAGE_ROOTS)) {
    if (path.startsWith(name + '/')) return join(root, path.slice(name.length + 1));
  }
  return join(CONTRACTS_DIR, path.replace(/^\.\//, ''));
}

function packageVersion(name) {
  try {
    return JSON.parse(readFileSync(join(PACKAGE_ROOTS[name], 'package.json'), 'utf8')).version;
  } catch {
    throw new Error(`${name} not installed in ${NODE_MODULES} (run npm ci)`);
  }
}

/// Returns { Zumbelo: {abi, bytecode}, VRFCoordinatorV2_5Mock: {abi, bytecode}, warnings }.
export function compileContracts() {
  if (cached) return cached;
  const sources = {};
  for (const name of readdirSync(CONTRACTS_DIR).filter((f) => f.endsWith('.sol')).sort()) {
    sources[name] = { content: readFileSync(join(CONTRACTS_DIR, name), 'utf8') };
  }
  sources[MOCK_SOURCE] = { content: readFileSync(resolveImport(MOCK_SOURCE), 'utf8') };
  const packages = Object.fromEntries(Object.keys(PACKAGE_ROOTS).map((name) => [name, packageVersion(name)]));
  const settings = {
    evmVersion: EVM_VERSION,
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object', 'evm.deployedBytecode.object'] } },
  };
  const key = createHash('sha256')
    .update(JSON.stringify({ SOLC_VERSION, packages, sources, settings }))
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
        return { contents: readFileSync(resolveImport(path), 'utf8') };
      } catch {
        return { error: `not found: ${path}` };
      }
    },
  }));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const pick = (file, name) => {
    const c = output.contracts[file][name];
    return { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object, deployedBytecode: '0x' + c.evm.deployedBytecode.object };
  };
  return {
    Zumbelo: pick('Zumbelo.sol', 'Zumbelo'),
    VRFCoordinatorV2_5Mock: pick(MOCK_SOURCE, 'VRFCoordinatorV2_5Mock'),
    warnings: (output.errors || []).filter((e) => e.severity !== 'error').map((e) => e.formattedMessage),
  };
}

/// The asset's text for an ABI: the compiler's array, one member per line block.
export function abiAssetText(abi) {
  return JSON.stringify(abi, null, 2) + '\n';
}

/// Compiles the test contracts of `dir` (each file's contract of the same name), cached like
/// the game's. Returns { Name: {abi, bytecode, deployedBytecode} }.
export function compileTestContracts(dir) {
  const sources = {};
  for (const name of readdirSync(dir).filter((f) => f.endsWith('.sol')).sort()) {
    sources[name] = { content: readFileSync(join(dir, name), 'utf8') };
  }
  const settings = {
    evmVersion: EVM_VERSION,
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object', 'evm.deployedBytecode.object'] } },
  };
  const key = createHash('sha256').update(JSON.stringify({ SOLC_VERSION, sources, settings })).digest('hex');
  const cacheFile = join(CACHE_DIR, `test-${key}.json`);
  try {
    return JSON.parse(readFileSync(cacheFile, 'utf8'));
  } catch {
    // not compiled yet
  }
  const solc = require('solc');
  const output = JSON.parse(solc.compile(JSON.stringify({ language: 'Solidity', sources, settings })));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const result = {};
  for (const file of Object.keys(sources)) {
    const name = file.replace(/\.sol$/, '');
    const c = output.contracts[file][name];
    result[name] = { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object, deployedBytecode: '0x' + c.evm.deployedBytecode.object };
  }
  try {
    mkdirSync(CACHE_DIR, { recursive: true });
    const tmp = `${cacheFile}.${process.pid}.tmp`;
    writeFileSync(tmp, JSON.stringify(result));
    renameSync(tmp, cacheFile);
  } catch {
    // a cache that cannot be written only costs time
  }
  return result;
}
