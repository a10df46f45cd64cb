'use strict';
// Runs one of the client examples (examples/curl.sh or examples/client.py)
// against a fresh service and checks that the token it prints is one the
// service issued for the user it just registered.
//
//   node run_example.js curl|python

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { startService, BASE_URL } = require('./service');

const ROOT = path.resolve(__dirname, '..', '..');
const EXAMPLES = {
  curl: ['sh', [path.join(ROOT, 'examples', 'curl.sh')]],
  python: ['python3', [path.join(ROOT, 'examples', 'client.py')]],
};
const which = process.argv[2];
if (!EXAMPLES[which]) throw new Error(`usage: run_example.js ${Object.keys(EXAMPLES).join('|')}`);

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

async function runExample(credential) {
  const [cmd, args] = EXAMPLES[which];
  const env = { ...process.env };
  if (process.env.AUTH_TOKEN_BIN) env.AUTH_TOKEN = process.env.AUTH_TOKEN_BIN;
  const { stdout } = await promisify(execFile)(cmd, [...args, BASE_URL, credential], { env, timeout: 60000 });
  return stdout;
}

function checkIssuedToken(stdout) {
  const lines = stdout.trim().split('\n');
  assert.match(stdout, /Sign up successful/);
  assert.match(stdout, /Sign in successful/);
  const token = lines[lines.length - 1];
  const [header, payload, signature] = token.split('.');
  assert.ok(signature, `last line is not a token: ${token}`);

  const publicKey = fs.readFileSync(path.join(service.dir, 'public_key.pem'));
  assert.ok(crypto.verify('sha256', Buffer.from(`${header}.${payload}`), publicKey,
    Buffer.from(signature, 'base64url')), 'the token verifies with the service public key');
  assert.deepEqual(JSON.parse(Buffer.from(header, 'base64url')), { alg: 'RS256', typ: 'JWT' });
  const claims = JSON.parse(Buffer.from(payload, 'base64url'));
  assert.deepEqual(Object.keys(claims), ['exp', 'username']);
  // Sign-in names the user by the identifier that sign-up printed.
  assert.match(claims.username, /^[0-9a-f]{24}$/);
  assert.ok(stdout.includes(`"${claims.username}"`), 'the identifier from sign-up');
  const left = claims.exp - Date.now() / 1000;
  assert.ok(left > 60 && left <= 120, `exp is ${left} s away`);
}

test(`${which} example with a token`, async () => {
  checkIssuedToken(await runExample(service.token()));
});

test(`${which} example with the keys directory`, { skip: !process.env.AUTH_TOKEN_BIN && 'auth-token is not built' }, async () => {
  checkIssuedToken(await runExample(service.dir));
});
