'use strict';
// A real browser calls the service from a page of another origin: headless
// Chromium, driven through playwright-core, loads a page from a small server on
// another port of 127.0.0.1, and the page calls the service with fetch and
// records what it saw. The checks are made on that record.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { chromium } = require('playwright-core');
const { startService, request, BASE_URL } = require('./service');

const CHROMIUM = process.env.AUTH_CHROMIUM || '/usr/bin/chromium';

// The page: each case is one fetch; the outcome is what a script on the page
// can observe (status and body, or the error). The CORS headers themselves are
// not readable by the script; the test takes them from the browser's network
// events instead.
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>cross-origin client</title></head>
<body><pre id="log"></pre>
<script>
const params = new URLSearchParams(location.hash.slice(1));
const base = params.get('base');
const token = params.get('token');
const user = JSON.parse(params.get('user'));
async function attempt(name, url, init) {
  try {
    const res = await fetch(url, init);
    return { name, ok: true, status: res.status, body: await res.text() };
  } catch (e) {
    return { name, ok: false, error: e.name, message: e.message };
  }
}
(async () => {
  const results = [];
  results.push(await attempt('index', base + '/', {}));
  results.push(await attempt('jsonPost', base + '/auth/sign-up', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(user) }));
  results.push(await attempt('tokenPost', base + '/auth/sign-up', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Autorization': 'Bearer ' + token },
    body: JSON.stringify(user) }));
  document.getElementById('log').textContent = JSON.stringify(results, null, 2);
  window.results = results;
})();
</script></body></html>`;

let service;
let pageServer;
let browser;

before(async () => {
  service = await startService();
  pageServer = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--headless'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (pageServer ? pageServer.close(resolve) : resolve()));
  await service?.stop();
});

test('a page of another origin can read the index, post JSON, but not send Autorization', async () => {
  const user = { username: 'navegador', email: 'navegador@example.com', password: 'Secreta#2024' };
  const token = service.token();
  const origin = `http://127.0.0.1:${pageServer.address().port}`;
  assert.notEqual(origin, BASE_URL);

  const page = await browser.newPage();
  const answers = [];
  page.on('response', (res) => {
    if (res.url().startsWith(BASE_URL)) {
      answers.push(res.allHeaders().then((headers) => ({
        method: res.request().method(), path: new URL(res.url()).pathname, status: res.status(), headers })));
    }
  });
  const hash = new URLSearchParams({ base: BASE_URL, token, user: JSON.stringify(user) });
  await page.goto(`${origin}/#${hash}`);
  await page.waitForFunction(() => Array.isArray(window.results), null, { timeout: 15000 });
  const results = Object.fromEntries((await page.evaluate(() => window.results)).map((r) => [r.name, r]));
  await page.close();

  // GET / is a simple request: answered, and the page may read it.
  assert.equal(results.index.ok, true, JSON.stringify(results.index));
  assert.equal(results.index.status, 200);
  assert.equal(JSON.parse(results.index.body).status, 200);

  // A JSON POST needs a preflight; it passes, so the POST itself reaches the
  // service, whose token guard answers (no token was sent).
  assert.equal(results.jsonPost.ok, true, JSON.stringify(results.jsonPost));
  assert.equal(results.jsonPost.status, 401);
  assert.equal(results.jsonPost.body, '{"status":401,"error":"Unauthorized"}\n');

  // With the token header the preflight is refused and the browser never sends
  // the POST: fetch rejects, and the user it would have signed up is unknown.
  assert.equal(results.tokenPost.ok, false, JSON.stringify(results.tokenPost));
  assert.equal(results.tokenPost.error, 'TypeError');

  // What crossed the wire: the index and exactly one POST (the JSON one), both
  // with the header that let the page read them.
  const exchanges = await Promise.all(answers);
  const seen = (method, p) => exchanges.filter((a) => a.method === method && a.path === p);
  assert.equal(seen('GET', '/').length, 1, JSON.stringify(exchanges));
  assert.equal(seen('GET', '/')[0].headers['access-control-allow-origin'], '*');
  assert.equal(seen('POST', '/auth/sign-up').length, 1, JSON.stringify(exchanges));
  assert.equal(seen('POST', '/auth/sign-up')[0].status, 401);
  assert.equal(seen('POST', '/auth/sign-up')[0].headers['access-control-allow-origin'], '*');

  const signIn = (body) => request('POST', '/auth/sign-in', {
    headers: { 'Content-Type': 'application/json', Autorization: `Bearer ${service.token()}` },
    body: JSON.stringify(body),
  });
  const before = await signIn(user);
  assert.equal(before.status, 400, before.body);
  assert.equal(JSON.parse(before.body).error, 'user not found');

  // The same request outside a browser is fine: the refusal was the browser's.
  const direct = await request('POST', '/auth/sign-up', {
    headers: { 'Content-Type': 'application/json', Autorization: `Bearer ${token}` },
    body: JSON.stringify(user),
  });
  assert.equal(direct.status, 200, direct.body);
  const afterwards = await signIn(user);
  assert.equal(afterwards.status, 200, afterwards.body);
});
