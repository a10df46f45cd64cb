'use strict';
// Starts the built service for one test script and stops it again.
//
// The service always listens on port 3000, so every script runs in a private
// network namespace of its own (CTest starts it under `unshare -n`); the local
// database is reached there through its Unix socket. Each start gets a fresh
// working directory with its own key pair, its own .env and a fresh database
// name, exactly as an operator would lay it out.
//
// Environment (set by tests/web/CMakeLists.txt):
//   AUTH_SERVICE_BIN       the service binary
//   AUTH_TOKEN_BIN         the auth-token tool (optional; without it tokens are
//                          signed here with the same private key)
//   AUTH_SCRIPTS_DIR       scripts/ of the source tree (dev-keys)
//   AUTH_TEST_DB_URI_FILE  file whose ".unix" sibling holds the database URI;
//                          AUTH_TEST_DB_URI overrides it by hand

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const PORT = 3000;
const HOST = '127.0.0.1';
const BASE_URL = `http://${HOST}:${PORT}`;
const START_TIMEOUT_MS = 20000;

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this through ctest`);
  return value;
}

function databaseUri() {
  if (process.env.AUTH_TEST_DB_URI) return process.env.AUTH_TEST_DB_URI.trim();
  const file = `${requireEnv('AUTH_TEST_DB_URI_FILE')}.unix`;
  return fs.readFileSync(file, 'utf8').split('\n')[0].trim();
}

function canConnect() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, HOST);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function base64url(data) {
  return Buffer.from(data).toString('base64url');
}

class Service {
  constructor(dir, child) {
    this.dir = dir;
    this.child = child;
    this.baseUrl = BASE_URL;
    this.output = '';
    this.exited = null;
    child.stdout.on('data', (d) => { this.output += d; });
    child.stderr.on('data', (d) => { this.output += d; });
    child.once('exit', (code, signal) => { this.exited = { code, signal }; });
  }

  // A token for `subject` from the operator's tool, as the README's bootstrap
  // makes it.
  token(subject = 'web-tests') {
    const tool = process.env.AUTH_TOKEN_BIN;
    if (!tool) return this.signToken({ exp: Math.floor(Date.now() / 1000) + 120, username: subject });
    return execFileSync(tool, [subject], { cwd: this.dir, encoding: 'utf8' }).trim();
  }

  // An RS256 token with the given claims, signed with this instance's private
  // key: for claims the service never issues itself (an expiry in the past).
  signToken(claims) {
    const key = fs.readFileSync(path.join(this.dir, 'private_key.pem'));
    const input = `${base64url(JSON.stringify({ alg: 'RS256', typ: 'JWT' }))}.${base64url(JSON.stringify(claims))}`;
    const signature = crypto.sign('sha256', Buffer.from(input), key);
    return `${input}.${signature.toString('base64url')}`;
  }

  // Stops the service. Throws if it had died on its own or a sanitizer
  // reported something while it ran: a test must not pass over either.
  async stop() {
    const diedEarly = this.exited;
    if (this.exited === null) {
      this.child.kill('SIGTERM');
      for (let i = 0; i < 50 && this.exited === null; i++) await sleep(100);
      if (this.exited === null) this.child.kill('SIGKILL');
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
    if (diedEarly !== null) {
      throw new Error(`the service ended during the test (${JSON.stringify(diedEarly)}):\n${this.output}`);
    }
    if (/Sanitizer|runtime error:/.test(this.output)) {
      throw new Error(`the service reported a sanitizer finding:\n${this.output}`);
    }
  }
}

// Starts the service and resolves once it accepts connections on port 3000.
async function startService() {
  const bin = requireEnv('AUTH_SERVICE_BIN');
  const scripts = requireEnv('AUTH_SCRIPTS_DIR');
  if (await canConnect()) {
    throw new Error(`something already listens on ${HOST}:${PORT}; run this inside its own network namespace`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'auth-web-'));
  execFileSync(path.join(scripts, 'dev-keys'), [dir], { stdio: 'inherit' });
  const dbName = `web_${process.pid}_${crypto.randomBytes(4).toString('hex')}`;
  fs.writeFileSync(path.join(dir, '.env'), `MONGO_URI=${databaseUri()}\nMONGO_DB=${dbName}\n`);

  // The service's own environment must not shadow its .env.
  const env = { ...process.env };
  delete env.MONGO_URI;
  delete env.MONGO_DB;
  const child = spawn(bin, [], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const service = new Service(dir, child);
  process.once('exit', () => { if (service.exited === null) child.kill('SIGKILL'); });

  const deadline = Date.now() + START_TIMEOUT_MS;
  while (!(await canConnect())) {
    if (service.exited !== null || Date.now() > deadline) {
      const how = JSON.stringify(service.exited);
      await service.stop().catch(() => {});
      throw new Error(`the service did not start (${how}):\n${service.output}`);
    }
    await sleep(50);
  }
  return service;
}

// One HTTP exchange with full control over headers and body. Resolves with the
// status, the headers (names in lower case) and the body as text.
function request(method, target, { headers = {}, body } = {}) {
  if (body !== undefined) headers = { 'Content-Length': Buffer.byteLength(body), ...headers };
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: HOST, port: PORT, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({
          status: res.statusCode,
          headers: res.headers,
          body: Buffer.concat(chunks).toString('utf8'),
        }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

module.exports = { startService, request, BASE_URL };
