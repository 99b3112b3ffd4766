// The page's server (web/serve.mjs) against requests a careless or hostile
// user sends: every answer as a table of raw paths, the server still serving
// after each; the longest URL the page documents; and the command line's
// one-line errors for a bad port or one in use.
//   node --test tests/web/serve_test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { MaxScriptBytes, serve } from '../../web/serve.mjs';

const serverScript = fileURLToPath(new URL('../../web/serve.mjs', import.meta.url));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvale-serve-'));
const site = path.join(work, 'site');
let server;
let port;

before(async () => {
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(site, 'a b.js'), 'spaced');
  fs.writeFileSync(path.join(site, 'x.wasm'), 'wasm');
  // Beside the site, with a name that starts like it: never served.
  fs.mkdirSync(path.join(work, 'site-private'));
  fs.writeFileSync(path.join(work, 'site-private', 'secret.txt'), 'secret');
  fs.writeFileSync(path.join(work, 'secret.txt'), 'secret');
  server = await serve(site);
  port = server.address().port;
});

after(() => {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A GET of `rawPath` exactly as given (no normalisation, as curl --path-as-is).
function get(rawPath) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: rawPath, method: 'GET', agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
    });
    req.on('error', reject);
    // A server that died on the request never answers.
    req.setTimeout(5000, () => req.destroy(new Error(`no answer to ${rawPath}`)));
    req.end();
  });
}

test('answers every request path and keeps serving', async () => {
  const cases = [
    ['/', 200, '<p>page</p>'],
    ['/index.html?program=flyover400&args=/VGA', 200, '<p>page</p>'],
    ['/a%20b.js', 200, 'spaced'],
    ['/x.wasm', 200, 'wasm'],
    ['/missing.js', 404],
    ['/sub', 404],
    ['/%', 400],
    ['/a%00b', 400],
    ['/%00', 400],
    ['/%E0%A4%A', 400],
    ['/%C0%AF', 400],
    ['/../secret.txt', 404],
    ['/..%2fsecret.txt', 404],
    ['/%2e%2e/%2e%2e/secret.txt', 404],
    ['/..%2f..%2fsite-private%2fsecret.txt', 404],
    ['/..%5csecret.txt', 404],
  ];
  for (const [rawPath, status, body] of cases) {
    const r = await get(rawPath);
    assert.equal(r.status, status, rawPath);
    if (body !== undefined) assert.equal(r.body, body, rawPath);
    assert.notEqual(r.body, 'secret', rawPath);
    assert.equal((await get('/')).status, 200, `no longer serving after ${rawPath}`);
  }
  assert.equal((await get('/x.wasm')).type, 'application/wasm');
});

test('takes a URL with the longest script the page takes, every byte encoded', async () => {
  const script = '\n'.repeat(MaxScriptBytes);
  const query = new URLSearchParams({ FLYOVER_INPUT: script, args: 'x'.repeat(127) }).toString();
  assert.ok(query.length >= 3 * MaxScriptBytes);
  assert.equal((await get('/index.html?' + query)).status, 200);
});

// The command line with a port: what it printed, how it ended.
function runServer(portText) {
  return spawnSync(process.execPath, [serverScript, site, portText], { encoding: 'utf8', timeout: 10000 });
}

test('a bad port or one in use is one line and a non-zero exit', async () => {
  const taken = net.createServer();
  await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
  const inUse = String(taken.address().port);
  try {
    const cases = [
      ['eighty', 78, /^serve: bad PORT "eighty": expected a port number from 0 to 65535\n$/],
      ['65536', 78, /^serve: bad PORT "65536"/],
      ['-1', 78, /^serve: bad PORT "-1"/],
      ['', 78, /^serve: bad PORT ""/],
      [inUse, 1, new RegExp(`^serve: cannot serve on 127\\.0\\.0\\.1:${inUse}: the port is in use; set PORT to another port\\n$`)],
    ];
    for (const [portText, code, message] of cases) {
      const r = runServer(portText);
      assert.equal(r.status, code, `PORT=${portText}: ${r.stderr}`);
      assert.match(r.stderr, message);
      assert.equal(r.stderr.split('\n').length, 2, `more than one line: ${r.stderr}`);
      assert.equal(r.stdout, '');
    }
  } finally {
    taken.close();
  }
});
