// The same work as zumbelo-bench, done by ethers v6 on this machine. Prints one JSON object:
// microseconds per operation for each workload.
import {
  HDNodeWallet, Interface, Wallet, getBytes, keccak256, toUtf8Bytes,
} from 'ethers';
import { readFileSync } from 'node:fs';

const [abiPath, phrase, key, userId, to, entrarArgsJson, topicsJson, logData] = process.argv.slice(2);
const iface = new Interface(JSON.parse(readFileSync(abiPath, 'utf8')));
const wallet = new Wallet(key);
const entrarArgs = JSON.parse(entrarArgsJson);
const topics = JSON.parse(topicsJson);
const PATH = "m/44'/60'/0'/0/0";

let sink = 0;

// Median of 7 batches, each sized to last about 40 ms. Only promises are awaited, so the
// synchronous work pays no extra tick.
async function measure(fn) {
  const call = async () => { const r = fn(); if (r && typeof r.then === 'function') await r; };
  if (!(fn() instanceof Promise)) {
    return measureSync(fn);
  }
  return measureWith(call);
}

function measureSync(fn) {
  let n = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; ++i) fn();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (ms >= 40) break;
    n = Math.ceil(n * Math.max(2, 50 / Math.max(ms, 0.01)));
  }
  const per = [];
  for (let b = 0; b < 7; ++b) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; ++i) fn();
    per.push(Number(process.hrtime.bigint() - t0) / 1e3 / n);
  }
  per.sort((a, b) => a - b);
  return per[3];
}

async function measureWith(fn) {
  let n = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; ++i) await fn();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (ms >= 40) break;
    n = Math.ceil(n * Math.max(2, 50 / Math.max(ms, 0.01)));
  }
  const per = [];
  for (let b = 0; b < 7; ++b) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; ++i) await fn();
    per.push(Number(process.hrtime.bigint() - t0) / 1e3 / n);
  }
  per.sort((a, b) => a - b);
  return per[3];
}

const event = iface.getEvent('GanadorDeclarado');
const results = {
  wallet: await measure(() => { sink += HDNodeWallet.fromPhrase(phrase, '', PATH).address.length; }),
  userIdSignature: await measure(async () => {
    sink += (await wallet.signMessage(getBytes(keccak256(toUtf8Bytes(userId))))).length;
  }),
  legacyTransaction: await measure(async () => {
    sink += (await wallet.signTransaction({
      type: 0, chainId: 56n, nonce: 7, gasPrice: 1000000000n, gasLimit: 450000n, to, value: 0n,
      data: iface.encodeFunctionData('entrarCanasta', entrarArgs),
    })).length;
  }),
  abiEncode: await measure(() => { sink += iface.encodeFunctionData('entrarCanasta', entrarArgs).length; }),
  logDecode: await measure(() => { sink += iface.decodeEventLog(event, logData, topics).length; }),
};
results.sink = sink;
console.log(JSON.stringify(results));
