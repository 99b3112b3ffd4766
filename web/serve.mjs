// The page's static server: serves the site folder on 127.0.0.1 as any static
// host does, with the WebAssembly MIME type, and keeps serving whatever a
// request holds. web.sh runs it (node web/serve.mjs <dir> [port]); the
// browser tests import serve().
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const Types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png' };

// The page takes FLYOVER_INPUT scripts of up to this many bytes (page.js has
// the same figure). In the URL each byte takes at most three characters
// (%XX), and the rest of the request head needs room too; Node's own limit
// of 16 KB would answer 431 to a long script.
export const MaxScriptBytes = 65536;
export const MaxHeadBytes = 3 * MaxScriptBytes + 65536;

function answer(res, code, text) {
  res.writeHead(code, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end(text + '\n');
}

// Serves `root`; resolves to the listening server (port 0 picks a free port),
// rejects with the error of a port that cannot be had.
export function serve(root, port = 0) {
  const base = path.resolve(root);
  const server = http.createServer({ maxHeaderSize: MaxHeadBytes }, (req, res) => {
    // A path that does not decode (a lone '%', bytes that are not UTF-8) or
    // holds a NUL names no file: the file system would throw on it.
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      answer(res, 400, 'bad request path');
      return;
    }
    if (urlPath.includes('\0')) {
      answer(res, 400, 'bad request path');
      return;
    }
    let file = path.join(base, path.normalize(urlPath));
    if (file !== base && !file.startsWith(base + path.sep)) {
      answer(res, 403, 'forbidden');
      return;
    }
    if (urlPath.endsWith('/')) file = path.join(file, 'index.html');
    fs.readFile(file, (err, body) => {
      if (err) {
        answer(res, 404, 'not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': Types[path.extname(file)] || 'application/octet-stream',
                           'Cache-Control': 'no-store' });
      res.end(body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server);
    });
  });
}

// The command line: one line on standard error and a non-zero exit for a bad
// port (78, as the programs' bad settings) or one that cannot be had (1).
async function main() {
  const root = process.argv[2] || 'build-web/site';
  const portText = process.argv[3] ?? '8080';
  if (!/^[0-9]{1,5}$/.test(portText) || Number(portText) > 65535) {
    console.error(`serve: bad PORT "${portText}": expected a port number from 0 to 65535`);
    process.exit(78);
  }
  if (!fs.statSync(root, { throwIfNoEntry: false })?.isDirectory()) {
    console.error(`serve: no site folder ${root}: ./web.sh --build makes it`);
    process.exit(1);
  }
  let server;
  try {
    server = await serve(root, Number(portText));
  } catch (e) {
    const why = { EADDRINUSE: 'the port is in use', EACCES: 'not allowed to use that port' }[e.code] || e.message;
    console.error(`serve: cannot serve on 127.0.0.1:${portText}: ${why}; set PORT to another port`);
    process.exit(1);
  }
  console.log(`Skarvale in a browser: http://127.0.0.1:${server.address().port}/  (Ctrl+C stops)`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
