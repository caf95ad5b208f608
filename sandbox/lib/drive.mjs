// Moves a running chain on for tests: fill a basket with fresh players, deliver its draw.
import { randomBytes } from 'node:crypto';
import { ethers } from 'ethers';
import { DEPLOYER_INDEX, devWallet, provider, rpc } from './chain.mjs';
import { compileContracts } from './contracts.mjs';
import { REFUSING_CODE, fulfil } from './oracle.mjs';

const GAS = { type: 0, gasLimit: 600_000 };

function handles(descriptor) {
  const built = compileContracts();
  const p = provider(descriptor.anvilUrl);
  return {
    p,
    game: new ethers.Contract(descriptor.contractAddress, built.Zumbelo.abi, p),
    coordinator: new ethers.Contract(descriptor.coordinatorAddress, built.VRFCoordinatorV2_5Mock.abi, devWallet(DEPLOYER_INDEX, p)),
    call: (method, params) => rpc(descriptor.anvilUrl, method, params),
  };
}

/// Adds new players (fresh wallets, each with its own payment) to a basket until it holds
/// `until` players (10 by default). Returns the addresses that entered, in order.
export async function fillBasket(descriptor, nido, canasta, until = 10) {
  const { p, game, call } = handles(descriptor);
  try {
    const price = await game.precioNido(nido);
    const entered = [];
    for (;;) {
      const [cantidad, finalizada] = await game.estadoCanasta(nido, canasta);
      // A finished basket counts as empty: the first new player clears it.
      const count = finalizada ? 0n : cantidad;
      if (count >= BigInt(Math.min(until, 10))) break;
      const wallet = ethers.Wallet.createRandom().connect(p);
      await call('anvil_setBalance', [wallet.address, ethers.toQuantity(ethers.parseEther('1'))]);
      const userId = randomBytes(6).toString('hex') + randomBytes(4).toString('hex');
      const firma = await wallet.signMessage(ethers.getBytes(ethers.keccak256(ethers.toUtf8Bytes(userId))));
      const g = game.connect(wallet);
      const paid = await (await g.pagarEntrada(nido, ethers.hexlify(randomBytes(32)), 0, { ...GAS, value: price })).wait();
      const hash = paid.logs.map((l) => game.interface.parseLog(l)).find((e) => e?.name === 'HashGenerado').args.hashPago;
      await (await g.entrarCanasta(userId, firma, hash, nido, canasta, GAS)).wait();
      entered.push(wallet.address.toLowerCase());
    }
    return entered;
  } finally {
    p.destroy();
  }
}

/// Delivers the open draw of a full basket. `winner`: the player number to win (1 to 10),
/// random when absent. `refuse`: the winner's wallet refuses payments during the draw.
/// Returns { solicitudId, winner, numero, blockNumber, transactionHash }.
export async function drawBasket(descriptor, nido, canasta, { winner = null, refuse = false } = {}) {
  const { p, game, coordinator, call } = handles(descriptor);
  try {
    const [solicitudId] = await game.plazosCanasta(nido, canasta);
    if (solicitudId === 0n) throw new Error(`nest ${nido} basket ${canasta} has no draw waiting`);
    if (winner !== null && !(winner >= 1 && winner <= 10)) throw new Error('winner must be a player number from 1 to 10');
    const index = winner === null ? Number(ethers.toBigInt(randomBytes(32)) % 10n) : winner - 1;
    const palabra = (ethers.toBigInt(randomBytes(31)) * 10n) + BigInt(index);
    const winnerAddress = (await game.obtenerJugadores(nido, canasta))[index].toLowerCase();
    if (refuse) await call('anvil_setCode', [winnerAddress, REFUSING_CODE]);
    try {
      const receipt = await fulfil(coordinator, descriptor.contractAddress, solicitudId, palabra);
      return {
        solicitudId: solicitudId.toString(), winner: winnerAddress, numero: index + 1,
        blockNumber: receipt.blockNumber, transactionHash: receipt.hash,
      };
    } finally {
      if (refuse) await call('anvil_setCode', [winnerAddress, '0x']);
    }
  } finally {
    p.destroy();
  }
}
