// Shared by the node tests: a private anvil with the contracts, players, and process checks.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { ethers } from 'ethers';
import { join } from 'node:path';
import { compileContracts, compileTestContracts } from '../lib/contracts.mjs';
import { CHAIN_ID, deployContracts, devWallet, freePort, provider, rpc, startAnvil } from '../lib/chain.mjs';

export const PRICES = { 1: ethers.parseEther('0.01'), 2: ethers.parseEther('0.02'), 3: ethers.parseEther('0.03') };

/// A fresh anvil with the contracts deployed, private to one test file.
export async function startChain() {
  const port = await freePort();
  const anvil = await startAnvil({ port });
  const deployed = await deployContracts(anvil.url);
  const built = compileContracts();
  const p = provider(anvil.url);
  const oracle = new ethers.NonceManager(devWallet(0, p));
  return {
    url: anvil.url,
    provider: p,
    deployed,
    built,
    game: new ethers.Contract(deployed.contractAddress, built.Zumbelo.abi, p),
    coordinator: new ethers.Contract(deployed.coordinatorAddress, built.VRFCoordinatorV2_5Mock.abi, oracle),
    oracle,
    rpc: (method, params) => rpc(anvil.url, method, params),
    async stop() {
      p.destroy();
      anvil.child.kill('SIGTERM');
      await new Promise((r) => (anvil.child.exitCode !== null ? r() : anvil.child.once('exit', r)));
    },
  };
}

/// The signature the client makes of a user id: personal message of keccak256(userId).
export function signUserId(wallet, userId) {
  return wallet.signMessage(ethers.getBytes(ethers.keccak256(ethers.toUtf8Bytes(userId))));
}

export function newUserId() {
  return randomBytes(6).toString('hex') + Math.random().toString(36).slice(2, 10).padEnd(8, '0');
}

/// A new wallet holding `bnb` BNB, with its user id and signature.
export async function newPlayer(chain, bnb = '1') {
  const wallet = ethers.Wallet.createRandom().connect(chain.provider);
  await chain.rpc('anvil_setBalance', [wallet.address, ethers.toQuantity(ethers.parseEther(bnb))]);
  const userId = newUserId();
  return { wallet, address: wallet.address.toLowerCase(), userId, firma: await signUserId(wallet, userId) };
}

export function gameAs(chain, player) {
  return chain.game.connect(player.wallet);
}

/// Pays a nest's entry; returns the payment hash from HashGenerado.
export async function pay(chain, player, nido) {
  const g = gameAs(chain, player);
  const nonce = await g.obtenerNonce(player.address);
  const tx = await g.pagarEntrada(nido, ethers.hexlify(randomBytes(32)), nonce, { value: PRICES[nido], type: 0 });
  const receipt = await tx.wait();
  const ev = receipt.logs.map((l) => chain.game.interface.parseLog(l)).find((e) => e?.name === 'HashGenerado');
  return ev.args.hashPago;
}

export async function enter(chain, player, hash, nido, canasta) {
  const tx = await gameAs(chain, player).entrarCanasta(player.userId, player.firma, hash, nido, canasta, { type: 0, gasLimit: 450000 });
  return tx.wait();
}

/// Logs of one event in a receipt, decoded.
export function eventsIn(chain, receipt, name) {
  return receipt.logs
    .filter((l) => l.address.toLowerCase() === chain.deployed.contractAddress)
    .map((l) => ({ log: l, ev: chain.game.interface.parseLog(l) }))
    .filter((x) => x.ev?.name === name);
}

/// True while pid is a live process (a zombie counts as gone).
export function processAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/// Test contracts of test/contracts (Hostil, Deposito, CoordinadorPrueba), compiled once.
let testBuilt = null;
export function testContracts() {
  testBuilt ??= compileTestContracts(join(import.meta.dirname, 'contracts'));
  return testBuilt;
}

/// Deploys test contract `name` from development account 0; returns an ethers Contract.
export async function deployTest(chain, name, args = []) {
  const c = testContracts()[name];
  chain.oracle.reset?.(); // account 0 may have sent transactions of its own since
  const factory = new ethers.ContractFactory(c.abi, c.bytecode, chain.oracle);
  const deployed = await factory.deploy(...args, { type: 0 });
  await deployed.waitForDeployment();
  return deployed;
}

/// Delegates `player`'s account to the code at `target` (EIP-7702): the player signs the
/// authorization, development account 0 sends the type-4 transaction.
export async function delegate(chain, player, target) {
  const nonce = await chain.provider.getTransactionCount(player.wallet.address);
  const auth = await player.wallet.authorize({ address: target, nonce, chainId: BigInt(CHAIN_ID) });
  chain.oracle.reset?.();
  const tx = await chain.oracle.sendTransaction({ type: 4, to: await chain.oracle.getAddress(), authorizationList: [auth], gasLimit: 200_000 });
  const r = await tx.wait();
  const code = await chain.provider.getCode(player.wallet.address);
  if (code.toLowerCase() !== `0xef0100${target.slice(2).toLowerCase()}`) throw new Error(`delegation not set: ${code}`);
  return r;
}
