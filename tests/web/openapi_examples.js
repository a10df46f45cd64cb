'use strict';
// Sends every example request of openapi.yaml to the running service and
// checks that the answer is the documented example answer: status, the
// documented headers, and the body byte for byte (parts that differ on every
// run, such as identifiers and tokens, are matched by the pattern given in the
// example's x-match and then compared as part of the whole body).
//
// Examples are tied together by name: a request example (request body or
// header parameter) and the response example of the same name form one
// exchange. Within an operation they run in the order the document lists them,
// and operations in document order, so that sign-up examples create the users
// that the sign-in examples use.
//
// Extensions used by the document:
//   x-raw: true            the request example's value is sent as raw text
//   x-autorization: omit | expired | issued (default)   the token header
//   x-headers (request)    extra request headers; "issued" means a fresh token
//   x-headers (response)   headers expected exactly; null means absent
//   x-match                JSON pointer -> regular expression for variable parts
//   x-examples             named examples of an answer that has no body

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startService, request } = require('./service');

const ROOT = path.resolve(__dirname, '..', '..');
const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];

// The document with every $ref resolved, as the standard tool bundles it.
function loadDocument() {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'auth-oa-')), 'openapi.json');
  execFileSync(path.join(__dirname, 'node_modules', '.bin', 'redocly'),
    ['bundle', path.join(ROOT, 'openapi.yaml'), '--dereferenced', '--ext', 'json', '-o', out],
    { cwd: __dirname, stdio: 'pipe' });
  const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  return doc;
}

function pointerParts(pointer) {
  return pointer.split('/').slice(1).map((p) => p.replace(/~1/g, '/').replace(/~0/g, '~'));
}

function getAt(value, pointer) {
  return pointerParts(pointer).reduce((v, key) => (v == null ? undefined : v[key]), value);
}

function setAt(value, pointer, replacement) {
  const parts = pointerParts(pointer);
  const last = parts.pop();
  const parent = parts.reduce((v, key) => v[key], value);
  parent[last] = replacement;
}

// Every exchange an operation documents, in document order.
function exchanges(doc, route, method, op) {
  const requestExamples = op.requestBody?.content?.['application/json']?.examples ?? {};
  const headerParams = (op.parameters ?? []).filter((p) => p.in === 'header');
  const answers = new Map();
  for (const [status, response] of Object.entries(op.responses)) {
    const add = (name, contentType, example) => {
      assert.ok(!answers.has(name), `${method} ${route}: answer example "${name}" is documented twice`);
      answers.set(name, { status: Number(status), response, contentType, example });
    };
    for (const [contentType, media] of Object.entries(response.content ?? {})) {
      for (const [name, example] of Object.entries(media.examples ?? {})) add(name, contentType, example);
    }
    for (const [name, example] of Object.entries(response['x-examples'] ?? {})) add(name, null, example);
  }
  const names = [...new Set([
    ...Object.keys(requestExamples),
    ...headerParams.flatMap((p) => Object.keys(p.examples ?? {})),
    ...answers.keys(),
  ])];
  const guarded = (op.security ?? doc.security ?? []).some((s) => 'autorization' in s);
  return names.map((name) => ({
    title: `${method.toUpperCase()} ${route} ${name}`,
    method: method.toUpperCase(),
    route,
    name,
    guarded,
    body: requestExamples[name],
    headerParams,
    answer: answers.get(name),
  }));
}

function buildHeaders(service, ex) {
  const headers = {};
  for (const param of ex.headerParams) {
    const example = param.examples?.[ex.name];
    if (example !== undefined) headers[param.name] = example.value;
  }
  const tokenHeader = (mode) => {
    if (mode === 'issued') return `Bearer ${service.token()}`;
    if (mode === 'expired') {
      return `Bearer ${service.signToken({ exp: Math.floor(Date.now() / 1000) - 60, username: 'web-tests' })}`;
    }
    return mode;
  };
  if (ex.guarded) {
    const mode = ex.body?.['x-autorization'] ?? 'issued';
    if (mode !== 'omit') headers.Autorization = tokenHeader(mode);
  }
  for (const [name, value] of Object.entries(ex.body?.['x-headers'] ?? {})) headers[name] = tokenHeader(value);
  if (ex.body !== undefined) headers['Content-Type'] = 'application/json';
  return headers;
}

function checkHeaders(ex, got) {
  for (const [name, def] of Object.entries(ex.answer.response.headers ?? {})) {
    const value = got.headers[name.toLowerCase()];
    if (def.required) assert.notEqual(value, undefined, `header ${name} is documented as always present`);
    if (value !== undefined && def.schema?.const !== undefined) {
      assert.equal(value, def.schema.const, `header ${name}`);
    }
  }
  for (const [name, expected] of Object.entries(ex.answer.example['x-headers'] ?? {})) {
    const value = got.headers[name.toLowerCase()];
    if (expected === null) assert.equal(value, undefined, `header ${name} must be absent`);
    else assert.equal(value, expected, `header ${name}`);
  }
}

function checkBody(ex, got) {
  if (ex.answer.contentType === null) {
    assert.equal(got.body, '', 'an answer without documented content has an empty body');
    return;
  }
  assert.equal(got.headers['content-type'], ex.answer.contentType);
  const expected = structuredClone(ex.answer.example.value);
  const patterns = ex.answer.example['x-match'] ?? {};
  if (Object.keys(patterns).length > 0) {
    const actual = JSON.parse(got.body);
    for (const [pointer, pattern] of Object.entries(patterns)) {
      const value = getAt(actual, pointer);
      assert.equal(typeof value, 'string', `${pointer} in ${got.body}`);
      assert.match(value, new RegExp(pattern), pointer);
      setAt(expected, pointer, value);
    }
  }
  assert.equal(got.body, `${JSON.stringify(expected)}\n`);
}

const doc = loadDocument();
let service;

before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

test('every documented request has a documented answer and the reverse', () => {
  let count = 0;
  for (const [route, item] of Object.entries(doc.paths)) {
    for (const method of METHODS.filter((m) => item[m])) {
      for (const ex of exchanges(doc, route, method, item[method])) {
        assert.ok(ex.answer, `${ex.title}: request example without an answer example`);
        if (item[method].requestBody) assert.ok(ex.body, `${ex.title}: answer example without a request example`);
        count++;
      }
    }
  }
  assert.ok(count >= 20, `only ${count} examples documented`);
});

for (const [route, item] of Object.entries(doc.paths)) {
  for (const method of METHODS.filter((m) => item[m])) {
    for (const ex of exchanges(doc, route, method, item[method])) {
      if (!ex.answer) continue;  // reported by the test above
      test(ex.title, async () => {
        const body = ex.body === undefined ? undefined
          : ex.body['x-raw'] ? ex.body.value : JSON.stringify(ex.body.value);
        const got = await request(ex.method, ex.route, { headers: buildHeaders(service, ex), body });
        assert.equal(got.status, ex.answer.status, `status; body: ${got.body}`);
        checkHeaders(ex, got);
        checkBody(ex, got);
      });
    }
  }
}
