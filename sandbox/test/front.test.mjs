// The HTTPS front over a real anvil: injected faults, request counts and like-public mode,
// switched at run time through the front's own sandbox_* methods.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ethers } from 'ethers';
import { CHAIN_ID, CHAIN_ID_HEX, GENESIS_BLOCK, freePort, makeCertificate, rpc, startAnvil, waitFor } from '../lib/chain.mjs';
import { FAUCET_WEI, startFront } from '../lib/front.mjs';

let anvil;
let front;
let ca;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zumbelo-front-'));
  anvil = await startAnvil({ port: await freePort() });
  const { cert, key } = makeCertificate(dir);
  ca = readFileSync(cert);
  front = await startFront({ anvilUrl: anvil.url, certFile: cert, keyFile: key, faucet: FAUCET_WEI });
  // Enough blocks for the eth_getLogs ranges below.
  await rpc(anvil.url, 'anvil_mine', ['0x5dc']);
});

after(async () => {
  await front?.close();
  if (anvil) {
    anvil.child.kill('SIGTERM');
    await new Promise((r) => (anvil.child.exitCode !== null ? r() : anvil.child.once('exit', r)));
  }
  rmSync(dir, { recursive: true, force: true });
});

/// One POST over HTTPS, trusting the front's certificate. Resolves with the raw answer;
/// rejects when the connection ends without one.
function post(payload) {
  const body = typeof payload === 'string' ? payload : JSON.stringify(payload);
  return new Promise((resolve, reject) => {
    const req = request(front.url, {
      method: 'POST', ca, agent: false,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, contentType: res.headers['content-type'], text }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

let nextId = 1;
const call = (method, params = [], id = nextId++) => ({ jsonrpc: '2.0', id, method, params });

/// The JSON-RPC answer object of one call (result or error), checked to carry the call's id.
async function ask(method, params = [], id = nextId++) {
  const res = await post(call(method, params, id));
  assert.equal(res.status, 200, res.text);
  const msg = JSON.parse(res.text);
  assert.deepEqual(msg.id, id);
  return msg;
}

async function result(method, params = []) {
  const msg = await ask(method, params);
  assert.equal(msg.error, undefined, JSON.stringify(msg.error));
  return msg.result;
}

const fault = (f) => result('sandbox_fault', [f]);
const hex = (n) => ethers.toQuantity(n);

afterEach(async () => {
  assert.equal(await result('sandbox_clearFaults'), true);
  assert.equal(await result('sandbox_resetStats'), true);
});

describe('faults', () => {
  test('a blockTag limits a fault to calls of that tag; http502 answers a gateway error', async () => {
    const wallet = ethers.Wallet.createRandom().address;
    await fault({ kind: 'result', method: 'eth_getTransactionCount', blockTag: 'pending', value: '0x28' });
    assert.equal(await result('eth_getTransactionCount', [wallet, 'pending']), '0x28');
    assert.equal(await result('eth_getTransactionCount', [wallet, 'latest']), '0x0');
    await assert.rejects(fault({ kind: 'result', method: 'eth_call', blockTag: 7, value: '0x' }));

    await fault({ kind: 'http502', method: 'eth_blockNumber' });
    const gateway = await post(call('eth_blockNumber'));
    assert.equal(gateway.status, 502);
    assert.match(gateway.contentType, /^text\/html/);
  });

  test('chaos mode answers about its share with transient faults, the same ones for a seed', async () => {
    const run = async (seed) => {
      assert.equal(await result('sandbox_chaos', [0.25, seed]), true);
      const seen = [];
      for (let i = 0; i < 200; ++i) {
        try {
          const res = await post(call('eth_blockNumber'));
          const msg = res.status === 200 ? JSON.parse(res.text) : null;
          seen.push(res.status === 200 ? (msg.error ? `rpc${msg.error.code}` : 'ok') : `http${res.status}`);
        } catch {
          seen.push('closed');
        }
      }
      const stats = await result('sandbox_stats');
      await result('sandbox_clearFaults');
      await result('sandbox_resetStats');
      return { seen, faulted: stats.sandbox_chaosFaults };
    };
    const first = await run(7);
    const faults = first.seen.filter((s) => s !== 'ok');
    assert.equal(faults.length, first.faulted);
    assert.ok(faults.length >= 30 && faults.length <= 70, `${faults.length} faults in 200`);
    assert.deepEqual(new Set(faults), new Set(['http429', 'http502', 'closed', 'rpc-32005']));
    assert.deepEqual((await run(7)).seen, first.seen);
    // Off again after clearFaults; a bad share changes nothing.
    assert.equal(await result('eth_blockNumber') !== undefined, true);
    assert.equal((await ask('sandbox_chaos', [2])).error.code, -32602);
    assert.equal((await result('sandbox_stats')).sandbox_chaosFaults, undefined);
  });

  test('answer faults replace one method\'s answer and carry the request\'s id', async () => {
    const cases = [
      [{ kind: 'rpcError', method: 'eth_call', code: -32005, message: 'limit exceeded' },
        'eth_call', [{ to: ethers.ZeroAddress, data: '0x' }, 'latest'],
        { error: { code: -32005, message: 'limit exceeded' } }],
      [{ kind: 'rpcError', method: 'eth_sendRawTransaction', code: -32000, message: 'insufficient funds for gas * price + value' },
        'eth_sendRawTransaction', ['0x00'],
        { error: { code: -32000, message: 'insufficient funds for gas * price + value' } }],
      [{ kind: 'rpcError', method: 'eth_estimateGas', code: 3, message: 'execution reverted: nido inválido', data: '0x08c379a0' },
        'eth_estimateGas', [{}],
        { error: { code: 3, message: 'execution reverted: nido inválido', data: '0x08c379a0' } }],
      [{ kind: 'nullResult', method: 'eth_getTransactionReceipt' },
        'eth_getTransactionReceipt', [ethers.ZeroHash], { result: null }],
      [{ kind: 'result', method: 'eth_chainId', value: '0x1' }, 'eth_chainId', [], { result: '0x1' }],
      [{ kind: 'result', method: 'eth_getBlockByNumber', value: { number: '0x7', nested: [1, null] } },
        'eth_getBlockByNumber', ['latest', false], { result: { number: '0x7', nested: [1, null] } }],
      [{ kind: 'result', method: '*', value: false }, 'net_version', [], { result: false }],
    ];
    for (const [f, method, params, expected] of cases) {
      await fault(f);
      for (const id of [41, 'text-id']) {
        assert.deepEqual(await ask(method, params, id), { jsonrpc: '2.0', id, ...expected }, `${f.kind} on ${method}`);
      }
      await result('sandbox_clearFaults');
    }
    // A fault on one method leaves the others alone.
    await fault({ kind: 'result', method: 'eth_chainId', value: '0x1' });
    assert.equal(await result('eth_chainId'), '0x1');
    assert.equal(await result('net_version'), String(CHAIN_ID));
  });

  test('close, http429 and html take over the whole HTTP answer', async () => {
    await fault({ kind: 'close', method: 'eth_blockNumber' });
    await assert.rejects(post(call('eth_blockNumber')), (e) => ['ECONNRESET', 'EPIPE'].includes(e.code) || /socket hang up/.test(e.message));

    await result('sandbox_clearFaults');
    await fault({ kind: 'http429', method: 'eth_blockNumber' });
    const limited = await post(call('eth_blockNumber'));
    assert.equal(limited.status, 429);
    assert.match(limited.contentType, /^text\/plain/);
    assert.throws(() => JSON.parse(limited.text));

    await result('sandbox_clearFaults');
    await fault({ kind: 'html', method: 'eth_blockNumber' });
    const page = await post(call('eth_blockNumber'));
    assert.equal(page.status, 200);
    assert.match(page.contentType, /^text\/html/);
    assert.match(page.text, /^<!DOCTYPE html>/);

    // The front's own methods are never faulted, so a test can always clear.
    await fault({ kind: 'close', method: '*' });
    await assert.rejects(post(call('eth_chainId')));
    assert.equal(await result('sandbox_clearFaults'), true);
    assert.equal(await result('eth_chainId'), CHAIN_ID_HEX);
  });

  test('dropAnswer: the transaction reaches the chain, the client gets no answer; a resend gets the chain\'s', async () => {
    const wallet = ethers.Wallet.createRandom();
    await rpc(anvil.url, 'anvil_setBalance', [wallet.address, hex(ethers.parseEther('1'))]);
    const sign = (nonce) => wallet.signTransaction({
      type: 0, chainId: CHAIN_ID, nonce, gasPrice: 10n ** 9n, gasLimit: 21000n, to: ethers.ZeroAddress, value: 1n,
    });
    const nonceOf = async () => BigInt(await rpc(anvil.url, 'eth_getTransactionCount', [wallet.address, 'latest']));
    const lost = (e) => ['ECONNRESET', 'EPIPE'].includes(e.code) || /socket hang up/.test(e.message);

    // One request dropped, then the fault is used up: the same transaction again (what Qt's
    // network stack resends after a connection closed without an answer) reaches the chain.
    const first = await sign(0);
    await fault({ kind: 'dropAnswer', method: 'eth_sendRawTransaction', times: 1 });
    await assert.rejects(post(call('eth_sendRawTransaction', [first])), lost);
    await waitFor(async () => (await rpc(anvil.url, 'eth_getTransactionReceipt', [ethers.keccak256(first)]))?.status === '0x1',
      { what: 'the receipt of the dropped send' });
    assert.equal(await nonceOf(), 1n);
    const resent = await ask('eth_sendRawTransaction', [first]);
    assert.equal(resent.error?.code, -32003, `the resend: ${JSON.stringify(resent)}`);
    assert.match(resent.error.message, /nonce too low/);
    assert.equal(await nonceOf(), 1n, 'mined once');

    // In a batch the whole HTTP answer is dropped, after every element went its usual way.
    const second = await sign(1);
    await fault({ kind: 'result', method: 'eth_chainId', value: '0x1' });
    await fault({ kind: 'dropAnswer', method: 'eth_sendRawTransaction', times: 2 });
    await assert.rejects(post([call('eth_chainId'), call('eth_sendRawTransaction', [second]), call('eth_blockNumber')]), lost);
    await waitFor(async () => (await nonceOf()) === 2n, { what: 'the batch\'s transaction mined' });
    // times: 2 counts the resend too.
    await assert.rejects(post(call('eth_sendRawTransaction', [second])), lost);
    assert.equal((await ask('eth_sendRawTransaction', [second])).error?.code, -32003);

    // close, http429 and html come before it: nothing of such a request reaches the chain.
    await result('sandbox_clearFaults');
    await fault({ kind: 'dropAnswer', method: 'eth_sendRawTransaction' });
    await fault({ kind: 'close', method: 'eth_chainId' });
    await assert.rejects(post([call('eth_sendRawTransaction', [await sign(2)]), call('eth_chainId')]), lost);
    await rpc(anvil.url, 'evm_mine');
    assert.equal(await nonceOf(), 2n, 'a closed request never reaches the chain');
    assert.deepEqual(await result('sandbox_stats'), { eth_blockNumber: 1, eth_chainId: 2, eth_sendRawTransaction: 6 });
  });

  test('delay: the request reaches the chain at once, its answer waits', async () => {
    const before = BigInt(await rpc(anvil.url, 'eth_blockNumber'));
    const ms = 2000;
    await fault({ kind: 'delay', method: 'evm_mine', ms });
    let answered = false;
    const started = Date.now();
    const pending = post(call('evm_mine')).then((r) => { answered = true; return r; });
    await waitFor(async () => BigInt(await rpc(anvil.url, 'eth_blockNumber')) > before, { what: 'the mined block' });
    // Had the front waited before forwarding, the block could not exist before `ms` had passed.
    assert.ok(Date.now() - started < ms, 'mined only after the delay');
    assert.equal(answered, false, 'answered before the delay ran out');
    const res = await pending;
    assert.ok(Date.now() - started >= ms - 50, `answered after ${Date.now() - started} ms`);
    assert.equal(JSON.parse(res.text).result, '0x0', 'then the real answer');
  });

  test('times, several faults, newest first', async () => {
    await fault({ kind: 'rpcError', method: '*', code: -32005, message: 'limit exceeded' });
    await fault({ kind: 'result', method: 'eth_chainId', value: '0x1', times: 2 });
    assert.equal(await result('eth_chainId'), '0x1');
    assert.equal((await ask('eth_blockNumber')).error.code, -32005, '"*" applies to the other methods');
    assert.equal(await result('eth_chainId'), '0x1');
    // Used up: the older "*" fault applies again.
    assert.equal((await ask('eth_chainId')).error.code, -32005);
    // A newer "*" wins over an older fault for one method.
    await fault({ kind: 'result', method: 'net_version', value: 'old' });
    await fault({ kind: 'nullResult', method: '*', times: 1 });
    assert.equal(await result('net_version'), null);
    assert.equal(await result('net_version'), 'old');
    await result('sandbox_clearFaults');
    assert.equal(await result('eth_chainId'), CHAIN_ID_HEX);
    assert.equal(await result('net_version'), String(CHAIN_ID));
  });

  test('a malformed sandbox_fault is refused with -32602 and changes nothing', async () => {
    const bad = [
      undefined, {}, [], [{ method: 'eth_call', kind: 'close' }, { method: 'eth_call', kind: 'close' }],
      ['eth_call'], [{ kind: 'close' }], [{ method: '', kind: 'close' }], [{ method: 'eth_call' }],
      [{ method: 'eth_call', kind: 'explode' }], [{ method: 'eth_call', kind: 'delay' }],
      [{ method: 'eth_call', kind: 'delay', ms: -1 }], [{ method: 'eth_call', kind: 'delay', ms: '100' }],
      [{ method: 'eth_call', kind: 'delay', ms: 1e9 }],
      [{ method: 'eth_call', kind: 'rpcError', message: 'x' }], [{ method: 'eth_call', kind: 'rpcError', code: 1.5, message: 'x' }],
      [{ method: 'eth_call', kind: 'rpcError', code: -32000 }], [{ method: 'eth_call', kind: 'result' }],
      [{ method: 'eth_call', kind: 'close', times: 0 }], [{ method: 'eth_call', kind: 'close', times: 1.5 }],
      [{ method: 'eth_call', kind: 'close', time: 1 }], [{ method: 'eth_call', kind: 'close', ms: 10 }],
      [{ method: 'eth_call', kind: 'dropAnswer', ms: 10 }], [{ method: 'eth_call', kind: 'dropAnswer', times: 0 }],
      [{ method: 'sandbox_stats', kind: 'close' }],
    ];
    for (const params of bad) {
      const msg = await ask('sandbox_fault', params);
      assert.equal(msg.error?.code, -32602, `params ${JSON.stringify(params)}: ${JSON.stringify(msg)}`);
    }
    assert.equal(await result('eth_chainId'), CHAIN_ID_HEX);
    assert.deepEqual(await result('sandbox_stats'), { eth_chainId: 1 });
    assert.equal((await ask('sandbox_nothing')).error.code, -32601, 'unknown front methods are not forwarded');
  });

  test('batches: answer faults per element, whole-request faults for the batch', async () => {
    await fault({ kind: 'result', method: 'eth_chainId', value: '0x1' });
    await fault({ kind: 'rpcError', method: 'eth_gasPrice', code: -32005, message: 'limit exceeded' });
    const res = await post([call('eth_chainId', [], 'a'), call('net_version', [], 'b'), call('eth_gasPrice', [], 'c'),
      call('sandbox_stats', [], 'd'), call('eth_blockNumber', [], 'e')]);
    assert.equal(res.status, 200);
    const answers = JSON.parse(res.text);
    assert.deepEqual(answers.map((a) => a.id), ['a', 'b', 'c', 'd', 'e']);
    assert.equal(answers[0].result, '0x1');
    assert.equal(answers[1].result, String(CHAIN_ID));
    assert.equal(answers[2].error.code, -32005);
    assert.deepEqual(answers[3].result, { eth_chainId: 1, eth_gasPrice: 1, net_version: 1 }, 'elements are taken in order');
    assert.match(answers[4].result, /^0x[0-9a-f]+$/);

    for (const kind of ['close', 'http429']) {
      await fault({ kind, method: 'eth_gasPrice', times: 1 });
      const whole = post([call('eth_chainId'), call('eth_gasPrice')]);
      if (kind === 'close') await assert.rejects(whole);
      else assert.equal((await whole).status, 429);
    }
  });

  test('the faucet funds only balance requests that reach the chain', async () => {
    const address = ethers.Wallet.createRandom().address;
    await fault({ kind: 'rpcError', method: 'eth_getBalance', code: -32005, message: 'limit exceeded', times: 1 });
    assert.equal((await ask('eth_getBalance', [address, 'latest'])).error.code, -32005);
    assert.equal(await rpc(anvil.url, 'eth_getBalance', [address, 'latest']), '0x0');
    assert.equal(BigInt(await result('eth_getBalance', [address, 'latest'])), FAUCET_WEI);
  });
});

test('request counts: per method and batch element, faulted ones too, sandbox_* never', async () => {
  assert.deepEqual(await result('sandbox_stats'), {});
  await fault({ kind: 'rpcError', method: 'eth_call', code: -32005, message: 'limit exceeded', times: 1 });
  await result('eth_chainId');
  await ask('eth_call', [{ to: ethers.ZeroAddress }, 'latest']);
  await ask('eth_call', [{ to: ethers.ZeroAddress }, 'latest']);
  await post([call('eth_chainId'), call('eth_blockNumber'), call('sandbox_stats'), { jsonrpc: '2.0', id: 9 }]);
  await post('not json');
  assert.deepEqual(await result('sandbox_stats'), { eth_blockNumber: 1, eth_call: 2, eth_chainId: 2 });
  assert.equal(await result('sandbox_resetStats'), true);
  assert.deepEqual(await result('sandbox_stats'), {});
  await result('net_version');
  assert.deepEqual(await result('sandbox_stats'), { net_version: 1 });
});

describe('like a public endpoint', () => {
  const range = (fromBlock, toBlock) => {
    const filter = {};
    if (fromBlock !== undefined) filter.fromBlock = fromBlock;
    if (toBlock !== undefined) filter.toBlock = toBlock;
    return filter;
  };

  test('eth_newFilter refused, eth_getLogs up to 1000 blocks', async () => {
    assert.match(await result('eth_newFilter', [{}]), /^0x/, 'served before the mode is on');
    assert.equal(await result('sandbox_likePublic', [true]), true);
    assert.deepEqual((await ask('eth_newFilter', [{ fromBlock: 'latest' }])).error,
      { code: -32601, message: 'the method eth_newFilter does not exist/is not available' });

    const head = BigInt(await rpc(anvil.url, 'eth_blockNumber'));
    assert.ok(head > 1100n);
    const block = await rpc(anvil.url, 'eth_getBlockByNumber', [hex(GENESIS_BLOCK + 1), false]);
    const cases = [
      ['0 to 999', range('0x0', hex(999)), true],
      ['0 to 1000', range('0x0', hex(1000)), false],
      ['earliest to 999', range('earliest', hex(999)), true],
      ['earliest to latest', range('earliest', 'latest'), false],
      ['head-999, no toBlock', range(hex(head - 999n)), true],
      ['head-1000, no toBlock', range(hex(head - 1000n)), false],
      ['head-1000 to pending', range(hex(head - 1000n), 'pending'), false],
      ['head-999 to latest', range(hex(head - 999n), 'latest'), true],
      ['no fromBlock to head-999', range(undefined, hex(head - 999n)), true],
      ['no fromBlock, no toBlock', range(), true],
      ['blockHash', { blockHash: block.hash }, true],
    ];
    for (const [name, filter, answered] of cases) {
      const msg = await ask('eth_getLogs', [filter]);
      if (answered) assert.deepEqual(msg.result, [], `${name}: ${JSON.stringify(msg.error)}`);
      else assert.deepEqual(msg.error, { code: -32005, message: 'limit exceeded' }, name);
    }

    // Per element in a batch.
    const answers = JSON.parse((await post([call('eth_newFilter', [{}], 1), call('eth_getLogs', [range('0x0', hex(999))], 2),
      call('eth_getLogs', [range('0x0', hex(1000))], 3)])).text);
    assert.deepEqual(answers.map((a) => a.error?.code ?? 'ok'), [-32601, 'ok', -32005]);
    // An explicit fault comes before the mode.
    await fault({ kind: 'result', method: 'eth_getLogs', value: ['faked'] });
    assert.deepEqual(await result('eth_getLogs', [range('earliest', 'latest')]), ['faked']);
  });

  test('switched off by [false] and by sandbox_clearFaults; bad params refused', async () => {
    for (const off of [['sandbox_likePublic', [false]], ['sandbox_clearFaults', []]]) {
      await result('sandbox_likePublic', [true]);
      assert.equal((await ask('eth_newFilter', [{}])).error.code, -32601);
      assert.equal(await result(...off), true);
      assert.match(await result('eth_newFilter', [{}]), /^0x/, `${off[0]} lifts the mode`);
      assert.deepEqual(await result('eth_getLogs', [range('earliest', 'latest')]), []);
    }
    for (const params of [[], ['true'], [1], [true, false], undefined]) {
      assert.equal((await ask('sandbox_likePublic', params)).error.code, -32602, JSON.stringify(params));
    }
    assert.match(await result('eth_newFilter', [{}]), /^0x/, 'a refused switch changes nothing');
  });
});

describe('like BNB Chain\'s own endpoints (no logs)', () => {
  const refusal = (method) => ({ code: -32601, message: `the method ${method} does not exist/is not available` });

  test('every log method refused with -32601, everything else served; off by [false] and sandbox_clearFaults', async () => {
    const filterId = await result('eth_newFilter', [{}]);
    const calls = [
      ['eth_getLogs', [{ fromBlock: 'latest' }]],
      ['eth_newFilter', [{}]],
      ['eth_newBlockFilter', []],
      ['eth_getFilterChanges', [filterId]],
      ['eth_getFilterLogs', [filterId]],
      ['eth_uninstallFilter', [filterId]],
    ];
    for (const off of [['sandbox_noLogs', [false]], ['sandbox_clearFaults', []]]) {
      assert.equal(await result('sandbox_noLogs', [true]), true);
      for (const [method, params] of calls) assert.deepEqual((await ask(method, params)).error, refusal(method), method);
      // In a batch, per element; the rest reaches the chain.
      const answers = JSON.parse((await post([call('eth_blockNumber', [], 1), call('eth_getLogs', [{}], 2),
        call('eth_chainId', [], 3)])).text);
      assert.deepEqual(answers.map((a) => a.error ?? a.result), [answers[0].result, refusal('eth_getLogs'), CHAIN_ID_HEX]);
      assert.match(answers[0].result, /^0x/);
      assert.equal(await result(...off), true);
      assert.deepEqual(await result('eth_getFilterChanges', [filterId]), [], `${off[0]} lifts the mode: the filter was kept`);
    }
    for (const params of [[], ['true'], [1], [true, false], undefined]) {
      assert.equal((await ask('sandbox_noLogs', params)).error.code, -32602, JSON.stringify(params));
    }
    assert.deepEqual(await result('eth_getLogs', [{ fromBlock: 'latest' }]), []);
  });

  test('sandbox_age: only where the front can restart its chain', async () => {
    assert.deepEqual((await ask('sandbox_age', [10])).error, refusal('sandbox_age'));
  });
});
