// Cross-checks the chain encoding library against ethers v6 through zumbelo-tool, whose path
// comes in ZUMBELO_TOOL.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Interface, Transaction, Wallet, concat, getBytes, hexlify, keccak256, randomBytes, toUtf8Bytes, zeroPadValue,
} from 'ethers';

const tool = process.env.ZUMBELO_TOOL;
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const gameAbiPath = join(root, 'assets', 'contract_abi.json');
const game = new Interface(JSON.parse(readFileSync(gameAbiPath, 'utf8')));

function run(args, input = '') {
  const r = spawnSync(tool, args, { input, encoding: 'utf8' });
  assert.equal(r.status, 0, `zumbelo-tool ${args.join(' ')} failed: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// ethers values in the tool's JSON form: decimal texts, lower-case hex, nested lists.
function normalize(param, value) {
  switch (param.baseType) {
    case 'array': return Array.from(value, (v) => normalize(param.arrayChildren, v));
    case 'tuple': return param.components.map((c, i) => normalize(c, value[i]));
    case 'address': return value.toLowerCase();
    case 'bool': case 'string': return value;
    default:
      if (/^u?int/.test(param.baseType)) return value.toString();
      return hexlify(value);  // bytes, bytesN
  }
}

const anvilKey = '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80';

test('the tool is given', () => {
  assert.ok(tool, 'ZUMBELO_TOOL must name the zumbelo-tool executable');
});

test('legacy transactions: ethers reads ours and signs the same bytes', async () => {
  const wallet = new Wallet(anvilKey);
  const cases = [
    { chainId: 56n, nonce: 0n, gasPrice: 1000000000n, gasLimit: 21000n, to: '0x5fbdb2315678afecb367f032d93f642f64180aa3', value: 10n ** 16n, data: '0x' },
    { chainId: 56n, nonce: 7n, gasPrice: 3000000000n, gasLimit: 450000n, to: '0x5fbdb2315678afecb367f032d93f642f64180aa3', value: 0n,
      data: game.encodeFunctionData('entrarCanasta', ['a1b2c3d4e5f6zx9y8w7v', hexlify(randomBytes(65)), hexlify(randomBytes(32)), 2n, 7n]) },
    { chainId: 97n, nonce: 2n ** 40n, gasPrice: 2n ** 100n, gasLimit: 30000000n, to: hexlify(randomBytes(20)), value: 2n ** 200n, data: hexlify(randomBytes(300)) },
    { chainId: 1n, nonce: 1n, gasPrice: 1n, gasLimit: 53000n, to: null, value: 0n, data: hexlify(randomBytes(60)) },
    { chainId: 4294967295n * 2n, nonce: 127n, gasPrice: 128n, gasLimit: 255n, to: hexlify(randomBytes(20)), value: 256n, data: '0x00' },
  ];
  for (const c of cases) {
    const args = ['sign-legacy-tx', '--chain-id', c.chainId.toString(), '--nonce', c.nonce.toString(),
      '--gas-price', c.gasPrice.toString(), '--gas', c.gasLimit.toString(), '--value', c.value.toString(), '--data', c.data];
    if (c.to) args.push('--to', c.to);
    const { rawTransaction, transactionHash } = run(args, anvilKey);

    const tx = Transaction.from(rawTransaction);
    assert.equal(tx.type, 0);
    assert.equal(tx.chainId, c.chainId);
    assert.equal(tx.from, wallet.address);
    assert.equal(tx.nonce, Number(c.nonce));
    assert.equal(tx.gasPrice, c.gasPrice);
    assert.equal(tx.gasLimit, c.gasLimit);
    assert.equal(tx.to?.toLowerCase() ?? null, c.to?.toLowerCase() ?? null);
    assert.equal(tx.value, c.value);
    assert.equal(tx.data, c.data);
    assert.equal(tx.hash, transactionHash);

    const theirs = await wallet.signTransaction({ type: 0, chainId: c.chainId, nonce: Number(c.nonce), gasPrice: c.gasPrice,
      gasLimit: c.gasLimit, to: c.to, value: c.value, data: c.data });
    assert.equal(rawTransaction, theirs);
  }
});

test('the game calls encode as ethers encodes them', () => {
  const address = hexlify(randomBytes(20));
  const calls = [
    ['entrarCanasta', ['a1b2c3d4e5f6zx9y8w7v', hexlify(randomBytes(65)), hexlify(randomBytes(32)), '2', '7']],
    ['entrarCanasta', ['', '0x', zeroPadValue('0x01', 32), '3', '10']],
    ['pagarEntrada', ['1', hexlify(randomBytes(32)), '115792089237316195423570985008687907853269984665640564039457584007913129639935']],
    ['precioNido', ['3']],
    ['obtenerNonce', [address]],
    ['hashesUsados', [hexlify(randomBytes(32))]],
    ['obtenerJugadores', ['2', '7']],
    ['jugadoresEnCanasta', ['1', '1']],
    ['numeroDeJugador', [address, '2', '7']],
  ];
  for (const [name, args] of calls) {
    const ours = run(['abi-encode', gameAbiPath, name, JSON.stringify(args)]).data;
    assert.equal(ours, game.encodeFunctionData(name, args), name);
  }
});

// A description with the other types the library handles.
const extraAbi = [
  { type: 'function', name: 'mezcla', stateMutability: 'pure',
    inputs: [{ type: 'int8' }, { type: 'int256' }, { type: 'uint64' }, { type: 'bytes4' }, { type: 'bool' },
      { type: 'string' }, { type: 'bytes' }, { type: 'address[]' }],
    outputs: [{ type: 'int8' }, { type: 'int256' }, { type: 'uint64' }, { type: 'bytes4' }, { type: 'bool' },
      { type: 'string' }, { type: 'bytes' }, { type: 'address[]' }] },
  { type: 'function', name: 'anidado', stateMutability: 'pure',
    inputs: [{ type: 'uint256[][]' }, { type: 'string[2]' }, { type: 'tuple[]', components: [{ type: 'address' }, { type: 'bytes' }] },
      { type: 'bytes32[3]' }],
    outputs: [{ type: 'uint256[][]' }, { type: 'string[2]' }, { type: 'tuple[]', components: [{ type: 'address' }, { type: 'bytes' }] },
      { type: 'bytes32[3]' }] },
];

test('other types: encoding and result decoding agree with ethers', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'zumbelo-chain-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const abiPath = join(dir, 'abi.json');
  writeFileSync(abiPath, JSON.stringify(extraAbi));
  const iface = new Interface(extraAbi);
  const addresses = () => Array.from({ length: 3 }, () => hexlify(randomBytes(20)));
  const argsets = [
    ['mezcla', ['-128', '-1', '18446744073709551615', '0xdeadbeef', true, 'Ñandú 🥚 ñ', hexlify(randomBytes(33)), addresses()]],
    ['mezcla', ['127', '-57896044618658097711785492504343953926634992332820282019728792003956564819968', '0', '0x00000000', false, '', '0x', []]],
    ['anidado', [[['1', '2'], [], ['3']], ['uno', 'dos'], [[addresses()[0], '0x01'], [addresses()[1], hexlify(randomBytes(70))]],
      [hexlify(randomBytes(32)), hexlify(randomBytes(32)), hexlify(randomBytes(32))]]],
  ];
  for (const [name, args] of argsets) {
    const fragment = iface.getFunction(name);
    const ours = run(['abi-encode', abiPath, name, JSON.stringify(args)]).data;
    assert.equal(ours, iface.encodeFunctionData(name, args), name);

    const result = iface.encodeFunctionResult(name, args);
    const decoded = run(['abi-decode-output', abiPath, name, result]).values;
    const theirs = iface.decodeFunctionResult(name, result);
    assert.deepEqual(decoded, fragment.outputs.map((p, i) => normalize(p, theirs[i])), name);
  }
});

test('event logs made by ethers decode to the same values', () => {
  const winner = Wallet.createRandom().address;
  const logs = [
    ['GanadorDeclarado', [2n, 7n, winner, 4n]],
    ['GanadorDeclarado', [3n, 10n, winner, 2n ** 256n - 1n]],
    ['Reembolsado', [1n, 1n, winner, 10n ** 16n]],
    ['PagoFallido', [1n, 5n, winner, 0n]],
    ['HashGenerado', [winner, 2n, hexlify(randomBytes(32))]],
  ];
  for (const [name, values] of logs) {
    const event = game.getEvent(name);
    const { topics, data } = game.encodeEventLog(event, values);
    const ours = run(['abi-decode-log', gameAbiPath, name], JSON.stringify({ topics, data })).values;
    const theirs = game.decodeEventLog(event, data, topics);
    assert.deepEqual(ours, event.inputs.map((p, i) => normalize(p, theirs[i])), name);
  }
});

test('payment request hash: keccak of the joined texts and the random bytes', () => {
  const address = Wallet.createRandom().address.toLowerCase();
  for (const [nido, price, nonce] of [['1', '10000000000000000', '0'], ['3', '123456789012345678901234567890', '42']]) {
    const random = randomBytes(32);
    const { hashPago } = run(['request-hash', address, nido, price, nonce], hexlify(random));
    assert.equal(hashPago, keccak256(concat([toUtf8Bytes(address + nido + price + nonce), random])));
  }
});
