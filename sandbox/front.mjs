#!/usr/bin/env node
// Runs the HTTPS front alone (the devchain starts it detached).
// Usage: node sandbox/front.mjs --anvil URL --cert FILE --key FILE --port N [--faucet]
import { parseArgs } from 'node:util';
import { startFront } from './lib/front.mjs';

const { values } = parseArgs({
  options: {
    anvil: { type: 'string' }, cert: { type: 'string' }, key: { type: 'string' },
    port: { type: 'string' }, faucet: { type: 'boolean', default: false },
  },
});
if (!values.anvil || !values.cert || !values.key || !values.port) {
  console.error('usage: front.mjs --anvil URL --cert FILE --key FILE --port N [--faucet]');
  process.exit(2);
}
const front = await startFront({
  anvilUrl: values.anvil, certFile: values.cert, keyFile: values.key,
  port: Number(values.port), faucet: values.faucet, log: (m) => console.log(m),
});
console.log(`front listening on ${front.url}`);
const stop = () => front.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
