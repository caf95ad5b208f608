#!/usr/bin/env node
// Deploys the game contract; see scripts/deploy-contract for the usage. The deployer's private
// key is read from standard input (never echoed, never printed).
//
// On a real chain it takes two runs. The first checks the coordinator's settings, deploys the
// game (created paused) and says which consumer to add to the subscription. The second
// (--resume GAME), once the consumer is added, asks the coordinator for a test draw, waits for
// its word, and only then resumes the game and offers its ownership to --owner. With
// --local-mock both happen in one run against a local anvil.
import { parseArgs } from 'node:util';
import { ethers } from 'ethers';
import { compileContracts } from './lib/contracts.mjs';
import { CHAIN_ID, CONFIRMATIONS, deployWithMock, vrfConfig } from './lib/chain.mjs';

const USAGE = 'usage: deploy-contract --rpc URL --chain-id 56|97 --owner CONTRACT\n' +
  '                       --vrf-coordinator ADDR --key-hash HEX --subscription-id N\n' +
  '                       [--operator ADDR] [--callback-gas N] [--confirmations N] [--link-payment]\n' +
  `       deploy-contract --rpc URL --chain-id ${CHAIN_ID} --owner CONTRACT --local-mock\n` +
  '                       [--operator ADDR] [--callback-gas N] [--confirmations N] [--link-payment]\n' +
  '       deploy-contract --rpc URL --chain-id 56|97 --owner CONTRACT --resume GAME [--wait-seconds N]\n' +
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
      resume: { type: 'string' }, 'wait-seconds': { type: 'string' },
    },
  }));
} catch (e) {
  fail(`${e.message}\n${USAGE}`, 2);
}
const mock = values['local-mock'];
const resuming = values.resume !== undefined;
// Real deployments go to BNB Smart Chain or its testnet; the local mock only to the sandbox's
// own chain id, which no real network uses.
const chainIds = mock ? [String(CHAIN_ID)] : ['56', '97'];
if (!values.rpc || !chainIds.includes(values['chain-id']) || !values.owner ||
    (!mock && !resuming && (!values['vrf-coordinator'] || !values['key-hash'] || values['subscription-id'] === undefined)) ||
    (mock && resuming)) {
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
const coordinatorArg = address('vrf-coordinator');
const operatorArg = address('operator');
const ownerArg = address('owner');
const resumeArg = address('resume');
const keyHash = values['key-hash'];
if (keyHash !== undefined && !ethers.isHexString(keyHash, 32)) fail('--key-hash: not 32 bytes of hex', 2);
const subId = wholeNumber('subscription-id', 0n);
const chainId = BigInt(values['chain-id']);
const confirmations = Number(wholeNumber('confirmations', BigInt(CONFIRMATIONS)));
const waitSeconds = Number(wholeNumber('wait-seconds', 600n));
// The contract's GAS_CALLBACK_MINIMO (1.3 times the callback's measured worst case); it refuses less.
const GAS_CALLBACK = 1_760_000n;
// A coordinator answers with at most 200 confirmations.
const MAX_CONFIRMATIONS = 200;

/// --local-mock puts a coordinator on which anyone picks every winner: only on a node of this
/// machine that says it is anvil.
function loopbackUrl(url) {
  let host;
  try {
    host = new URL(url).hostname.replace(/^\[|\]$/g, '');
  } catch {
    return false;
  }
  return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}
if (mock && !loopbackUrl(values.rpc)) fail(`--local-mock: ${values.rpc} is not a loopback address (127.0.0.0/8, ::1, localhost)`, 2);

async function readKey() {
  const chunks = [];
  for await (const c of process.stdin) chunks.push(c);
  const text = Buffer.concat(chunks).toString('utf8').trim();
  const key = text.startsWith('0x') ? text : `0x${text}`;
  if (!ethers.isHexString(key, 32)) fail('standard input: not a private key (32 bytes of hex)');
  return key;
}

// What the script reads of a coordinator (VRF v2.5).
const COORDINATOR_ABI = [
  'function s_config() view returns (uint16 minimumRequestConfirmations, uint32 maxGasLimit, bool reentrancyLock, uint32 stalenessSeconds, uint32 gasAfterPaymentCalculation, uint32 fulfillmentFlatFeeNativePPM, uint32 fulfillmentFlatFeeLinkDiscountPPM, uint8 nativePremiumPercentage, uint8 linkPremiumPercentage)',
  'function getSubscription(uint256 subId) view returns (uint96 balance, uint96 nativeBalance, uint64 reqCount, address owner, address[] consumers)',
];

const built = compileContracts();
const key = await readKey();
const provider = new ethers.JsonRpcProvider(values.rpc, undefined, { staticNetwork: false, cacheTimeout: -1, polling: true, pollingInterval: 200 });
const log = (m) => console.error(m);

/// The owner must be a contract (a multisig): a key that holds the owner's powers is what this
/// deployment avoids. An EOA delegated with EIP-7702 still has its key and is refused too.
async function checkOwner() {
  const code = (await provider.getCode(ownerArg)).toLowerCase();
  if (code === '0x') fail(`--owner ${ownerArg} has no code: the owner must be a contract (a multisig)`);
  if (code.startsWith('0xef0100')) fail(`--owner ${ownerArg} is an account delegated with EIP-7702, not a contract`);
}

/// The coordinator's own limits against ours: code present, the subscription there, its
/// maximum callback gas at least ours, its minimum confirmations at most ours, ours at most 200.
async function checkCoordinator(coordinator, config) {
  if ((await provider.getCode(coordinator)) === '0x') fail(`no code at the VRF coordinator ${coordinator}`);
  const c = new ethers.Contract(coordinator, COORDINATOR_ABI, provider);
  let cfg;
  try {
    cfg = await c.s_config();
  } catch (e) {
    fail(`the VRF coordinator ${coordinator} does not answer s_config(): ${e.shortMessage || e.message}`);
  }
  const gas = BigInt(config.gasCallback);
  const conf = Number(config.confirmaciones);
  if (BigInt(cfg.maxGasLimit) < gas) fail(`the coordinator allows ${cfg.maxGasLimit} callback gas, the game needs ${gas}`);
  if (conf < Number(cfg.minimumRequestConfirmations)) fail(`the coordinator needs at least ${cfg.minimumRequestConfirmations} confirmations, the game asks ${conf}`);
  if (conf > MAX_CONFIRMATIONS) fail(`${conf} confirmations: a coordinator takes at most ${MAX_CONFIRMATIONS}`);
  let sub;
  try {
    sub = await c.getSubscription(config.subId);
  } catch (e) {
    fail(`subscription ${config.subId} is not known to the coordinator ${coordinator}: ${e.shortMessage || e.message}`);
  }
  log(`coordinator ${coordinator}: at most ${cfg.maxGasLimit} callback gas, at least ${cfg.minimumRequestConfirmations} confirmations; ours ${gas} and ${conf}`);
  return sub.consumers.map((a) => a.toLowerCase());
}

async function checkCode(gameAddress) {
  const code = await provider.getCode(gameAddress);
  if (code.toLowerCase() !== built.Zumbelo.deployedBytecode.toLowerCase()) fail(`the code at ${gameAddress} is not the compiled game contract`);
  const game = new ethers.Contract(gameAddress, built.Zumbelo.abi, provider);
  if ((await game.precioNido(1)) !== ethers.parseEther('0.01')) fail('the deployed contract does not answer precioNido(1) = 0.01');
}

async function offerOwnership(game, deployer) {
  if (ownerArg === deployer.address) return;
  await (await game.transferOwnership(ownerArg)).wait();
  log(`ownership offered to ${ownerArg}: it takes effect when that address calls acceptOwnership()`);
}

/// The second run: the test draw through the coordinator, then the game resumes.
async function resume(deployer) {
  const gameAddress = resumeArg;
  await checkCode(gameAddress);
  const game = new ethers.Contract(gameAddress, built.Zumbelo.abi, deployer);
  if ((await game.owner()) !== deployer.address) fail(`the deployer does not own ${gameAddress}; its owner resumes it (probarSorteo, then reanudar)`);
  const coordinator = ethers.getAddress(await game.coordinadorVRF());
  const config = await game.configVRF();
  const consumers = await checkCoordinator(coordinator, config);
  if (!consumers.includes(gameAddress.toLowerCase())) {
    fail(`add consumer ${gameAddress.toLowerCase()} to subscription ${config.subId} of the VRF coordinator ${coordinator.toLowerCase()} first`);
  }
  if ((await game.coordinadorProbado()) !== coordinator) {
    const asked = await (await game.probarSorteo()).wait();
    const ev = asked.logs.map((l) => { try { return game.interface.parseLog(l); } catch { return null; } }).find((e) => e?.name === 'SorteoDePruebaSolicitado');
    log(`test draw ${ev.args.solicitudId} asked of ${coordinator}; waiting up to ${waitSeconds} s for its word`);
    const end = Date.now() + waitSeconds * 1000;
    while ((await game.coordinadorProbado()) !== coordinator) {
      if (Date.now() > end) fail(`no word for the test draw within ${waitSeconds} s: the game stays paused (check the subscription's funds and key hash, then run --resume again)`);
      await new Promise((r) => setTimeout(r, 1000));
    }
    log('the test draw came back');
  }
  if (await game.pausado()) {
    await (await game.reanudar()).wait();
    log('the game is resumed');
  }
  await offerOwnership(game, deployer);
  console.log(`ZUMBELO_CONTRACT_ADDRESS=${gameAddress.toLowerCase()}`);
  console.log(`resumed: the test draw through ${coordinator.toLowerCase()} came back`);
}

try {
  const got = BigInt(await provider.send('eth_chainId', []));
  if (got !== chainId) fail(`the endpoint serves chain ${got}, not ${chainId}`);
  if (mock) {
    const client = String(await provider.send('web3_clientVersion', []).catch(() => ''));
    if (!client.toLowerCase().startsWith('anvil')) fail(`--local-mock: the node is not anvil (${client || 'no web3_clientVersion'})`);
  }
  await checkOwner();
  const deployer = new ethers.Wallet(key, provider);
  if (resuming) {
    await resume(deployer);
  } else {
    const operator = operatorArg ?? deployer.address;
    let gameAddress;
    let coordinator = coordinatorArg;
    let subscription = subId;
    if (mock) {
      const d = await deployWithMock(deployer, { operator, log });
      gameAddress = ethers.getAddress(d.contractAddress);
      coordinator = ethers.getAddress(d.coordinatorAddress);
      subscription = d.subscriptionId;
      log(`local VRF coordinator mock ${coordinator}, subscription ${subscription} funded, the game added, its test draw answered`);
    } else {
      const factory = new ethers.ContractFactory(built.Zumbelo.abi, built.Zumbelo.bytecode, deployer);
      const config = vrfConfig({
        keyHash, subId, confirmaciones: confirmations,
        gasCallback: Number(wholeNumber('callback-gas', GAS_CALLBACK)), pagoNativo: !values['link-payment'],
      });
      await checkCoordinator(coordinator, config);
      const game = await factory.deploy(coordinator, operator, config);
      await game.waitForDeployment();
      gameAddress = await game.getAddress();
      log(`deployed in ${game.deploymentTransaction().hash}, paused until its test draw`);
    }
    await checkCode(gameAddress);
    const game = new ethers.Contract(gameAddress, built.Zumbelo.abi, deployer);
    console.log(`ZUMBELO_CONTRACT_ADDRESS=${gameAddress.toLowerCase()}`);
    if (mock) {
      await offerOwnership(game, deployer);
      console.log(`consumer ${gameAddress.toLowerCase()} already added to subscription ${subscription} of the local coordinator ${coordinator.toLowerCase()}`);
    } else {
      console.log(`add consumer ${gameAddress.toLowerCase()} to subscription ${subscription} of the VRF coordinator ${coordinator.toLowerCase()}, ` +
        `then run again with --resume ${gameAddress.toLowerCase()}`);
    }
  }
} catch (e) {
  fail(e.shortMessage || e.message);
} finally {
  provider.destroy();
}
