#!/usr/bin/env node
// Deploys the game contract; see scripts/deploy-contract for the usage. The deployer's private
// key is read from standard input (never echoed, never printed).
import { parseArgs } from 'node:util';
import { ethers } from 'ethers';
import { compileContracts } from './lib/contracts.mjs';
import { CONFIRMATIONS, deployWithMock, vrfConfig } from './lib/chain.mjs';

const USAGE = 'usage: deploy-contract --rpc URL --chain-id 56|97 (--vrf-coordinator ADDR --key-hash HEX --subscription-id N | --local-mock)\n' +
  '                       [--operator ADDR] [--owner ADDR] [--callback-gas N] [--confirmations N] [--link-payment]\n' +
  '       the deployer\'s private key on standard input';

function fail(message, code = 1) {
  console.error(`deploy-contract: ${message}`);
  process.exit(code);
}

let values;
try {
  ({ values } = parseArgs({
    options: {
      rpc: { type: 'string' }, 'chain-id': { type: 'string' }, 'vrf-coordinator': { type: 'string' },
      'key-hash': { type: 'string' }, 'subscription-id': { type: 'string' }, operator: { type: 'string' },
      owner: { type: 'string' }, 'local-mock': { type: 'boolean', default: false },
      'callback-gas': { type: 'string' }, confirmations: { type: 'string' }, 'link-payment': { type: 'boolean', default: false },
    },
  }));
} catch (e) {
  fail(`${e.message}\n${USAGE}`, 2);
}
const mock = values['local-mock'];
if (!values.rpc || !['56', '97'].includes(values['chain-id']) ||
    (!mock && (!values['vrf-coordinator'] || !values['key-hash'] || values['subscription-id'] === undefined))) {
  fail(USAGE, 2);
}
const address = (name) => {
  const v = values[name];
  if (v === undefined) return null;
  if (!ethers.isAddress(v) || v === ethers.ZeroAddress) fail(`--${name}: not an address: ${v}`, 2);
  return ethers.getAddress(v);
};
const wholeNumber = (name, fallback) => {
  const v = values[name];
  if (v === undefined) return fallback;
  if (!/^[0-9]+$/.test(v)) fail(`--${name}: not a whole number: ${v}`, 2);
  return BigInt(v);
};
const coordinatorAddress = address('vrf-coordinator');
const operatorArg = address('operator');
const ownerArg = address('owner');
const keyHash = values['key-hash'];
if (keyHash !== undefined && !ethers.isHexString(keyHash, 32)) fail('--key-hash: not 32 bytes of hex', 2);
const subId = wholeNumber('subscription-id', 0n);
const chainId = BigInt(values['chain-id']);
// The contract's own minimum (1.3 times the callback's measured worst case); it refuses less.
const GAS_CALLBACK = 1_330_000n;

async function readKey() {
  const chunks = [];
  for await (const c of process.stdin) chunks.push(c);
  const text = Buffer.concat(chunks).toString('utf8').trim();
  const key = text.startsWith('0x') ? text : `0x${text}`;
  if (!ethers.isHexString(key, 32)) fail('standard input: not a private key (32 bytes of hex)');
  return key;
}

const built = compileContracts();
const key = await readKey();
const provider = new ethers.JsonRpcProvider(values.rpc, undefined, { staticNetwork: false, cacheTimeout: -1, polling: true, pollingInterval: 200 });
try {
  const got = BigInt(await provider.send('eth_chainId', []));
  if (got !== chainId) fail(`the endpoint serves chain ${got}, not ${chainId}`);
  const deployer = new ethers.Wallet(key, provider);
  const operator = operatorArg ?? deployer.address;
  const log = (m) => console.error(m);
  let gameAddress;
  let coordinator = coordinatorAddress;
  let subscription = subId;
  if (mock) {
    const d = await deployWithMock(deployer, { operator, log });
    gameAddress = ethers.getAddress(d.contractAddress);
    coordinator = ethers.getAddress(d.coordinatorAddress);
    subscription = d.subscriptionId;
    log(`local VRF coordinator mock ${coordinator}, subscription ${subscription} funded and the game added`);
  } else {
    const factory = new ethers.ContractFactory(built.Zumbelo.abi, built.Zumbelo.bytecode, deployer);
    const config = vrfConfig({
      keyHash, subId, confirmaciones: Number(wholeNumber('confirmations', BigInt(CONFIRMATIONS))),
      gasCallback: Number(wholeNumber('callback-gas', GAS_CALLBACK)), pagoNativo: !values['link-payment'],
    });
    const game = await factory.deploy(coordinator, operator, config);
    await game.waitForDeployment();
    gameAddress = await game.getAddress();
    log(`deployed in ${game.deploymentTransaction().hash}`);
  }
  // The code at the address must be exactly the compiled runtime code.
  const code = await provider.getCode(gameAddress);
  if (code.toLowerCase() !== built.Zumbelo.deployedBytecode.toLowerCase()) fail(`the code at ${gameAddress} is not the compiled game contract`);
  const game = new ethers.Contract(gameAddress, built.Zumbelo.abi, deployer);
  if ((await game.precioNido(1)) !== ethers.parseEther('0.01')) fail('the deployed contract does not answer precioNido(1) = 0.01');
  if (ownerArg && ownerArg !== deployer.address) {
    await (await game.transferOwnership(ownerArg)).wait();
    log(`ownership offered to ${ownerArg}: it takes effect when that address calls acceptOwnership()`);
  }
  console.log(`ZUMBELO_CONTRACT_ADDRESS=${gameAddress.toLowerCase()}`);
  if (mock) {
    console.log(`consumer ${gameAddress.toLowerCase()} already added to subscription ${subscription} of the local coordinator ${coordinator.toLowerCase()}`);
  } else {
    console.log(`add consumer ${gameAddress.toLowerCase()} to subscription ${subscription} of the VRF coordinator ${coordinator.toLowerCase()}`);
  }
} catch (e) {
  fail(e.shortMessage || e.message);
} finally {
  provider.destroy();
}
